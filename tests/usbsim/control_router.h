// Endpoint 0 of a simulated camera: standard requests (descriptors, strings), UVC class
// requests to VideoControl units (from a table of controls with failure injection) and to
// VideoStreaming interfaces (probe and commit), vendor requests; every request is journalled.
#pragma once

#include <functional>
#include <map>
#include <tuple>

#include "device_core.h"
#include "stream_endpoint.h"

namespace usbsim {

struct setup_packet {
  uint8_t request_type = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;

  static setup_packet parse(const uint8_t* eight_bytes);
  bool device_to_host() const { return request_type & 0x80; }
};

class control_router {
 public:
  using vendor_handler = std::function<std::optional<bytes>(const control_request&)>;

  control_router(device_core& core, std::vector<stream_endpoint*> streams);

  // One control transfer, with the device lock held. A non-zero `submit_error` refuses the
  // request before it reaches the device (an errno, as usbdevfs answers it).
  struct result {
    int submit_error = 0;
    control_outcome outcome;
  };
  result handle(UMockdevIoctlClient* client, const setup_packet& setup, const bytes& data_out);

  void set_control(uint8_t interface_number, uint8_t unit, uint8_t selector, control_value value);
  control_value control(uint8_t interface_number, uint8_t unit, uint8_t selector) const;
  void fail_string_descriptors(bool fail) { fail_strings_ = fail; }
  void on_vendor_request(vendor_handler handler) { vendor_ = std::move(handler); }
  void on_unit_control(uint8_t interface_number, uint8_t unit, camera::control_handler handler) {
    dynamic_[{interface_number, unit}] = std::move(handler);
  }

 private:
  using key = std::tuple<uint8_t, uint8_t, uint8_t>;  // interface, unit, selector

  control_outcome route(const setup_packet& setup, const bytes& data_out);
  control_outcome standard_request(const setup_packet& setup) const;
  control_outcome string_descriptor(uint8_t index) const;
  control_outcome class_request(const setup_packet& setup, const bytes& data_out);
  control_outcome unit_request(uint8_t interface_number, const setup_packet& setup, const bytes& data_out);
  control_outcome vendor_request(const setup_packet& setup, const bytes& data_out);
  bool injected_stall(const key& k);
  bool injected_silence(const key& k);
  void apply_short_reply(const key& k, bool device_to_host, control_outcome& outcome);
  bool is_control_interface(uint8_t interface_number) const;
  bool has_unit(uint8_t interface_number, uint8_t unit) const;
  stream_endpoint* stream_on(uint8_t interface_number) const;
  void add_default_controls();

  device_core& core_;
  std::vector<stream_endpoint*> streams_;
  std::map<key, control_value> controls_;
  std::map<uint8_t, uint8_t> error_codes_;  // last request error per VideoControl interface
  bool fail_strings_ = false;
  vendor_handler vendor_;
  std::map<std::pair<uint8_t, uint8_t>, camera::control_handler> dynamic_;  // interface, unit
};

}  // namespace usbsim
