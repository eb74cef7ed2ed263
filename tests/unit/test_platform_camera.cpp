// The generic UVC camera built from its description over two simulated pins.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "context-test-support.h"
#include "environment.h"
#include "exceptions.h"
#include "core/video.h"
#include "platform-camera.h"

using namespace ox2_test;

namespace {

constexpr uint32_t yuy2 = 0x59555932;
constexpr uint32_t yuyv = 0x59555956;
constexpr uint32_t mjpg = 0x4D4A5047;

// Both records carry the id 2-3 and differ in their fourth argument and device path, so they are
// expected to form one camera. The pins share no mode: a width of 640 can come from pin 0 only,
// and 1280 from pin 1 only, which lets a test tell which pin was used.
struct camera_rig : context_rig {
    lp::uvc_device_info video = uvc_record("2-3", 0x1234, 0x0A2, 0, "/dev/bus/usb/002/003");
    lp::uvc_device_info second = uvc_record("2-3", 0x1234, 0x0A2, 2, "/dev/bus/usb/002/004");
    std::shared_ptr<fake_uvc_device> pin0 = std::make_shared<fake_uvc_device>(
            std::vector<lp::stream_profile>{{640, 480, 30, yuyv}, {640, 480, 30, mjpg}});
    std::shared_ptr<fake_uvc_device> pin1 =
            std::make_shared<fake_uvc_device>(std::vector<lp::stream_profile>{{1280, 720, 15, yuy2}});

    // The rig keeps its own pointers to the pins it attaches, so a test can script them before the
    // camera exists and read their journals and committed modes afterwards.
    camera_rig() {
        backend->set_uvc_devices({video, second});
        backend->attach(video, pin0);
        backend->attach(second, pin1);
    }
    // The size check does not end the test when it fails, so at(0) is used: with no camera found
    // it throws instead of reading past the end.
    std::shared_ptr<liborvix::device_interface> create() {
        auto devices = ctx->query_devices();
        EXPECT_EQ(devices.size(), 1u);
        return devices.at(0)->create_device();
    }
};

}  // namespace

TEST(PlatformCamera, CameraInformationComesFromTheFirstRecord) {
    camera_rig rig;
    auto camera = rig.create();
    EXPECT_EQ(camera->get_info(OX2_CAMERA_INFO_NAME), "Platform Camera");
    // The serial number is the id that both records share, while the port below is the path of the
    // first record, ending in 003 and not 004.
    EXPECT_EQ(camera->get_info(OX2_CAMERA_INFO_SERIAL_NUMBER), "2-3");
    EXPECT_EQ(camera->get_info(OX2_CAMERA_INFO_PHYSICAL_PORT), "/dev/bus/usb/002/003");
    EXPECT_EQ(camera->get_info(OX2_CAMERA_INFO_PRODUCT_ID), "00A2");
    ASSERT_EQ(camera->get_sensors_count(), 1u);
    EXPECT_EQ(camera->get_sensor(0).get_info(OX2_CAMERA_INFO_NAME), "RGB Camera");
    // The information comes from the first record, yet the device data must keep both.
    EXPECT_EQ(camera->get_device_data().uvc_devices.size(), 2u);
}

TEST(PlatformCamera, ProductIdIsFourUpperCaseHexDigits) {
    const std::pair<uint16_t, const char*> cases[] = {{0xB07, "0B07"}, {0xABCD, "ABCD"}, {0x1, "0001"}};
    for (const auto& c : cases) {
        // A rig for each case keeps the cameras apart, so at(0) is the one with this product id.
        // 0xB07 has three digits and gains a leading zero.
        context_rig rig;
        rig.backend->set_uvc_devices({uvc_record("1-1", 0x1234, c.first)});
        auto camera = rig.ctx->query_devices().at(0)->create_device();
        EXPECT_EQ(camera->get_info(OX2_CAMERA_INFO_PRODUCT_ID), c.second);
    }
}

