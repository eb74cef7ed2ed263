// Raw firmware commands.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/extension.h"

namespace liborvix {

class debug_interface {
public:
    // Sends the command bytes and returns the reply; blocks until the device answers.
    virtual std::vector<uint8_t> send_receive_raw_data(const std::vector<uint8_t>& input) = 0;
    // Raw exchanges are not recorded: by default both hooks accept and do nothing.
    virtual void create_snapshot(std::shared_ptr<debug_interface>&) const {}
    virtual void enable_recording(std::function<void(const debug_interface&)>) {}
    virtual ~debug_interface() = default;
};
MAP_EXTENSION(OX2_EXTENSION_DEBUG, debug_interface);

}  // namespace liborvix
