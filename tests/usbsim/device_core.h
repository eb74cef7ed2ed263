// State one simulated camera shares between its ioctl handler, its endpoints and the test.
// Everything here is guarded by `mutex`; `changed` is signalled after every change so waits in
// tests can re-check their condition.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "urb.h"
#include "usbsim.h"

namespace usbsim {

// What a control request gets: a stall, no answer at all, or the bytes of the data stage (IN
// requests; OUT requests take all of theirs unless `accepted` says how many).
struct control_outcome {
  control_outcome() = default;
  control_outcome(bool stall, bytes in_data) : stalled(stall), data(std::move(in_data)) {}

  bool stalled = false;
  bytes data;
  bool unanswered = false;
  std::optional<size_t> accepted;
  static control_outcome stall() { return control_outcome{true, {}}; }
  static control_outcome silence() {
    control_outcome none;
    none.unanswered = true;
    return none;
  }
};

struct interface_state {
  UMockdevIoctlClient* claimed_by = nullptr;
  uint8_t alternate_setting = 0;
  std::string driver;            // kernel driver bound now
  std::string original_driver;   // the one a re-attach binds again
};

struct device_core {
  device_core(camera_desc description, uint32_t frame_mark);

  // Recursive: scripted handlers run under the lock and may call back into the camera.
  mutable std::recursive_mutex mutex;
  mutable std::condition_variable_any changed;

  const camera_desc desc;
  const camera_layout layout;
  const uint32_t mark;
  const bytes device_descriptor;
  const bytes configuration_descriptor;

  bool connected = true;
  completion_queue done;
  std::vector<urb_slot> unanswered;        // control URBs left pending until the host discards them
  std::map<uint8_t, in_pipe> in_pipes;     // by endpoint address
  std::vector<interface_state> interfaces; // by interface number
  std::vector<control_request> requests;
  std::vector<usb_event> events;

  void record(usb_event::kind what, unsigned target, unsigned value, int error);
  std::optional<uint8_t> interface_of_endpoint(uint8_t endpoint) const;
  bool has_interface(unsigned number) const { return number < interfaces.size(); }
  // The host may use an interface it claimed, or one no kernel driver holds.
  int check_interface(UMockdevIoctlClient* client, unsigned number) const;  // 0 or an errno

  template <typename Condition>
  bool wait(std::chrono::milliseconds timeout, Condition condition) const {
    std::unique_lock<std::recursive_mutex> lock(mutex);
    return changed.wait_for(lock, timeout, condition);
  }
};

}  // namespace usbsim
