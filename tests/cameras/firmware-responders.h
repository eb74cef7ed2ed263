// The firmware of each family: a command packet in, the reply out, every packet journalled. The
// camera model owns one and calls it under the model's lock.
#pragma once
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "byte-builders.h"
#include "products.h"
#include "usbsim.h"

namespace ox2_cameras {

// What the firmware keeps; the model's settings write it.
struct firmware_state {
    std::array<uint8_t, 4> version{};         // as stored: the last number first
    std::array<uint8_t, 4> motion_version{};  // stereo motion module
    bytes serial{0x12, 0xAB, 0x0C, 0x34, 0x56, 0x78};
    bool advanced = false;
    bytes coefficients = coefficients_table();
    bytes colour = colour_table();
    bytes eeprom = motion_eeprom();
    bytes coded_light = coded_light_record();
    bytes depth_table;                                     // 20 bytes, opcode 0x2B/0x2C group 9
    std::array<bytes, 12> advanced_groups;                 // the other groups, zeros at first
    std::optional<bool> advanced_after_reset;              // 0x2D's choice, applied by 0x20
    std::array<uint16_t, 4> roi{0, 0, 0, 0};               // min_y, max_y, min_x, max_x
    std::vector<std::array<int32_t, 2>> timestamp_flags;   // coded-light 0x0C param1, param2
};

// Bytes of each advanced-mode group record, by group id.
constexpr std::array<size_t, 12> advanced_group_sizes{40, 16, 32, 20, 12, 12, 24, 12, 48, 20, 4, 8};

std::array<uint8_t, 4> version_bytes(const std::string& text);  // "5.9.9.2" -> 02 09 09 05

class firmware_responder {
public:
    virtual ~firmware_responder() = default;
    // The reply to a well-formed command; malformed ones never get here.
    virtual usbsim::fw_reply reply(const usbsim::fw_command& command) = 0;
    // Opcode of the family's hardware reset.
    virtual uint32_t reset_opcode() const = 0;

    firmware_state state;
    std::vector<usbsim::fw_command> journal;
};

std::unique_ptr<firmware_responder> make_responder(family kind);

}  // namespace ox2_cameras
