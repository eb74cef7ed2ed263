// The vendor command endpoints: firmware command packets arrive on the bulk OUT endpoint and
// scripted replies leave on the bulk IN endpoint.
#pragma once

#include <map>

#include "device_core.h"

namespace usbsim {

class firmware_endpoint {
 public:
  explicit firmware_endpoint(device_core& core);

  // A bulk OUT transfer to the command endpoint, with the device lock held.
  void receive(const bytes& packet);

  void on_command(uint32_t opcode, fw_handler handler) { handlers_[opcode] = std::move(handler); }
  void on_any_command(fw_handler handler) { fallback_ = std::move(handler); }
  const std::vector<fw_command>& commands() const { return journal_; }

 private:
  device_core& core_;
  std::map<uint32_t, fw_handler> handlers_;
  fw_handler fallback_;
  std::vector<fw_command> journal_;
};

}  // namespace usbsim
