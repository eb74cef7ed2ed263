/*
 * Cuts the calibration record out of a camera reply and converts it to the library's units and
 * layouts. parse_calibration comes first; the other functions are plain calculations on the record
 * it returns and do not check its values. Intrinsics are scaled from normalised numbers to the
 * requested width and height.
 */
#include "bqcam/mq210-calibration.h"

#include <algorithm>
#include <cstring>

#include "exceptions.h"
#include "to-string.h"

namespace liborvix {
namespace bqcam {

camera_calib_params parse_calibration(const std::vector<uint8_t>& payload) {
    constexpr size_t needed = calibration_record_offset + sizeof(camera_calib_params);
    // The record ends at byte 464, so a reply of 464 to 787 bytes is still accepted, and a shorter
    // one throws before anything is copied.
    if (payload.size() < needed)
        throw invalid_value_exception(to_string() << "Calibration reply too short: expected " << needed
                                                  << " bytes, got " << payload.size());
    std::vector<uint8_t> image(calibration_reply_size, 0);
    std::memcpy(image.data(), payload.data(), std::min(payload.size(), image.size()));
    camera_calib_params calib;
    std::memcpy(&calib, image.data() + calibration_record_offset, sizeof(calib));
    return calib;
}

ox2_intrinsics make_depth_intrinsics(const camera_calib_params& calib, int width, int height) {
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    const float* k = calib.depth_matrix;
    ox2_intrinsics intrinsics{};
    intrinsics.width = width;
    intrinsics.height = height;
    // Normalised centre coordinates run from -1 to 1, so 0 at width 640 gives 320; a normalised
    // focal length of 1.5 gives 480.
    intrinsics.ppx = w * (k[2] * 0.5f + 0.5f);
    intrinsics.ppy = h * (k[5] * 0.5f + 0.5f);
    intrinsics.fx = w * (k[0] * 0.5f);
    intrinsics.fy = h * (k[4] * 0.5f);
    intrinsics.model = OX2_DISTORTION_INVERSE_BROWN_CONRADY;
    std::copy(std::begin(calib.depth_distortion), std::end(calib.depth_distortion), intrinsics.coeffs);
    return intrinsics;
}

ox2_intrinsics make_color_intrinsics(const camera_calib_params& calib, int width, int height) {
    const float* k = calib.color_matrix;
    float ppx = k[2] * 0.5f + 0.5f, ppy = k[5] * 0.5f + 0.5f, fx = k[0] * 0.5f, fy = k[4] * 0.5f;
    // The record describes a 16:9 frame; a 4:3 frame is its middle part, stretched.
    if (width * 3 == height * 4) {
        // The middle part keeps three quarters of the width, so x values grow by 4/3 and the
        // centre moves back by 1/6: 0.5 stays 0.5. Vertical values need no change.
        fx *= 1.3333334f;
        ppx = ppx * 1.3333334f - 0.16666667f;
    }
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    ox2_intrinsics intrinsics{};
    intrinsics.width = width;
    intrinsics.height = height;
    intrinsics.ppx = w * ppx;
    intrinsics.ppy = h * ppy;
    intrinsics.fx = w * fx;
    intrinsics.fy = h * fy;
    intrinsics.model = OX2_DISTORTION_NONE;
    return intrinsics;
}

ox2_extrinsics make_depth_to_color_extrinsics(const camera_calib_params& calib) {
    // The element at row 0, column 1 moves from index 1 in the record to index 3 here.
    ox2_extrinsics extrinsics{};
    // The record's rotation is row by row; ours is column by column.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) extrinsics.rotation[3 * c + r] = calib.depth_to_color_rotation[3 * r + c];
    for (int i = 0; i < 3; ++i) extrinsics.translation[i] = calib.depth_to_color_translation_mm[i] * 0.001f;
    return extrinsics;
}

// A range of 8000 mm gives 8 / 65535, about 0.000122 m per unit.
float depth_units(const camera_calib_params& calib) { return calib.depth_range_mm / 1000.f / 65535.f; }

}  // namespace bqcam
}  // namespace liborvix
