// The spatial filter's passes on 256-bit registers, giving the scalar passes' bytes. Call them only
// when the processor has AVX2. A vertical pass walks whole rows, each column a lane; a horizontal
// pass carries sixteen (disparity) or 32 (depth) rows in lock-step, loading tiles of them and
// transposing them in registers so that a lane follows one row across the tile's columns.
#pragma once
#include <cstddef>
#include <cstdint>

#include "simd.h"

namespace liborvix {

// What a horizontal pass keeps of one column of the rows it carries; it needs one per column.
struct alignas(32) row_tile_column {
    float lanes[16];
};

#if OX2_X86_SIMD
// Disparity: every row of `input` left to right into `image` (which may be the same), then right
// to left.
void smooth_rows_avx2(const float* input, float* image, size_t width, size_t height, float alpha, float threshold,
                      row_tile_column* scratch);
// Disparity: columns 0 to the returned one (exclusive) top to bottom, then bottom to top.
// `raw_row` holds `width` floats of scratch.
size_t smooth_columns_avx2(float* image, size_t width, size_t height, float alpha, float threshold, float* raw_row);

// Depth: every row of `input` left to right into `image` (which may be the same), then right to
// left, filling holes within `radius`.
void depth_rows_avx2(const uint16_t* input, uint16_t* image, size_t width, size_t height, float alpha, int limit,
                     uint8_t radius, row_tile_column* scratch);
// Depth: columns 0 to the returned one (exclusive) top to bottom, then bottom to top.
size_t depth_columns_avx2(uint16_t* image, size_t width, size_t height, float alpha, int limit);
#endif

}  // namespace liborvix
