/*
 * Fetches the motion module's EEPROM record with one firmware command, checks it and cuts the
 * separate calibrations out of it. The other functions work on the struct that parse_tq8_eeprom
 * returns.
 */
#include "kt7/kt7-motion-calibration.h"

#include <cstring>

#include "kt7/kt7-firmware.h"

namespace liborvix {
namespace kt {

std::vector<uint8_t> get_tq8_eeprom_raw(const hw_monitor& channel) {
    command read_eeprom(MMER, 0, static_cast<int>(sizeof(tq8_eeprom)));
    return channel.send(read_eeprom);
}

tq8_eeprom parse_tq8_eeprom(const std::vector<uint8_t>& raw) {
    const auto* checked = check_calib_layout<tq8_eeprom>(raw);
    tq8_eeprom eeprom;
    // Copied, so the result does not point into the caller's buffer.
    std::memcpy(&eeprom, checked, sizeof(eeprom));
    return eeprom;
}

std::vector<uint8_t> get_fisheye_calibration_table(const tq8_eeprom& eeprom) {
    return std::vector<uint8_t>(std::begin(eeprom.fisheye_calibration), std::end(eeprom.fisheye_calibration));
}

ox2_extrinsics get_fisheye_to_imu_extrinsics(const tq8_eeprom& eeprom) {
    ox2_extrinsics extrinsics;
    // The fisheye table starts at 16 + 116 = 132, so offset 208 is 76 bytes into it.
    std::memcpy(&extrinsics, reinterpret_cast<const uint8_t*>(&eeprom) + fisheye_to_imu_offset, sizeof(extrinsics));
    return extrinsics;
}

ox2_motion_device_intrinsic to_motion_device_intrinsic(const imu_intrinsics& intrinsics) {
    // The braces zero every entry the loop leaves alone.
    ox2_motion_device_intrinsic result{};
    for (int axis = 0; axis < 3; ++axis) {
        result.data[axis][axis] = intrinsics.scale[axis];
        result.data[axis][3] = intrinsics.offset[axis];
    }
    return result;
}

}  // namespace kt
}  // namespace liborvix
