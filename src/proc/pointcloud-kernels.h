// The point cloud kernels are declared with the camera model in the installed kernel header.
#pragma once
#include "liborvix2/hpp/ox2_kernels.hpp"

#include <cstddef>

#include "proc/image-rows.h"

namespace liborvix {

// get_points_sse for rays that split into a factor per column and one per row (every model but
// INVERSE_BROWN_CONRADY): vertex (r, c) = (x_of_column[c] * z, y_of_row[r] * z, z). Same numbers
// as the full maps, reading only the depth.
void points_of_rows(const image_rows<uint16_t>& depth, size_t width, size_t height, const float* x_of_column,
                    const float* y_of_row, float depth_scale, float3* points);

}  // namespace liborvix