TEST(PlatformCamera, OptionsAreRegisteredOnlyWhenTheirRangeAndValueAreSensibleAndGainIsNeverAsked) {
    camera_rig rig;
    // Controls are scripted before create(), so the camera meets them whenever it first asks.
    // Brightness is the plain good case: 128 lies within 0 to 255 and the step is 1.
    rig.pin0->set_pu_control(OX2_OPTION_BRIGHTNESS, 128, lp::control_range(0, 255, 1, 128));
    rig.pin0->set_pu_control(OX2_OPTION_CONTRAST, 5, lp::control_range(5, 5, 1, 5));            // empty range
    rig.pin0->set_pu_control(OX2_OPTION_HUE, 900, lp::control_range(-180, 180, 1, 0));          // value outside
    rig.pin0->set_pu_control(OX2_OPTION_SATURATION, 64, lp::control_range(0, 100, 0, 64));      // no step
    // Gain has a sensible range and value, so its absence below cannot come from the range check.
    rig.pin0->set_pu_control(OX2_OPTION_GAIN, 16, lp::control_range(0, 128, 1, 16));
    rig.pin0->set_pu_control(OX2_OPTION_ENABLE_AUTO_EXPOSURE, 1, lp::control_range(0, 1, 1, 1));
    rig.pin1->set_pu_control(OX2_OPTION_SHARPNESS, 3, lp::control_range(0, 7, 1, 3));           // not pin 0

    auto camera = rig.create();
    auto& sensor = camera->get_sensor(0);
    EXPECT_TRUE(sensor.supports_option(OX2_OPTION_BRIGHTNESS));
    EXPECT_TRUE(sensor.supports_option(OX2_OPTION_ENABLE_AUTO_EXPOSURE));
    EXPECT_FALSE(sensor.supports_option(OX2_OPTION_CONTRAST));
    EXPECT_FALSE(sensor.supports_option(OX2_OPTION_HUE));
    EXPECT_FALSE(sensor.supports_option(OX2_OPTION_SATURATION));
    EXPECT_FALSE(sensor.supports_option(OX2_OPTION_GAIN));
    EXPECT_FALSE(sensor.supports_option(OX2_OPTION_SHARPNESS));
    const auto gain = std::to_string(OX2_OPTION_GAIN);
    // The journal holds each call as text with the option's number. Comparing whole entries keeps
    // another option whose number merely starts with the same digits from matching.
    for (const auto& entry : rig.pin0->journal()) {
        EXPECT_NE(entry, "get_pu_range " + gain);
        EXPECT_NE(entry, "get_pu " + gain);
    }
    EXPECT_TRUE(rig.pin1->journal({"get_pu", "set_pu"}).empty());
    EXPECT_TRUE(rig.pin0->contract_violations().empty());
}

TEST(PlatformCamera, EveryProfileIsOneColourStreamOfBothPins) {
    camera_rig rig;
    auto camera = rig.create();
    const auto profiles = camera->get_sensor(0).get_stream_profiles();
    // The YUYV mode of pin 0 and the YUY2 mode of pin 1 in every format they unpack to; MJPG has
    // no format record.
    std::set<uint32_t> widths;
    for (const auto& profile : profiles) {
        EXPECT_EQ(profile->get_stream_type(), OX2_STREAM_COLOR);
        // One shared id is what makes these profiles a single stream, although they come from two
        // pins. An empty list would skip this loop and then fail at the widths.
        EXPECT_EQ(profile->get_unique_id(), profiles[0]->get_unique_id());
        widths.insert(dynamic_cast<liborvix::video_stream_profile_interface&>(*profile).get_width());
    }
    EXPECT_EQ(widths, (std::set<uint32_t>{640, 1280}));
    // Guards the indexing of the first two profiles below.
    ASSERT_GE(profiles.size(), 2u);
    auto& graph = liborvix::environment::get_instance().get_extrinsics_graph();
    // Starts as all zeros, so the 1 expected in the rotation must have been written by the graph;
    // the zero translation alone would prove nothing.
    ox2_extrinsics between{};
    ASSERT_TRUE(graph.try_fetch_extrinsics(*profiles[0], *profiles[1], &between));
    EXPECT_EQ(between.rotation[0], 1.f);
    EXPECT_EQ(between.translation[0], 0.f);
}

