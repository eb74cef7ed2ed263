// The coded-light camera's factory calibration record and what the library derives from it:
// depth and colour intrinsics for any resolution, the depth-to-colour extrinsics and the depth
// unit.
#pragma once
#include <cstdint>
#include <vector>

#include "liborvix2/h/ox2_geometry.h"

namespace liborvix {
namespace bqcam {

// 112 little-endian floats; only the named ones are read. Matrices are stored row by row.
#pragma pack(push, 1)
struct camera_calib_params {
    float depth_range_mm;              // 0: the distance the depth value 65535 stands for
    float depth_matrix[9];             // 4: fx, -, ppx / -, fy, ppy / -, -, - (normalised)
    float unread_40[5];                // 40
    float depth_distortion[5];         // 60
    float unread_80[55];               // 80
    float color_matrix[9];             // 300
    float depth_to_color_rotation[9];  // 336
    float depth_to_color_translation_mm[3];  // 372
    float unread_384[16];              // 384
};
#pragma pack(pop)
static_assert(sizeof(camera_calib_params) == 448, "the coded-light calibration record is 448 bytes");

// The reply of the calibration command: the record sits at bytes 16 to 463.
constexpr size_t calibration_record_offset = 16;
constexpr size_t calibration_reply_size = 788;

// Fails with invalid_value_exception when the reply is too short to hold the whole record.
camera_calib_params parse_calibration(const std::vector<uint8_t>& payload);

ox2_intrinsics make_depth_intrinsics(const camera_calib_params& calib, int width, int height);
ox2_intrinsics make_color_intrinsics(const camera_calib_params& calib, int width, int height);
ox2_extrinsics make_depth_to_color_extrinsics(const camera_calib_params& calib);
// Metres per depth unit.
float depth_units(const camera_calib_params& calib);

}  // namespace bqcam
}  // namespace liborvix
