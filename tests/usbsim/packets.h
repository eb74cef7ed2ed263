// Firmware command packets as the vendor interface receives and answers them.
#pragma once

#include "usbsim.h"

namespace usbsim {

constexpr uint16_t fw_magic = 0xCDAB;
constexpr size_t fw_header_size = 24;

fw_command parse_fw_packet(const bytes& raw);
bytes fw_answer(const fw_command& cmd, const fw_reply& reply);  // the bytes sent back

}  // namespace usbsim
