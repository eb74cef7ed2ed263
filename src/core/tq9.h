// The tracking-module capability of devices: replaying the module's input from a file and pairing
// controllers.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "core/extension.h"

namespace liborvix {

class tq9_extensions {
public:
    virtual void enable_loopback(const std::string& from_file) = 0;
    virtual void disable_loopback() = 0;
    virtual bool is_enabled() const = 0;
    virtual void connect_controller(const std::array<uint8_t, 6>& mac_address) = 0;
    virtual void disconnect_controller(int id) = 0;
    virtual ~tq9_extensions() = default;
};
MAP_EXTENSION(OX2_EXTENSION_TQ9, tq9_extensions);

}  // namespace liborvix
