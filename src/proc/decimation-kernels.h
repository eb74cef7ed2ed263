// The decimation filter's kernels: every output pixel summarises an s x s block of input pixels.
// Output rows are `padded_width` pixels (zeros after `real_width`), followed by zero rows up to
// `padded_height`; input rows start `input_stride` bytes apart, a multiple of the sample size.
#pragma once
#include <cstddef>
#include <cstdint>

#include "liborvix2/h/ox2_types.h"

namespace liborvix {

struct decimation_geometry {
    size_t input_stride;  // bytes
    size_t scale;
    size_t real_width, real_height;
    size_t padded_width, padded_height;
};

// Depth (16-bit, or float disparity): the lower median of the block's non-zero samples for scales
// 2 and 3, their mean (rounded down for integers) otherwise; 0 without any.
void decimate_depth(const uint16_t* input, uint16_t* output, const decimation_geometry& g);
void decimate_depth(const float* input, float* output, const decimation_geometry& g);

// Channel means over the whole block (zeros included) for Y8, Y16, RGB8, BGR8, RGBA8, BGRA8,
// YUYV and UYVY. False (output untouched) for any other format.
bool decimate_others(ox2_format format, const uint8_t* input, uint8_t* output, const decimation_geometry& g);

}  // namespace liborvix
