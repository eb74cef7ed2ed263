/*
 * Builds the state one simulated camera shares and answers questions about its interfaces and
 * endpoints. The constructor derives the layout and both descriptors from the description, then
 * fills the interface table and opens one IN pipe per IN endpoint. Claims are judged per interface
 * from the client holding it and the kernel driver bound to it. Nothing here takes the mutex, so
 * callers hold it when they touch the mutable state.
 */
#include "device_core.h"

#include <cerrno>

namespace usbsim {
namespace {

// Relies on layout.functions and desc.functions running in parallel. An interface that gets no
// driver name keeps an empty string, which check_interface reads as free.
std::vector<interface_state> interfaces_of(const camera_desc& desc, const camera_layout& layout) {
  std::vector<interface_state> out(layout.interface_count);
  auto bind = [&](uint8_t number, const std::string& driver) {
    out.at(number).driver = driver;
    out.at(number).original_driver = driver;
  };
  for (size_t f = 0; f < desc.functions.size(); ++f) {
    bind(layout.functions[f].control_interface, desc.functions[f].kernel_driver);
    for (size_t s = 0; s < desc.functions[f].streams.size(); ++s)
      bind(layout.functions[f].streams[s].interface_number, desc.functions[f].streams[s].kernel_driver);
  }
  if (desc.vendor) bind(*layout.vendor_interface, desc.vendor->kernel_driver);
  return out;
}

}  // namespace

// Members initialise in declaration order, so layout can read desc, and interfaces can read both.
device_core::device_core(camera_desc description, uint32_t frame_mark)
    : desc(std::move(description)),
      layout(layout_of(desc)),
      mark(frame_mark),
      device_descriptor(build_device_descriptor(desc)),
      configuration_descriptor(build_configuration_descriptor(desc)),
      interfaces(interfaces_of(desc, layout)) {
  for (const auto& f : layout.functions) {
    // Indexing creates the pipe, which is why later lookups can use at(). A status endpoint of 0
    // means the function has none.
    if (f.status_endpoint) in_pipes[f.status_endpoint];
    for (const auto& s : f.streams) in_pipes[s.endpoint];
  }
  if (desc.vendor) in_pipes[desc.vendor->in_endpoint];
}

void device_core::record(usb_event::kind what, unsigned target, unsigned value, int error) {
  events.push_back(usb_event{what, target, value, error});
}

std::optional<uint8_t> device_core::interface_of_endpoint(uint8_t endpoint) const {
  for (const auto& f : layout.functions) {
    if (f.status_endpoint && f.status_endpoint == endpoint) return f.control_interface;
    for (const auto& s : f.streams)
      if (s.endpoint == endpoint) return s.interface_number;
  }
  if (desc.vendor && (endpoint == desc.vendor->in_endpoint || endpoint == desc.vendor->out_endpoint))
    return *layout.vendor_interface;
  return std::nullopt;
}

int device_core::check_interface(UMockdevIoctlClient* client, unsigned number) const {
  if (!has_interface(number)) return ENOENT;
  const interface_state& s = interfaces[number];
  if (s.claimed_by == client) return 0;
  // Reached only when this client is not the holder, so a claim found here belongs to another
  // client.
  if (s.claimed_by || !s.driver.empty()) return EBUSY;
  return 0;
}

}  // namespace usbsim
