/*
 * Converts packed 4:2:2 frames, in which two pixels take four bytes, to three-byte colour or
 * one-byte planes. Each public function picks a byte layout, an output order and a format tag,
 * then shares one routine. That routine checks the input, sizes the output and only then writes
 * pixels, so a refused input leaves the output untouched.
 */
#include "libuvc/uvc_converters.h"

#include <cstdint>

#include "libuvc/uvc_frame_buffers.h"
#include "libuvc/uvc_result.h"

namespace liborvix::libuvc {

namespace {

struct yuv_layout {
    int y0, u, y1, v;  // byte positions within a 4-byte group of two pixels
};
constexpr yuv_layout YUYV_LAYOUT{0, 1, 2, 3};
constexpr yuv_layout UYVY_LAYOUT{1, 0, 3, 2};

struct rgb_order {
    int r, g, b;  // byte positions within a 3-byte output pixel
};
constexpr rgb_order RGB_ORDER{0, 1, 2};
constexpr rgb_order BGR_ORDER{2, 1, 0};

uint8_t clamp_byte(int value) { return static_cast<uint8_t>(value <= 0 ? 0 : value >= 255 ? 255 : value); }

// Widening the width first makes the product a size_t, so large dimensions do not overflow a
// 32-bit multiplication.
size_t pixel_count(const uvc_frame* frame) { return size_t{frame->width} * frame->height; }

// An empty frame may have null data. A 3x1 frame needs 6 bytes, although its second group would
// fill up only at 8.
bool holds_packed_yuv(const uvc_frame* in) { return in->data_bytes >= pixel_count(in) * 2 && (in->data || !pixel_count(in)); }

// Sizes `out` and copies the fields every conversion carries over.
int prepare_output(const uvc_frame* in, uvc_frame* out, size_t bytes_per_pixel, uvc_frame_format format) {
    // Sizing comes first, so a failed allocation returns before any of the output's fields below
    // change.
    if (uvc_ensure_frame_size(out, pixel_count(in) * bytes_per_pixel) < 0) return UVC_ERROR_NO_MEM;
    out->width = in->width;
    out->height = in->height;
    out->frame_format = format;
    out->step = size_t{in->width} * bytes_per_pixel;
    out->sequence = in->sequence;
    out->capture_time = in->capture_time;
    out->source = in->source;
    return UVC_SUCCESS;
}

// Chroma offsets can push a sum outside a byte, so each channel is clamped: 200 + 140 becomes 255
// instead of wrapping to 84.
void write_pixel(uint8_t* out, rgb_order order, int y, int r, int g, int b) {
    out[order.r] = clamp_byte(y + r);
    out[order.g] = clamp_byte(y + g);
    out[order.b] = clamp_byte(y + b);
}

// Two pixels share one chroma pair; an odd last pixel uses its group's first half only (and a
// neutral V when the input ends before it).
void convert_yuv(const uint8_t* in, size_t in_bytes, size_t pixels, yuv_layout layout, rgb_order order,
                 uint8_t* out) {
    for (size_t pixel = 0; pixel < pixels; pixel += 2) {
        const uint8_t* group = in + pixel * 2;
        // Cannot underflow, as the caller has checked for 2 bytes per pixel. In a 3x1 frame of 6
        // bytes the second group has 2 left, so its V at index 2 or 3 reads as 128, which is zero
        // chroma.
        size_t available = in_bytes - pixel * 2;
        auto at = [&](int i) { return static_cast<size_t>(i) < available ? group[i] : uint8_t{128}; };
        int u = at(layout.u) - 128;
        int v = at(layout.v) - 128;
        // Fixed-point factors scaled by 16384: 22987 stands for about 1.403. A V sample of 228
        // gives v = 100 and r = 140; with neutral U, g is -72, since the shift rounds down.
        int r = (22987 * v) >> 14;
        int g = (-5636 * u - 11698 * v) >> 14;
        int b = (29049 * u) >> 14;
        write_pixel(out + pixel * 3, order, at(layout.y0), r, g, b);
        // With an odd pixel count the last group has no second pixel, and writing one would run
        // past the output.
        if (pixel + 1 < pixels) write_pixel(out + pixel * 3 + 3, order, at(layout.y1), r, g, b);
    }
}

int yuv_to_rgb(uvc_frame* in, uvc_frame* out, uvc_frame_format expected, yuv_layout layout, rgb_order order,
               uvc_frame_format produced) {
    if (!in || !out || in->frame_format != expected || !holds_packed_yuv(in)) return UVC_ERROR_INVALID_PARAM;
    if (prepare_output(in, out, 3, produced) < 0) return UVC_ERROR_NO_MEM;
    convert_yuv(static_cast<const uint8_t*>(in->data), in->data_bytes, pixel_count(in), layout, order,
                static_cast<uint8_t*>(out->data));
    return UVC_SUCCESS;
}

// One byte per pixel: every even (luma) or every odd (chroma) input byte.
int extract_plane(uvc_frame* in, uvc_frame* out, size_t first_byte) {
    if (!in || !out || in->frame_format != UVC_FRAME_FORMAT_YUYV || !holds_packed_yuv(in))
        return UVC_ERROR_INVALID_PARAM;
    if (prepare_output(in, out, 1, UVC_FRAME_FORMAT_GRAY8) < 0) return UVC_ERROR_NO_MEM;
    const auto* from = static_cast<const uint8_t*>(in->data);
    auto* to = static_cast<uint8_t*>(out->data);
    size_t pixels = pixel_count(in);
    // For the bytes Y0 U Y1 V, first_byte 0 yields Y0 Y1 and 1 yields U V, so the chroma plane
    // alternates U and V.
    for (size_t i = 0; i < pixels; ++i) to[i] = from[2 * i + first_byte];
    return UVC_SUCCESS;
}

}  // namespace

int uvc_yuyv2rgb(uvc_frame* in, uvc_frame* out) {
    return yuv_to_rgb(in, out, UVC_FRAME_FORMAT_YUYV, YUYV_LAYOUT, RGB_ORDER, UVC_FRAME_FORMAT_RGB);
}

int uvc_yuyv2bgr(uvc_frame* in, uvc_frame* out) {
    return yuv_to_rgb(in, out, UVC_FRAME_FORMAT_YUYV, YUYV_LAYOUT, BGR_ORDER, UVC_FRAME_FORMAT_BGR);
}

int uvc_uyvy2rgb(uvc_frame* in, uvc_frame* out) {
    return yuv_to_rgb(in, out, UVC_FRAME_FORMAT_UYVY, UYVY_LAYOUT, RGB_ORDER, UVC_FRAME_FORMAT_RGB);
}

int uvc_uyvy2bgr(uvc_frame* in, uvc_frame* out) {
    return yuv_to_rgb(in, out, UVC_FRAME_FORMAT_UYVY, UYVY_LAYOUT, BGR_ORDER, UVC_FRAME_FORMAT_BGR);
}

int uvc_yuyv2y(uvc_frame* in, uvc_frame* out) { return extract_plane(in, out, 0); }

int uvc_yuyv2uv(uvc_frame* in, uvc_frame* out) { return extract_plane(in, out, 1); }

// Frames already in RGB are copied. BGR input is not reordered but falls to the default case.
int uvc_any2rgb(uvc_frame* in, uvc_frame* out) {
    if (!in || !out) return UVC_ERROR_INVALID_PARAM;
    switch (in->frame_format) {
    case UVC_FRAME_FORMAT_RGB:
        return uvc_duplicate_frame(in, out);
    case UVC_FRAME_FORMAT_YUYV:
        return uvc_yuyv2rgb(in, out);
    case UVC_FRAME_FORMAT_UYVY:
        return uvc_uyvy2rgb(in, out);
    default:
        return UVC_ERROR_NOT_SUPPORTED;
    }
}

// Mirrors uvc_any2rgb with the roles swapped: BGR is copied and RGB is refused.
int uvc_any2bgr(uvc_frame* in, uvc_frame* out) {
    if (!in || !out) return UVC_ERROR_INVALID_PARAM;
    switch (in->frame_format) {
    case UVC_FRAME_FORMAT_BGR:
        return uvc_duplicate_frame(in, out);
    case UVC_FRAME_FORMAT_YUYV:
        return uvc_yuyv2bgr(in, out);
    case UVC_FRAME_FORMAT_UYVY:
        return uvc_uyvy2bgr(in, out);
    default:
        return UVC_ERROR_NOT_SUPPORTED;
    }
}

}  // namespace liborvix::libuvc
