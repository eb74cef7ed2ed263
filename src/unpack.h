#pragma once
// The pixel unpacking routines named by the native pixel formats (image.h).
//
// Every routine has the same signature: destinations (one per unpacker output, in output
// order), the camera buffer, and the native width and height. A routine writes its
// destinations completely and reads no source byte beyond `..._source_bytes(width, height)`
// (the native layout's size), so the frame path can refuse a shorter buffer before unpacking. Multi-byte samples
// are little-endian. Routines allocate nothing and throw nothing; a width or height of zero
// or less writes nothing.

#include "liborvix2/h/ox2_types.h"

#include <cstddef>
#include <cstdint>

namespace liborvix {
using unpack_function = void (*)(uint8_t* const dest[], const uint8_t* source, int width, int height);
using source_size_function = size_t (*)(int width, int height);

// Pixels of a width x height image, in 64-bit arithmetic; 0 for a non-positive dimension.
constexpr size_t pixel_count(int width, int height) {
    return width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
}

// Plain copies of B-byte pixels.
template <size_t B> void copy_pixels(uint8_t* const dest[], const uint8_t* source, int width, int height);
template <size_t B> size_t copy_pixels_source_bytes(int width, int height);

// Packed 10-bit pixels (4 pixels in 5 bytes), copied as they are.
void copy_raw10(uint8_t* const dest[], const uint8_t* source, int width, int height);
size_t copy_raw10_source_bytes(int width, int height);

// Sample conversions, one output each.
void unpack_y16_from_y8(uint8_t* const dest[], const uint8_t* source, int width, int height);
size_t unpack_y16_from_y8_source_bytes(int width, int height);
void unpack_y16_from_y16_10(uint8_t* const dest[], const uint8_t* source, int width, int height);
size_t unpack_y16_from_y16_10_source_bytes(int width, int height);
void unpack_y8_from_y16_10(uint8_t* const dest[], const uint8_t* source, int width, int height);
size_t unpack_y8_from_y16_10_source_bytes(int width, int height);
void unpack_y8_from_rw10(uint8_t* const dest[], const uint8_t* source, int width, int height);
size_t unpack_y8_from_rw10_source_bytes(int width, int height);
void unpack_rgb_from_bgr(uint8_t* const dest[], const uint8_t* source, int width, int height);
size_t unpack_rgb_from_bgr_source_bytes(int width, int height);

// Interleaved stereo infrared pairs: left to destination 0, right to destination 1.
void unpack_y8_y8_from_y8i(uint8_t* const dest[], const uint8_t* source, int width, int height);
size_t unpack_y8_y8_from_y8i_source_bytes(int width, int height);
void unpack_y16_y16_from_y12i_10(uint8_t* const dest[], const uint8_t* source, int width, int height);
size_t unpack_y16_y16_from_y12i_10_source_bytes(int width, int height);

// Coded-light depth and infrared: depth to destination 0, infrared to destination 1.
void unpack_z16_y8_from_mq110_inzi(uint8_t* const dest[], const uint8_t* source, int width, int height);
void unpack_z16_y16_from_mq110_inzi(uint8_t* const dest[], const uint8_t* source, int width, int height);
size_t unpack_mq110_inzi_source_bytes(int width, int height);
void unpack_z16_y8_from_mq210_inzi(uint8_t* const dest[], const uint8_t* source, int width, int height);
void unpack_z16_y16_from_mq210_inzi(uint8_t* const dest[], const uint8_t* source, int width, int height);
size_t unpack_mq210_inzi_source_bytes(int width, int height);

// YUV 4:2:2 colour conversion to F (RGB8, BGR8, RGBA8, BGRA8; Y16 for YUY2), with the widest
// vector path the processor offers. An odd pixel count reads the whole last group.
template <ox2_format F> void unpack_yuy2(uint8_t* const dest[], const uint8_t* source, int width, int height);
template <ox2_format F> void unpack_uyvy(uint8_t* const dest[], const uint8_t* source, int width, int height);
size_t unpack_yuv422_source_bytes(int width, int height);

// Lidar-type geometry: a quarter turn (the native last column becomes the first row) of
// B-byte pixels, and the 4-bit confidence pairs turned and split into two rows each.
template <size_t B>
void rotate_270_degrees_clockwise(uint8_t* const dest[], const uint8_t* source, int width, int height);
template <size_t B> size_t rotate_270_degrees_clockwise_source_bytes(int width, int height);
void unpack_confidence(uint8_t* const dest[], const uint8_t* source, int width, int height);
size_t unpack_confidence_source_bytes(int width, int height);

// Motion samples from one HID report (width and height unused).
void unpack_accel_axes(uint8_t* const dest[], const uint8_t* source, int width, int height);
void unpack_gyro_axes(uint8_t* const dest[], const uint8_t* source, int width, int height);
size_t unpack_motion_axes_source_bytes(int width, int height);
void unpack_hid_raw_data(uint8_t* const dest[], const uint8_t* source, int width, int height);
size_t unpack_hid_raw_data_source_bytes(int width, int height);
void unpack_input_reports_data(uint8_t* const dest[], const uint8_t* source, int width, int height);
size_t unpack_input_reports_data_source_bytes(int width, int height);
// Bytes one motion sample of `format` takes in its frame (what the routine above that makes it
// writes), whatever the size of the report; 0 for a format no motion routine makes.
size_t motion_sample_bytes(ox2_format format);
}  // namespace liborvix
