// One simulated camera: its shared state, streams, control router, command endpoints and
// usbdevfs handler, behind the `camera` interface the tests use.
#pragma once

#include <memory>

#include "control_router.h"
#include "device_core.h"
#include "firmware_endpoint.h"
#include "stream_endpoint.h"
#include "usbdevfs_handler.h"

namespace usbsim {

// Owns every part of the camera and hands out references to its streams, which stay valid only
// while the camera lives. Methods that read or change mutable state lock core_.mutex in the source
// file. The inline getters below skip the lock because they read values fixed at construction.
class sim_camera final : public camera {
 public:
  sim_camera(camera_desc desc, uint32_t mark, uint8_t address, std::string sysfs_path);

  // For the code that attaches the camera to the ioctl machinery, and not part of the camera
  // interface.
  UMockdevIoctlBase* ioctl_base() const { return usbdevfs_.ioctl_base(); }
  void stop_ioctls() { usbdevfs_.stop_signals(); }
  bool opened_by_host();

  const camera_desc& description() const override { return core_.desc; }
  const camera_layout& layout() const override { return core_.layout; }
  uint32_t mark() const override { return core_.mark; }
  uint8_t bus_number() const override { return core_.desc.bus; }
  uint8_t address() const override { return address_; }
  std::string sysfs_path() const override { return sysfs_path_; }
  std::string device_node() const override;
  std::string port_path() const override;

  // Counts across all functions in layout order and throws std::out_of_range past the end, while
  // stream_of takes a function and an index within it.
  stream& stream_at(size_t index) override { return *streams_.at(index); }
  stream& stream_of(size_t function, size_t index) override;
  // The list is filled once by the constructor and not resized afterwards, so it can be read
  // without the lock.
  size_t stream_count() const override { return streams_.size(); }

  void set_control(uint8_t interface_number, uint8_t unit, uint8_t selector, control_value value) override;
  control_value control(uint8_t interface_number, uint8_t unit, uint8_t selector) const override;
  void fail_string_descriptors(bool fail) override;
  void on_vendor_request(std::function<std::optional<bytes>(const control_request&)> handler) override;
  void on_unit_control(uint8_t interface_number, uint8_t unit, control_handler handler) override;

  std::vector<control_request> requests() const override;
  std::vector<usb_event> events() const override;
  void clear_journal() override;
  bool claimed(uint8_t interface_number) const override;
  uint8_t alternate_setting(uint8_t interface_number) const override;
  bool driver_bound(uint8_t interface_number) const override;

  void queue_status(bytes packet, size_t function) override;
  size_t queued_status(size_t function) const override;

  void on_command(uint32_t opcode, fw_handler handler) override;
  void on_any_command(fw_handler handler) override;
  std::vector<fw_command> commands() const override;

  size_t pending_transfers(uint8_t endpoint) const override;
  bool wait_pending_transfers(uint8_t endpoint, size_t count, std::chrono::milliseconds timeout) const override;
  bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const override;

  void disconnect() override;
  bool connected() const override;

 private:
  using lock_guard = std::lock_guard<std::recursive_mutex>;
  // Static because it runs in the constructor's initialiser list, before the other members exist,
  // and needs nothing but the core.
  static std::vector<std::unique_ptr<stream_endpoint>> make_streams(device_core& core);
  // The pointers do not own the endpoints; streams_ does.
  std::vector<stream_endpoint*> stream_pointers() const;
  // Throws std::logic_error when the function has no status endpoint.
  uint8_t status_endpoint(size_t function) const;

  // Declaration order matters from here on. Members are built top to bottom and destroyed in
  // reverse, so the core outlives the streams, whose destructors still lock its mutex and join
  // their clock threads.
  device_core core_;
  std::vector<std::unique_ptr<stream_endpoint>> streams_;
  control_router router_;
  firmware_endpoint firmware_;
  usbdevfs_handler usbdevfs_;
  const uint8_t address_;
  const std::string sysfs_path_;
};

}  // namespace usbsim
