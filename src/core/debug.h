// Raw firmware commands.
#pragma once
#include <cstdint>
#include <vector>

#include "core/extension.h"

namespace liborvix {

class debug_interface {
public:
    // Sends the command bytes and returns the reply; blocks until the device answers.
    virtual std::vector<uint8_t> send_receive_raw_data(const std::vector<uint8_t>& input) = 0;
    virtual ~debug_interface() = default;
};
MAP_EXTENSION(OX2_EXTENSION_DEBUG, debug_interface);

}  // namespace liborvix
