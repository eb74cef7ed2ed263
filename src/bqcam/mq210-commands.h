// The coded-light camera's firmware commands, each over the camera's firmware channel. Numbers
// in payloads are little-endian; a payload is the reply after its opcode echo.
#pragma once
#include <cstdint>

#include "bqcam/mq210-calibration.h"
#include "hw-monitor.h"

namespace liborvix {
namespace bqcam {

enum fw_cmd : uint8_t {
    mems_temperature = 0x0A,
    timestamp_enable = 0x0C,
    hardware_reset = 0x28,
    version_block = 0x3B,
    calibration_read = 0x3D,
    ir_temperature = 0x52,
    auto_range = 0xA6,
};

// Where the version block keeps the firmware version and the serial number.
constexpr size_t firmware_version_offset = 0;
constexpr size_t serial_number_offset = 132;

// Words 0 and 1 are the command's parameters, words 2 to 9 its 16-bit data values; words 8 and
// 9 are left out when -1.
struct cam_auto_range_request {
    int32_t words[10];
};

command make_auto_range_command(const cam_auto_range_request& request);

camera_calib_params read_calibration(const hw_monitor& monitor);
// Degrees Celsius.
float read_mems_temp(const hw_monitor& monitor);
int read_ir_temp(const hw_monitor& monitor);
// The camera reboots without answering in kind: the echo is not checked.
void force_hardware_reset(const hw_monitor& monitor);
// The camera takes the second flag as the first parameter.
void enable_timestamp(const hw_monitor& monitor, bool first_flag, bool second_flag);
void set_auto_range(const hw_monitor& monitor, const cam_auto_range_request& request);

}  // namespace bqcam
}  // namespace liborvix
