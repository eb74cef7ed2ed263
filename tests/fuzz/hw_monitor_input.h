// The fuzz input of the firmware command channel: one byte choosing the command (its low six
// bits, modulo the table below), the transport that carries the reply (bit 6: the stereo depth
// extension-unit control, else the vendor bulk interface) and whether the camera's reply echoes
// each packet's opcode whatever its first four bytes say (bit 7, so that mutated replies get past
// the echo to the readers of their fields); then the camera's reply, of any length. Over the
// extension unit the reply is the 1024-byte control as the camera leaves it, with the length of
// what follows the echo as u32 at 1020. Shared by the fuzz target and its seeds.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ox2_fuzz {

// One library call per kind: what a camera family sends and what it reads from the reply.
enum class reply_reader : uint8_t {
    version,             // firmware version text, four bytes at `at`
    serial,              // module serial text, six bytes at `at`
    calibration_table,   // stereo table read, the whole payload
    stereo_reset,        // the echo only
    depth_units,         // the unit of the 20-byte depth table
    depth_units_range,   // minimum, then maximum
    depth_units_write,   // read the table, write it back with a new unit
    advanced_mode_flag,  // the device's query, byte 0
    advanced_mode_query, // the advanced mode's own query over raw packets
    advanced_mode_switch,
    advanced_group_read,  // group `param1`, its record from the payload
    advanced_group_write,
    roi_write,
    roi_read,            // four u16
    motion_eeprom,       // the whole payload
    timestamp_enable,
    coded_light_calibration,  // the record at 16..463
    mems_temperature,    // i32 hundredths of a degree
    ir_temperature,      // i8 degrees
    auto_range,
    reset_without_reply,
    raw_packet,          // the debug pass-through: the reply unchanged
};

enum class camera_family : uint8_t { stereo, coded_light, lidar };

struct firmware_command {
    const char* name;
    camera_family family;
    reply_reader reader;
    uint8_t opcode;
    int32_t param1, param2;
    uint8_t then;  // the opcode of the command's second exchange; 0: none
    size_t at;     // where a version or serial reader reads
};

