// YUY2 and UYVY to RGB8, BGR8, RGBA8, BGRA8 and (YUY2 only) Y16.
#include "unpack-yuv422.h"

#include "unpack-common.h"
#include "unpack.h"

namespace liborvix {
namespace {
// Floor of value / 65536 (an arithmetic shift, spelled out so it does not depend on how
// the compiler shifts negative numbers).
constexpr int floor_shift16(int value) { return value >= 0 ? value >> 16 : ~(~value >> 16); }

constexpr uint8_t clamp_to_byte(int value) {
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Turns one pixel's samples into output bytes of format F, with the branch fixed at compile time.
// convert_yuv422_scalar calls it once per pixel, so both pixels of a group pass the same u and v.
template <ox2_format F> void write_pixel(uint8_t* out, int y, int u, int v) {
    if constexpr (F == OX2_FORMAT_Y16) {
        (void)u, (void)v;
        // Samples are little-endian, so the luma goes into the high byte: y = 0x80 is stored as
        // 0x8000.
        out[0] = 0;
        out[1] = static_cast<uint8_t>(y);
    } else {
        // Each product is floored on its own before the sums, as the formula requires; adding
        // first and shifting once could change a result by one. With neutral chroma, y = 235 gives
        // 219 * 16 * 4768 = 16707072, which floors to 254, and y = 0 gives -19, which the clamp
        // raises to 0.
        const int luma = floor_shift16((y - 16) * 16 * yuv_factor::luma);
        const int d = (u - 128) * 16, e = (v - 128) * 16;
        const uint8_t r = clamp_to_byte(luma + floor_shift16(e * yuv_factor::v_to_r));
        const uint8_t g = clamp_to_byte(luma - floor_shift16(d * yuv_factor::u_to_g) -
                                        floor_shift16(e * yuv_factor::v_to_g));
        const uint8_t b = clamp_to_byte(luma + floor_shift16(d * yuv_factor::u_to_b));
        const bool rgb_order = F == OX2_FORMAT_RGB8 || F == OX2_FORMAT_RGBA8;
        out[0] = rgb_order ? r : b;
        out[1] = g;
        out[2] = rgb_order ? b : r;
        if constexpr (yuv_output_pixel_bytes(F) == 4) out[3] = 255;
    }
}
}  // namespace

template <yuv422_layout L, ox2_format F>
void convert_yuv422_scalar(uint8_t* dst, const uint8_t* src, size_t begin, size_t end) {
    static_assert(is_yuv422_target(L, F), "no such YUV 4:2:2 conversion");
    constexpr bool yuy2 = L == yuv422_layout::yuy2;
    constexpr size_t out_bytes = yuv_output_pixel_bytes(F);
    for (size_t i = begin; i < end; ++i) {
        // Two pixels share four bytes. Pixel 5 uses the group at byte 8, and its luma is byte 10
        // in YUY2 or byte 11 in UYVY.
        const uint8_t* group = src + (i / 2) * 4;
        const int y = yuy2 ? group[(i % 2) * 2] : group[1 + (i % 2) * 2];
        const int u = yuy2 ? group[1] : group[0];
        const int v = yuy2 ? group[3] : group[2];
        write_pixel<F>(dst + i * out_bytes, y, u, v);
    }
}

template <yuv422_layout L, ox2_format F> void convert_yuv422(uint8_t* dst, const uint8_t* src, size_t n) {
    // The kernel's return value is where the scalar loop resumes. For n = 50 a 32-pixel kernel
    // leaves pixels 32 to 49, and a return of 0 leaves them all.
    const size_t done = OX2_RUN_VECTOR_KERNEL((convert_yuv422_avx2<L, F>(dst, src, n)),
                                              (convert_yuv422_sse41<L, F>(dst, src, n)));
    convert_yuv422_scalar<L, F>(dst, src, done, n);
}

template <ox2_format F>
void unpack_yuy2(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    convert_yuv422<yuv422_layout::yuy2, F>(dest[0], source, pixel_count(width, height));
}

template <ox2_format F>
void unpack_uyvy(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    convert_yuv422<yuv422_layout::uyvy, F>(dest[0], source, pixel_count(width, height));
}

// Rounds up to whole groups over the entire image, not per row, because pairs run on across row
// ends. A 3 x 3 image has 9 pixels, hence 5 groups and 20 bytes.
size_t unpack_yuv422_source_bytes(int width, int height) { return (pixel_count(width, height) + 1) / 2 * 4; }

#define OX2_INSTANTIATE(L, F)                                                            \
    template void convert_yuv422_scalar<L, F>(uint8_t*, const uint8_t*, size_t, size_t); \
    template void convert_yuv422<L, F>(uint8_t*, const uint8_t*, size_t);
// The template bodies live in this file, so other files can link only against the combinations
// instantiated here.
OX2_YUV422_CONVERSIONS(OX2_INSTANTIATE)
#undef OX2_INSTANTIATE

template void unpack_yuy2<OX2_FORMAT_RGB8>(uint8_t* const[], const uint8_t*, int, int);
template void unpack_yuy2<OX2_FORMAT_BGR8>(uint8_t* const[], const uint8_t*, int, int);
template void unpack_yuy2<OX2_FORMAT_RGBA8>(uint8_t* const[], const uint8_t*, int, int);
template void unpack_yuy2<OX2_FORMAT_BGRA8>(uint8_t* const[], const uint8_t*, int, int);
template void unpack_yuy2<OX2_FORMAT_Y16>(uint8_t* const[], const uint8_t*, int, int);
template void unpack_uyvy<OX2_FORMAT_RGB8>(uint8_t* const[], const uint8_t*, int, int);
template void unpack_uyvy<OX2_FORMAT_BGR8>(uint8_t* const[], const uint8_t*, int, int);
template void unpack_uyvy<OX2_FORMAT_RGBA8>(uint8_t* const[], const uint8_t*, int, int);
template void unpack_uyvy<OX2_FORMAT_BGRA8>(uint8_t* const[], const uint8_t*, int, int);
}  // namespace liborvix
