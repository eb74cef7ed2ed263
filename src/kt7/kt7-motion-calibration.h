// The motion module's factory calibration: one 520-byte EEPROM record, read through the firmware
// channel and checked like a stereo calibration table. It carries the fisheye camera's own
// calibration table, the fisheye-to-IMU transform and the accelerometer and gyroscope
// corrections. Pure functions of the caller's bytes, beside the one read.
#pragma once
#include <cstdint>
#include <vector>

#include "hw-monitor.h"
#include "kt7/kt7-calibration.h"
#include "kt7/kt7-imu-intrinsics.h"
#include "liborvix2/h/ox2_geometry.h"
#include "liborvix2/h/ox2_types.h"

namespace liborvix {
namespace kt {

#pragma pack(push, 1)

struct tq8_eeprom {
    table_header header;
    uint8_t reserved1[116];
    uint8_t fisheye_calibration[152];  // a calibration table of its own, header and CRC included
    uint8_t reserved2[92];
    imu_intrinsics accel_intrinsics;
    imu_intrinsics gyro_intrinsics;
    uint8_t reserved3[96];
};

#pragma pack(pop)

static_assert(sizeof(tq8_eeprom) == 520, "EEPROM layout");
static_assert(sizeof(imu_intrinsics) == 24, "EEPROM layout");

// Where the fisheye-to-IMU transform lies in the record (inside the fisheye table).
constexpr size_t fisheye_to_imu_offset = 208;

// The EEPROM block as the firmware hands it out.
std::vector<uint8_t> get_tq8_eeprom_raw(const hw_monitor& channel);
// The block after the table check; a block that passes it with fewer than 520 bytes is refused.
tq8_eeprom parse_tq8_eeprom(const std::vector<uint8_t>& raw);

std::vector<uint8_t> get_fisheye_calibration_table(const tq8_eeprom& eeprom);
ox2_extrinsics get_fisheye_to_imu_extrinsics(const tq8_eeprom& eeprom);
// Scales on the diagonal, offsets in the last column; no variances.
ox2_motion_device_intrinsic to_motion_device_intrinsic(const imu_intrinsics& intrinsics);

}  // namespace kt
}  // namespace liborvix
