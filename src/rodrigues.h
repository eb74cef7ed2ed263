#pragma once
#include <vector>

#include "float3x3.h"

namespace liborvix {

// The rotation matrix of a rotation vector (axis times angle in radians, three elements) as the
// cameras' calibration stores it. A vector shorter than 2^-26 gives the identity; missing
// components count as 0.
float3x3 calc_rotation_from_rodrigues_angles(const std::vector<double>& angles);

}  // namespace liborvix
