// Stereo devices over the simulated platform for the device-level tests: the depth modes the
// tests stream and stand-alone mixins.
#pragma once
#include <condition_variable>
#include <mutex>
#include <vector>

#include "exceptions.h"
#include "kt7/kt7-active.h"
#include "kt7/kt7-color.h"
#include "kt7/kt7-depth-sensor.h"
#include "notification.h"
#include "unit/kt7-test-support.h"
#include "unit/sensor-test-support.h"

namespace ox2_test {
namespace kt7 {

inline const auto z16_720 = mode(1280, 720, 30, make_fourcc("Z16 "));
inline const auto z16_480 = mode(848, 480, 30, make_fourcc("Z16 "));
inline const auto y8_480 = mode(848, 480, 30, make_fourcc("GREY"));
inline const auto y8i_720 = mode(1280, 720, 30, make_fourcc("Y8I "));
inline const auto y12i_720 = mode(1280, 720, 30, make_fourcc("Y12I"));
inline const auto uyvy_720 = mode(1280, 720, 30, make_fourcc("UYVY"));

template <class Base>
class standalone : public Base {
public:
    standalone(std::shared_ptr<lo::context> ctx, const lp::backend_device_group& group, bool)
        : lo::device(ctx, group, false), lo::kt7_device(ctx, group), Base(ctx, group) {}
};

// A colour-module device with the rolling-shutter formats, to test the depth sensor's rules.
class color_rolling_shutter_device : public lo::kt7_rolling_shutter, public lo::kt7_color {
public:
    color_rolling_shutter_device(std::shared_ptr<lo::context> ctx, const lp::backend_device_group& group, bool)
        : lo::device(ctx, group, false),
          lo::kt7_device(ctx, group),
          lo::kt7_rolling_shutter(ctx, group),
          lo::kt7_color(ctx, group) {}
};

// Registered, whether or not it is enabled now (temperatures are enabled only while streaming).
inline bool registered(lo::sensor_interface& sensor, ox2_option id) {
    try {
        sensor.get_option(id);
        return true;
    } catch (const lo::invalid_value_exception&) {
        return false;
    }
}

inline lo::kt7_depth_sensor& depth_sensor_of(lo::device_interface& dev) {
    return dynamic_cast<lo::kt7_depth_sensor&>(dev.get_sensor(0));
}

// The sensor tests' recorder of notifications, by the name these tests use.
using ox2_test::borrow;
using ox2_test::notification_recorder;

}  // namespace kt7
}  // namespace ox2_test
