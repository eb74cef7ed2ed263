// The hole-filling rules on 16-bit depth rows, sixteen pixels at a time. Each rule is a running
// value along the row (the left neighbour as just filled), so a vector takes it as a segmented
// scan: a pixel with depth starts a new segment, a hole joins the one on its left. Every function
// returns the first column it left to the caller's scalar loop, whose left neighbour is then the
// pixel before that column; 0 (or 1) when the processor has no AVX2.
#pragma once
#include <cstddef>
#include <cstdint>

namespace liborvix {

// Fill from left over the whole row, from `input` into `row` (which may be the same).
size_t fill_left_row_lanes(const uint16_t* input, uint16_t* row, size_t width);

// Farest or nearest from around from column 1 on, from `input` into `row` (whose first pixel is
// already there): `up` is the row above as already filled, `down` the row below as it came.
size_t fill_farest_row_lanes(const uint16_t* input, uint16_t* row, const uint16_t* up, const uint16_t* down,
                             size_t width);
size_t fill_nearest_row_lanes(const uint16_t* input, uint16_t* row, const uint16_t* up, const uint16_t* down,
                              size_t width);

}  // namespace liborvix