constexpr firmware_command firmware_commands[] = {
    {"stereo-firmware-version", camera_family::stereo, reply_reader::version, 0x10, 0, 0, 0, 12},
    {"stereo-serial", camera_family::stereo, reply_reader::serial, 0x10, 0, 0, 0, 48},
    {"motion-firmware-version", camera_family::stereo, reply_reader::version, 0x10, 0, 0, 0, 212},
    {"coefficients-table", camera_family::stereo, reply_reader::calibration_table, 0x15, 25, 0, 0, 0},
    {"colour-table", camera_family::stereo, reply_reader::calibration_table, 0x15, 32, 0, 0, 0},
    {"stereo-reset", camera_family::stereo, reply_reader::stereo_reset, 0x20, 0, 0, 0, 0},
    {"depth-units", camera_family::stereo, reply_reader::depth_units, 0x2C, 9, 0, 0, 0},
    {"depth-units-range", camera_family::stereo, reply_reader::depth_units_range, 0x2C, 9, 1, 0x2C, 0},
    {"depth-units-write", camera_family::stereo, reply_reader::depth_units_write, 0x2C, 9, 0, 0x2B, 0},
    {"advanced-mode-flag", camera_family::stereo, reply_reader::advanced_mode_flag, 0x30, 0, 0, 0, 0},
    {"advanced-mode-query", camera_family::stereo, reply_reader::advanced_mode_query, 0x30, 0, 0, 0, 0},
    {"advanced-mode-switch", camera_family::stereo, reply_reader::advanced_mode_switch, 0x2D, 1, 0, 0x20, 0},
    {"advanced-group-0", camera_family::stereo, reply_reader::advanced_group_read, 0x2C, 0, 0, 0, 0},
    {"advanced-group-1", camera_family::stereo, reply_reader::advanced_group_read, 0x2C, 1, 0, 0, 0},
    {"advanced-group-2", camera_family::stereo, reply_reader::advanced_group_read, 0x2C, 2, 0, 0, 0},
    {"advanced-group-3", camera_family::stereo, reply_reader::advanced_group_read, 0x2C, 3, 0, 0, 0},
    {"advanced-group-4", camera_family::stereo, reply_reader::advanced_group_read, 0x2C, 4, 0, 0, 0},
    {"advanced-group-5", camera_family::stereo, reply_reader::advanced_group_read, 0x2C, 5, 0, 0, 0},
    {"advanced-group-6", camera_family::stereo, reply_reader::advanced_group_read, 0x2C, 6, 0, 0, 0},
    {"advanced-group-7", camera_family::stereo, reply_reader::advanced_group_read, 0x2C, 7, 0, 0, 0},
    {"advanced-group-8", camera_family::stereo, reply_reader::advanced_group_read, 0x2C, 8, 0, 0, 0},
    {"advanced-group-9", camera_family::stereo, reply_reader::advanced_group_read, 0x2C, 9, 0, 0, 0},
    {"advanced-group-10", camera_family::stereo, reply_reader::advanced_group_read, 0x2C, 10, 0, 0, 0},
    {"advanced-group-11", camera_family::stereo, reply_reader::advanced_group_read, 0x2C, 11, 0, 0, 0},
    {"advanced-group-write", camera_family::stereo, reply_reader::advanced_group_write, 0x2B, 0, 0, 0, 0},
    {"roi-write", camera_family::stereo, reply_reader::roi_write, 0x44, 0, 0, 0, 0},
    {"roi-read", camera_family::stereo, reply_reader::roi_read, 0x45, 0, 0, 0, 0},
    {"motion-eeprom", camera_family::stereo, reply_reader::motion_eeprom, 0x4F, 0, 520, 0, 0},
    {"raw-packet", camera_family::stereo, reply_reader::raw_packet, 0x10, 0, 0, 0, 0},
    {"coded-light-firmware-version", camera_family::coded_light, reply_reader::version, 0x3B, 0, 0, 0, 0},
    {"coded-light-serial", camera_family::coded_light, reply_reader::serial, 0x3B, 0, 0, 0, 132},
    {"timestamp-enable", camera_family::coded_light, reply_reader::timestamp_enable, 0x0C, 1, 1, 0, 0},
    {"coded-light-calibration", camera_family::coded_light, reply_reader::coded_light_calibration, 0x3D, 2, 0, 0, 0},
    {"mems-temperature", camera_family::coded_light, reply_reader::mems_temperature, 0x0A, 0, 0, 0, 0},
    {"ir-temperature", camera_family::coded_light, reply_reader::ir_temperature, 0x52, 0, 0, 0, 0},
    {"auto-range", camera_family::coded_light, reply_reader::auto_range, 0xA6, 0, 0, 0, 0},
    {"coded-light-reset", camera_family::coded_light, reply_reader::reset_without_reply, 0x28, 0, 0, 0, 0},
    {"lidar-firmware-version", camera_family::lidar, reply_reader::version, 0x10, 0, 0, 0, 12},
    {"lidar-serial", camera_family::lidar, reply_reader::serial, 0x10, 0, 0, 0, 64},
    {"lidar-reset", camera_family::lidar, reply_reader::reset_without_reply, 0x20, 0, 0, 0, 0},
};
constexpr size_t firmware_command_count = sizeof(firmware_commands) / sizeof(firmware_commands[0]);
static_assert(firmware_command_count <= 64, "the selector's low six bits choose the command");

constexpr uint8_t over_xu_flag = 0x40;
constexpr uint8_t echo_flag = 0x80;
constexpr size_t xu_control_size = 1024;

inline uint8_t reply_selector(size_t command, bool over_xu, bool echo) {
    return static_cast<uint8_t>(command | (over_xu ? over_xu_flag : 0) | (echo ? echo_flag : 0));
}

}  // namespace ox2_fuzz