TEST(PlatformCamera, StreamsThroughThePinThatOffersTheProfile) {
    camera_rig rig;
    auto camera = rig.create();
    auto& sensor = camera->get_sensor(0);
    const auto profiles = sensor.get_stream_profiles();
    // Width 1280 selects a profile of pin 1. Several may match, one for each unpacked format, and
    // the first will do because they come from the same pin mode.
    auto hd = std::find_if(profiles.begin(), profiles.end(), [](const auto& p) {
        return dynamic_cast<liborvix::video_stream_profile_interface&>(*p).get_width() == 1280;
    });
    ASSERT_NE(hd, profiles.end());
    sensor.open({*hd});
    // The pin is given its own raw mode in yuy2, whatever output format the chosen profile has,
    // and pin 0 must stay untouched.
    EXPECT_EQ(rig.pin1->committed(), (std::vector<lp::stream_profile>{{1280, 720, 15, yuy2}}));
    EXPECT_TRUE(rig.pin0->committed().empty());
    sensor.close();
    // Closing gives up the committed mode, so the pin ends as it began.
    EXPECT_TRUE(rig.pin1->committed().empty());
}

TEST(PlatformCamera, IntrinsicsAreZeroAndACameraWithoutRecordsIsRefused) {
    camera_rig rig;
    auto camera = std::dynamic_pointer_cast<liborvix::platform_camera>(rig.create());
    ASSERT_TRUE(camera);
    // The request names 640 by 480, yet the width comes back as 0: the requested size is not
    // copied into the result.
    const auto intrinsics = camera->get_intrinsics(0, {OX2_STREAM_COLOR, 0, 640, 480, 30, OX2_FORMAT_YUYV});
    EXPECT_EQ(intrinsics.width, 0);
    EXPECT_EQ(intrinsics.fx, 0.f);
    EXPECT_EQ(intrinsics.coeffs[4], 0.f);

    // The first empty list holds the UVC records. Without one there is nothing to take the name,
    // port or product id from, so construction throws.
    EXPECT_THROW(liborvix::platform_camera(rig.ctx, {}, {}, false), liborvix::invalid_value_exception);
}

// The description and the device carry the camera's real UVC records, so of two generic cameras
// the one unplugged is reported and its device turns invalid while the other's stays valid.
TEST(PlatformCamera, UnpluggingOneOfTwoGenericCamerasReportsItAndInvalidatesItsDevice) {
    context_rig rig;
    // The two cameras differ only in their ids, 1-1 and 1-2, so nothing but the record itself can
    // tell them apart.
    const auto first = uvc_record("1-1", 0x1234, 0x0001), second = uvc_record("1-2", 0x1234, 0x0001);
    rig.backend->set_uvc_devices({first, second});
    auto user = recording_callback::make();
    rig.ctx->set_devices_changed_callback(user);
    const auto devices = rig.ctx->query_devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_FALSE(*devices[0] == *devices[1]);
    // Both devices are created before the bus changes, since the test is about devices already in
    // use. It counts on descriptions following the order of the records: index 0 is 1-1 and index
    // 1 is 1-2.
    auto kept = devices[0]->create_device(true);
    auto unplugged = devices[1]->create_device(true);

    // The new bus list holds the first camera alone, so the second counts as unplugged.
    rig.change_bus({first});

    const auto calls = user->calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].removed.size(), 1u);
    // The removed group must carry the full record of the second camera, which is how a user can
    // match the report to a device.
    EXPECT_EQ(calls[0].removed[0].uvc_devices, std::vector<lp::uvc_device_info>{second});
    EXPECT_TRUE(kept->is_valid());
    EXPECT_FALSE(unplugged->is_valid());
}
