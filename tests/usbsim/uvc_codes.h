// UVC class request codes and the selectors the simulator answers itself.
#pragma once

#include <cstdint>

namespace usbsim {

enum request_code : uint8_t {
  set_cur = 0x01,
  get_cur = 0x81,
  get_min = 0x82,
  get_max = 0x83,
  get_res = 0x84,
  get_len = 0x85,
  get_info = 0x86,
  get_def = 0x87,
};

constexpr uint8_t vs_probe_control = 0x01;
constexpr uint8_t vs_commit_control = 0x02;
constexpr uint8_t vc_video_power_mode_control = 0x01;
constexpr uint8_t vc_request_error_code_control = 0x02;

}  // namespace usbsim
