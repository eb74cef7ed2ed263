/*
 * Ties the parts of one simulated camera together behind the interface tests use. Test calls take
 * the core mutex and then pass to the control router, the firmware endpoint or the shared core,
 * while host traffic arrives through the usbdevfs handler and works on the same core. Calls that
 * queue data or disconnect also signal the condition variable, so threads blocked in a wait look
 * again. The journals and settings are returned as copies made under the lock.
 */
#include "sim_camera.h"

#include <cstdio>
#include <stdexcept>

namespace usbsim {

// Each part takes references or pointers to those built before it, so the streams must exist when
// stream_pointers() runs for the router and the handler.
sim_camera::sim_camera(camera_desc desc, uint32_t mark, uint8_t address, std::string sysfs_path)
    : core_(std::move(desc), mark),
      streams_(make_streams(core_)),
      router_(core_, stream_pointers()),
      firmware_(core_),
      usbdevfs_(core_, router_, firmware_, stream_pointers()),
      address_(address),
      sysfs_path_(std::move(sysfs_path)) {}

// Flattens the streams of all functions into one list, function by function. With two streams in
// the first function, index 2 is the first stream of the second.
std::vector<std::unique_ptr<stream_endpoint>> sim_camera::make_streams(device_core& core) {
  std::vector<std::unique_ptr<stream_endpoint>> out;
  for (size_t f = 0; f < core.desc.functions.size(); ++f) {
    const auto& fn = core.desc.functions[f];
    for (size_t s = 0; s < fn.streams.size(); ++s)
      out.push_back(std::make_unique<stream_endpoint>(core, fn.streams[s], fn, core.layout.functions[f].streams[s]));
  }
  return out;
}

std::vector<stream_endpoint*> sim_camera::stream_pointers() const {
  std::vector<stream_endpoint*> out;
  for (const auto& s : streams_) out.push_back(s.get());
  return out;
}

// Both numbers are padded to three digits: bus 1, address 5 gives /dev/bus/usb/001/005.
std::string sim_camera::device_node() const {
  char node[32];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", unsigned(bus_number()), unsigned(address_));
  return node;
}

// Bus 1, ports 2 and 3, address 5 gives 1-2.3-5.
std::string sim_camera::port_path() const {
  std::string text = std::to_string(bus_number()) + "-";
  for (size_t i = 0; i < core_.desc.ports.size(); ++i) text += (i ? "." : "") + std::to_string(core_.desc.ports[i]);
  return text + "-" + std::to_string(address_);
}

stream& sim_camera::stream_of(size_t function, size_t index) {
  // Either index out of range throws here. The interface number then identifies the endpoint in
  // the flat list.
  const uint8_t number = core_.layout.functions.at(function).streams.at(index).interface_number;
  for (auto& s : streams_)
    if (s->interface_number() == number) return *s;
  throw std::out_of_range("usbsim: no such stream");
}

void sim_camera::set_control(uint8_t interface_number, uint8_t unit, uint8_t selector, control_value value) {
  lock_guard lock(core_.mutex);
  router_.set_control(interface_number, unit, selector, std::move(value));
}

control_value sim_camera::control(uint8_t interface_number, uint8_t unit, uint8_t selector) const {
  lock_guard lock(core_.mutex);
  return router_.control(interface_number, unit, selector);
}

void sim_camera::fail_string_descriptors(bool fail) {
  lock_guard lock(core_.mutex);
  router_.fail_string_descriptors(fail);
}

void sim_camera::on_vendor_request(std::function<std::optional<bytes>(const control_request&)> handler) {
  lock_guard lock(core_.mutex);
  router_.on_vendor_request(std::move(handler));
}

void sim_camera::on_unit_control(uint8_t interface_number, uint8_t unit, control_handler handler) {
  lock_guard lock(core_.mutex);
  router_.on_unit_control(interface_number, unit, std::move(handler));
}

// Returns a copy, so the caller can walk it after the lock is released while new requests are
// being added.
std::vector<control_request> sim_camera::requests() const {
  lock_guard lock(core_.mutex);
  return core_.requests;
}

std::vector<usb_event> sim_camera::events() const {
  lock_guard lock(core_.mutex);
  return core_.events;
}

// Clears control requests and USB events only. The firmware command journal belongs to firmware_
// and keeps its entries.
void sim_camera::clear_journal() {
  lock_guard lock(core_.mutex);
  core_.requests.clear();
  core_.events.clear();
}

bool sim_camera::claimed(uint8_t interface_number) const {
  lock_guard lock(core_.mutex);
  // An unknown interface counts as unclaimed here, whereas alternate_setting and driver_bound
  // throw for one.
  return core_.has_interface(interface_number) && core_.interfaces[interface_number].claimed_by != nullptr;
}

uint8_t sim_camera::alternate_setting(uint8_t interface_number) const {
  lock_guard lock(core_.mutex);
  return core_.interfaces.at(interface_number).alternate_setting;
}

bool sim_camera::driver_bound(uint8_t interface_number) const {
  lock_guard lock(core_.mutex);
  return !core_.interfaces.at(interface_number).driver.empty();
}

// Needs no lock because the layout is const. Endpoint 0 marks a function without one, so it throws
// rather than letting a caller look up pipe 0.
uint8_t sim_camera::status_endpoint(size_t function) const {
  const uint8_t endpoint = core_.layout.functions.at(function).status_endpoint;
  if (!endpoint) throw std::logic_error("usbsim: the function has no status endpoint");
  return endpoint;
}

void sim_camera::queue_status(bytes packet, size_t function) {
  lock_guard lock(core_.mutex);
  // at() finds the pipe because the core's constructor made one for each status endpoint. The tag
  // 0 ties the packet to no video frame.
  core_.in_pipes.at(status_endpoint(function)).add_transfer(std::move(packet), 0, core_.done);
  core_.changed.notify_all();
}

size_t sim_camera::queued_status(size_t function) const {
  lock_guard lock(core_.mutex);
  return core_.in_pipes.at(status_endpoint(function)).queued_transfers();
}

void sim_camera::on_command(uint32_t opcode, fw_handler handler) {
  lock_guard lock(core_.mutex);
  firmware_.on_command(opcode, std::move(handler));
}

void sim_camera::on_any_command(fw_handler handler) {
  lock_guard lock(core_.mutex);
  firmware_.on_any_command(std::move(handler));
}

std::vector<fw_command> sim_camera::commands() const {
  lock_guard lock(core_.mutex);
  return firmware_.commands();
}

size_t sim_camera::pending_transfers(uint8_t endpoint) const {
  lock_guard lock(core_.mutex);
  auto it = core_.in_pipes.find(endpoint);
  // An endpoint without an IN pipe has nothing pending, so it reports 0 instead of throwing.
  return it == core_.in_pipes.end() ? 0 : it->second.pending_urbs();
}

bool sim_camera::wait_pending_transfers(uint8_t endpoint, size_t count, std::chrono::milliseconds timeout) const {
  // The condition runs with the mutex held and pending_transfers locks it again, which works
  // because the mutex is recursive.
  return core_.wait(timeout, [&] { return pending_transfers(endpoint) >= count; });
}

// The condition is called under the device lock and checked again when the core signals a change,
// so it should depend on state whose changes are signalled. A false result means it still did not
// hold at the timeout.
bool sim_camera::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
  return core_.wait(timeout, condition);
}

void sim_camera::disconnect() {
  lock_guard lock(core_.mutex);
  usbdevfs_.disconnect_locked();
  // Signalled after the state has changed, so a waiter that wakes sees the disconnected camera.
  core_.changed.notify_all();
}

bool sim_camera::opened_by_host() {
  lock_guard lock(core_.mutex);
  return usbdevfs_.opened_locked();
}

bool sim_camera::connected() const {
  lock_guard lock(core_.mutex);
  return core_.connected;
}

}  // namespace usbsim
