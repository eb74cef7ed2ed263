// The plain UVC camera (not the maker's) that the end-to-end tests put on the simulated bus: a
// 640x480 YUYV stream among others and a brightness control at 10 in -64..64.
#pragma once
#include <memory>

#include "usbsim/usbsim.h"

namespace ox2_test {

namespace webcam {
constexpr uint8_t video_control_interface = 0;
constexpr uint8_t processing_unit = 2;
constexpr uint8_t brightness_selector = 0x02;

// A 16-bit control value as the camera holds it.
inline usbsim::bytes little_endian(int16_t value) {
    return {static_cast<uint8_t>(value & 0xff), static_cast<uint8_t>((value >> 8) & 0xff)};
}
}  // namespace webcam

inline std::shared_ptr<usbsim::camera> add_webcam(usbsim::testbed& bench) {
    using webcam::little_endian;
    auto desc = usbsim::basic_camera();
    desc.vendor_id = 0x1209;  // not the maker's: it becomes a generic camera
    desc.product_id = 0x0A3;
    desc.ports = {5};
    auto cam = bench.add(desc);
    auto brightness = usbsim::control_value::of_length(2);
    brightness.min = little_endian(-64);
    brightness.max = little_endian(64);
    brightness.res = little_endian(1);
    brightness.def = little_endian(0);
    brightness.cur = little_endian(10);
    cam->set_control(webcam::video_control_interface, webcam::processing_unit, webcam::brightness_selector, brightness);
    return cam;
}

}  // namespace ox2_test
