/*
 * Journals each firmware packet, malformed ones included, and answers well-formed ones through the
 * opcode's handler or the fallback. The reply is queued on the vendor IN pipe, and waiters wake
 * either way.
 */
#include "firmware_endpoint.h"

#include "packets.h"

namespace usbsim {

firmware_endpoint::firmware_endpoint(device_core& core)
    : core_(core), fallback_([](const fw_command&) { return fw_reply::echo(); }) {}

void firmware_endpoint::receive(const bytes& packet) {
  fw_command cmd = parse_fw_packet(packet);
  journal_.push_back(cmd);
  if (cmd.well_formed && core_.desc.vendor) {
    auto it = handlers_.find(cmd.opcode);
    const fw_reply reply = it != handlers_.end() ? it->second(cmd) : fallback_(cmd);
    if (!reply.none) core_.in_pipes.at(core_.desc.vendor->in_endpoint).add_transfer(fw_answer(cmd, reply), 0, core_.done);
  }
  core_.changed.notify_all();
}

}  // namespace usbsim
