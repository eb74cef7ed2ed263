#pragma once
// YUV 4:2:2 to RGB conversion shared by the YUY2 and UYVY unpackers: the integer formula, the
// per-pixel code that converts group remainders, and the vector kernels.
//
// For luma Y and the chroma pair U, V of two neighbouring pixels, with c = Y - 16, d = U - 128,
// e = V - 128 and >> a floor shift:
//   y = (16c * 4768) >> 16
//   R = y + ((16e * 6544) >> 16)
//   G = y - ((16d * 1600) >> 16) - ((16e * 3328) >> 16)
//   B = y + ((16d * 8256) >> 16)
// each clamped to 0..255. Every term fits a signed 16-bit lane, so the vector kernels take the
// high half of a 16 x 16-bit product and match this formula exactly.

#include "simd.h"

#include "liborvix2/h/ox2_types.h"

#include <cstddef>
#include <cstdint>

namespace liborvix {
enum class yuv422_layout {
    yuy2,  // Y0 U Y1 V
    uyvy,  // U Y0 V Y1
};

namespace yuv_factor {
constexpr int luma = 4768;
constexpr int v_to_r = 6544;
constexpr int u_to_g = 1600;
constexpr int v_to_g = 3328;
constexpr int u_to_b = 8256;
}  // namespace yuv_factor

constexpr size_t yuv_output_pixel_bytes(ox2_format format) {
    switch (format) {
        case OX2_FORMAT_RGB8:
        case OX2_FORMAT_BGR8:
            return 3;
        case OX2_FORMAT_RGBA8:
        case OX2_FORMAT_BGRA8:
            return 4;
        case OX2_FORMAT_Y16:
            return 2;
        default:
            return 0;
    }
}

constexpr bool is_yuv422_target(yuv422_layout layout, ox2_format format) {
    return yuv_output_pixel_bytes(format) == 3 || yuv_output_pixel_bytes(format) == 4 ||
           (format == OX2_FORMAT_Y16 && layout == yuv422_layout::yuy2);
}

// Every conversion that exists, for explicit instantiation: X(layout, output format).
#define OX2_YUV422_CONVERSIONS(X)            \
    X(yuv422_layout::yuy2, OX2_FORMAT_RGB8)  \
    X(yuv422_layout::yuy2, OX2_FORMAT_BGR8)  \
    X(yuv422_layout::yuy2, OX2_FORMAT_RGBA8) \
    X(yuv422_layout::yuy2, OX2_FORMAT_BGRA8) \
    X(yuv422_layout::yuy2, OX2_FORMAT_Y16)   \
    X(yuv422_layout::uyvy, OX2_FORMAT_RGB8)  \
    X(yuv422_layout::uyvy, OX2_FORMAT_BGR8)  \
    X(yuv422_layout::uyvy, OX2_FORMAT_RGBA8) \
    X(yuv422_layout::uyvy, OX2_FORMAT_BGRA8)

// Converts pixels [begin, end) of the image, one at a time. A lone last pixel of an odd count
// takes the chroma of its whole group (4 source bytes).
template <yuv422_layout L, ox2_format F>
void convert_yuv422_scalar(uint8_t* dst, const uint8_t* src, size_t begin, size_t end);

// Convert the leading whole groups (16 pixels for the 128-bit kernel, 32 for the 256-bit one)
// of an n-pixel image and return the number of pixels converted.
template <yuv422_layout L, ox2_format F>
size_t convert_yuv422_sse41(uint8_t* dst, const uint8_t* src, size_t n);
template <yuv422_layout L, ox2_format F>
size_t convert_yuv422_avx2(uint8_t* dst, const uint8_t* src, size_t n);

// Converts all n pixels: whole groups with the widest kernel allowed (simd.h), the rest pixel by
// pixel.
template <yuv422_layout L, ox2_format F> void convert_yuv422(uint8_t* dst, const uint8_t* src, size_t n);
}  // namespace liborvix
