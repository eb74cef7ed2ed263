// Fuzz target: a firmware reply of any length through the calibration parsers of the stereo
// family (the table check and every derivation), the motion module's EEPROM parser and the
// coded-light calibration record. A parser refuses with the library's invalid-value error or
// returns values read from inside the reply.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bqcam/mq210-calibration.h"
#include "byte-builders.h"
#include "exceptions.h"
#include "fuzz/calibration_input.h"
#include "kt7/kt7-calibration.h"
#include "kt7/kt7-motion-calibration.h"

using namespace liborvix;
using ox2_fuzz::calibration_kind;

namespace {

constexpr size_t header_size = sizeof(kt::table_header);

// Recomputes the checksum at byte 12 of the table from the bytes after its header, so that a
// mutated table can get past the checksum and reach the derivations. A table shorter than its
// header is left alone, because size - header_size would wrap; so is one that runs past the end of
// the buffer.
void reseal(std::vector<uint8_t>& table, size_t at, size_t size) {
    if (size < header_size || at + size > table.size()) return;
    ox2_cameras::put_u32(table.data() + at + 12, ox2_cameras::crc32_of(table.data() + at + header_size, size - header_size));
}

// `value` is the float at `offset` of the reply, bit for bit.
void expect_from_reply(const std::vector<uint8_t>& raw, size_t offset, float value) {
    // Comparing bytes instead of floats lets a NaN match itself and tells -0 from 0. The length
    // test comes first, so a value accepted from a reply too short to hold it also traps.
    if (offset + sizeof(float) > raw.size() || std::memcmp(raw.data() + offset, &value, sizeof(float)) != 0)
        __builtin_trap();
}

// Asks for each listed resolution and expects exactly that size back. A refusal leaves through the
// exception, which the entry point catches, so the code after a parser call runs only for an
// accepted reply.
void coefficients(const std::vector<uint8_t>& raw) {
    for (const auto& entry : kt::resolutions_list) {
        const auto w = static_cast<uint32_t>(entry.second.x), h = static_cast<uint32_t>(entry.second.y);
        const ox2_intrinsics in = kt::get_intrinsic_by_resolution(raw, kt::coefficients_table_id, w, h);
        if (in.width != entry.second.x || in.height != entry.second.y) __builtin_trap();
    }
    const float baseline = kt::get_stereo_baseline_mm(raw);
    float stored;
    std::memcpy(&stored, raw.data() + offsetof(kt::coefficients_table, baseline), sizeof(stored));
    // The library returns the magnitude: a stored -50 must come back as 50. NaN is let through
    // because it never equals itself.
    if (baseline != std::fabs(stored) && !std::isnan(stored)) __builtin_trap();
    kt::get_left_to_right_extrinsics(raw);
}

void colour(const std::vector<uint8_t>& raw) {
    // The distortion and rotation floats must be the stored ones at either size; only the rest of
    // the intrinsics may depend on the resolution.
    for (const auto& size : {std::make_pair(1920u, 1080u), std::make_pair(640u, 480u)}) {
        const ox2_intrinsics in = kt::get_intrinsic_by_resolution(raw, kt::rgb_calibration_id, size.first, size.second);
        for (int i = 0; i < 5; ++i)
            expect_from_reply(raw, offsetof(kt::rgb_calibration_table, distortion) + 4 * i, in.coeffs[i]);
    }
    const kt::transform extrinsics = kt::get_color_stream_extrinsic(raw);
    for (int i = 0; i < 9; ++i)
        expect_from_reply(raw, offsetof(kt::rgb_calibration_table, rotation) + 4 * i, extrinsics.rotation[i]);
}

void fisheye(const std::vector<uint8_t>& raw) {
    const ox2_intrinsics in = kt::get_intrinsic_by_resolution(raw, kt::fisheye_calibration_id, 848, 800);
    expect_from_reply(raw, offsetof(kt::fisheye_calibration_table, intrinsic), in.fx);
    // The fifth coefficient lies four floats in, at byte 16.
    expect_from_reply(raw, offsetof(kt::fisheye_calibration_table, distortion) + 16, in.coeffs[4]);
}

void fisheye_extrinsics(const std::vector<uint8_t>& raw) {
    const kt::transform t = kt::get_fisheye_extrinsics_data(raw);
    expect_from_reply(raw, offsetof(kt::fisheye_extrinsics_table, translation) + 8, t.translation[2]);
}

void motion_eeprom(const std::vector<uint8_t>& raw) {
    const kt::tq8_eeprom eeprom = kt::parse_tq8_eeprom(raw);
    const std::vector<uint8_t> table = kt::get_fisheye_calibration_table(eeprom);
    // The extracted table must be the same bytes as its slice of the EEPROM, nothing added or cut.
    if (table.size() != sizeof(eeprom.fisheye_calibration) ||
        std::memcmp(table.data(), raw.data() + offsetof(kt::tq8_eeprom, fisheye_calibration), table.size()) != 0)
        __builtin_trap();
    // The embedded table may be refused on its own. Catching that here keeps the extrinsics and
    // gyro checks below running.
    try {
        fisheye(table);
    } catch (const invalid_value_exception&) {
    }
    const ox2_extrinsics to_imu = kt::get_fisheye_to_imu_extrinsics(eeprom);
    expect_from_reply(raw, kt::fisheye_to_imu_offset, to_imu.rotation[0]);
    expect_from_reply(raw, kt::fisheye_to_imu_offset + sizeof(ox2_extrinsics) - 4, to_imu.translation[2]);
    const ox2_motion_device_intrinsic gyro = kt::to_motion_device_intrinsic(eeprom.gyro_intrinsics);
    // The result's order differs from the stored one: column 0 of the first row comes from
    // `scale`, column 3 from the very start of the gyro block.
    expect_from_reply(raw, offsetof(kt::tq8_eeprom, gyro_intrinsics) + offsetof(kt::imu_intrinsics, scale), gyro.data[0][0]);
    expect_from_reply(raw, offsetof(kt::tq8_eeprom, gyro_intrinsics), gyro.data[0][3]);
}

void coded_light(const std::vector<uint8_t>& raw) {
    const bqcam::camera_calib_params calib = bqcam::parse_calibration(raw);
    const size_t at = bqcam::calibration_record_offset;
    for (const auto& size : {std::make_pair(1280, 720), std::make_pair(640, 480)}) {
        const ox2_intrinsics depth = bqcam::make_depth_intrinsics(calib, size.first, size.second);
        expect_from_reply(raw, at + offsetof(bqcam::camera_calib_params, depth_distortion), depth.coeffs[0]);
        // The result is dropped: this call, like the extrinsics and depth units below, is run only
        // to see that it finishes without a crash or an unexpected exception.
        bqcam::make_color_intrinsics(calib, size.first, size.second);
    }
    bqcam::make_depth_to_color_extrinsics(calib);
    expect_from_reply(raw, at, calib.depth_range_mm);
    bqcam::depth_units(calib);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The flag is cleared before the modulo, so resealing an input does not change which parser it
    // reaches.
    const auto kind = static_cast<calibration_kind>((data[0] & ~ox2_fuzz::reseal_flag) % ox2_fuzz::calibration_kinds);
    std::vector<uint8_t> raw(data + 1, data + size);
    if (data[0] & ox2_fuzz::reseal_flag) {
        // The inner table goes first because its checksum lies within the bytes the outer one
        // covers; the other order would leave the outer checksum stale.
        if (kind == calibration_kind::motion_eeprom)
            reseal(raw, offsetof(kt::tq8_eeprom, fisheye_calibration), sizeof(kt::tq8_eeprom::fisheye_calibration));
        reseal(raw, 0, raw.size());
    }
    // Any other exception type escapes and ends the run as a finding.
    try {
        switch (kind) {
        case calibration_kind::coefficients: coefficients(raw); break;
        case calibration_kind::colour: colour(raw); break;
        case calibration_kind::fisheye: fisheye(raw); break;
        case calibration_kind::fisheye_extrinsics: fisheye_extrinsics(raw); break;
        case calibration_kind::motion_eeprom: motion_eeprom(raw); break;
        case calibration_kind::coded_light: coded_light(raw); break;
        }
    } catch (const invalid_value_exception&) {  // the one refusal a damaged reply may get
    }
    return 0;
}
