#pragma once
#include "liborvix2/hpp/ox2_kernels.hpp"

namespace liborvix {

// A 3 x 3 matrix stored column by column: x, y and z are its columns.
struct float3x3 {
    float3 x, y, z;
};

}  // namespace liborvix
