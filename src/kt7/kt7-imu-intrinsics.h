// Per-axis correction of one motion sensor, as the motion module's calibration gives it.
#pragma once

namespace liborvix {
namespace kt {

struct imu_intrinsics {
    float offset[3];  // x, y, z
    float scale[3];   // x, y, z
};

}  // namespace kt
}  // namespace liborvix
