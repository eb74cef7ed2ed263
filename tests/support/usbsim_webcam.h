// The plain UVC camera (not the maker's) that the recording tests put on the simulated bus: a
// 640x480 YUYV stream among others and a brightness control at 10 in -64..64.
#pragma once
#include <memory>

#include "usbsim/usbsim.h"

namespace ox2_test {

inline std::shared_ptr<usbsim::camera> add_webcam(usbsim::testbed& bench) {
    constexpr uint8_t video_control_interface = 0, processing_unit = 2, brightness_selector = 0x02;
    const auto le16 = [](int16_t value) {
        return usbsim::bytes{static_cast<uint8_t>(value & 0xff), static_cast<uint8_t>((value >> 8) & 0xff)};
    };
    auto desc = usbsim::basic_camera();
    desc.vendor_id = 0x1209;
    desc.product_id = 0x0A3;
    desc.ports = {5};
    auto cam = bench.add(desc);
    auto brightness = usbsim::control_value::of_length(2);
    brightness.min = le16(-64);
    brightness.max = le16(64);
    brightness.res = le16(1);
    brightness.def = le16(0);
    brightness.cur = le16(10);
    cam->set_control(video_control_interface, processing_unit, brightness_selector, brightness);
    return cam;
}

}  // namespace ox2_test
