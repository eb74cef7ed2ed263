// The device base: its sensor list, its extrinsics groups and its defaults.
#include "sensor-test-support.h"

using namespace liborvix;
using namespace ox2_test;

namespace {

// The tests build bare devices without a context and check how sensors are numbered and looked up,
// what the base does for calls a device does not support, and how streams are tied to extrinsics
// groups. This subclass republishes the group registration so that a test can call it from outside
// the device.
class grouped_device : public test_device {
public:
    using device::register_stream_to_extrinsic_group;
};

}  // namespace

TEST(DeviceBase, SensorIndicesAndTheirBounds) {
    uvc_rig rig({mode(640, 480, 30, make_fourcc("YUY2"))}, {pf_yuy2});
    test_device dev;
    EXPECT_EQ(dev.add_sensor(rig.sensor), 0);
    // Adding the same sensor twice is allowed and gives it two indices, 0 and 1. The lookup
    // further down returns the first match, 0.
    EXPECT_EQ(dev.add_sensor(rig.sensor), 1);
    EXPECT_EQ(dev.get_sensors_count(), 2u);
    EXPECT_EQ(&dev.get_sensor(1), rig.sensor.get());
    try {
        dev.get_sensor(2);
        FAIL();
    } catch (const invalid_value_exception& e) {
        EXPECT_STREQ(e.what(), "invalid subdevice value");
    }
    EXPECT_EQ(dev.find_sensor_idx(*rig.sensor), 0u);
    uvc_rig other({mode(640, 480, 30, make_fourcc("YUY2"))});
    // A sensor from another rig is not found although it was built with the same mode, so an equal
    // configuration does not count as a match.
    EXPECT_THROW(dev.find_sensor_idx(*other.sensor), std::runtime_error);
    try {
        dev.hardware_reset();
        FAIL();
    } catch (const not_implemented_exception& e) {
        EXPECT_STREQ(e.what(), "hardware_reset is not implemented for this device!");
    }
    EXPECT_TRUE(dev.is_valid());
}

TEST(DeviceBase, TheFirstStreamOfAGroupIsItsPin) {
    grouped_device dev;
    auto depth = std::make_shared<stream>(OX2_STREAM_DEPTH, 0);
    auto infrared = std::make_shared<stream>(OX2_STREAM_INFRARED, 1);
    auto alone = std::make_shared<stream>(OX2_STREAM_COLOR, 0);
    dev.register_stream_to_extrinsic_group(*depth, 0);
    dev.register_stream_to_extrinsic_group(*infrared, 0);
    // Group numbers are chosen by the caller and may leave gaps: 0 and 2 are used here and 1 is
    // not.
    dev.register_stream_to_extrinsic_group(*alone, 2);
    // Sharing a group does not relate two streams by itself. This link in the graph gives the
    // lookup for infrared a path from its pin, depth.
    environment::get_instance().get_extrinsics_graph().register_same_extrinsics(*depth, *infrared);

    const auto to_depth = dev.get_extrinsics(*depth);
    EXPECT_EQ(to_depth.first, 0u);
    EXPECT_EQ(to_depth.second.rotation[0], 1.f);  // identity from the pin to itself
    EXPECT_EQ(dev.get_extrinsics(*infrared).first, 0u);
    EXPECT_EQ(dev.get_extrinsics(*alone).first, 2u);
    auto unregistered = std::make_shared<stream>(OX2_STREAM_FISHEYE, 0);
    EXPECT_THROW(dev.get_extrinsics(*unregistered), std::out_of_range);
}
