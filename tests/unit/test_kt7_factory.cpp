// The stereo pick step and product factory over simulated buses: which cameras are listed, what
// they claim, and which model class each product id builds, with its matcher tree.
#include <gtest/gtest.h>

#include <stdexcept>

#include "composite-matcher.h"
#include "exceptions.h"
#include "frame-number-matcher.h"
#include "kt7/kt7-models.h"
#include "products.h"
#include "timestamp-matcher.h"
#include "unit/kt7-device-rig.h"
#include "unit/kt7-sim-rig.h"
#include "unit/log-capture.h"

using namespace liborvix;
using namespace ox2_test::kt7;

namespace {

// Warnings are counted by this text, so it has to follow the library's wording.
const char* const empty_group = "KT7 group_devices is empty.";

// Each listed camera must hold at least one video record, whose product id stands for the whole
// camera.
std::vector<uint16_t> pids_of(const std::vector<std::shared_ptr<device_info>>& found) {
    std::vector<uint16_t> result;
    for (const auto& info : found) result.push_back(info->get_device_data().uvc_devices.front().pid);
    return result;
}

// The cast to a reference throws for an info of another class, so a wrong type fails the test
// instead of giving an empty list. The records are returned by value and do not depend on the
// info.
std::vector<platform::usb_device_info> usb_of(const std::shared_ptr<device_info>& info) {
    return dynamic_cast<const kt7_info&>(*info).get_device_data().usb_devices;
}

}  // namespace

TEST(Kt7PickStep, ListsEveryStereoProductInUniqueIdOrderAndClaimsItsInterfaces) {
    sim_bus bus;
    const auto pids = ox2_cameras::stereo_pids();
    // The fixed count makes an added product show up here. It also keeps the one-letter ids in
    // range: fourteen cameras run from "cam-z" down to "cam-m".
    ASSERT_EQ(pids.size(), 14u);
    // Unique ids in the reverse order of the product ids: the listing follows the ids.
    for (size_t i = 0; i < pids.size(); ++i) bus.add(pids[i], "cam-" + std::string(1, static_cast<char>('z' - i)));
    auto group = bus.group();
    // Sizes are noted before the pick, because the pick removes what it claims from the group
    // passed to it.
    const auto hids_before = group.hid_devices.size();
    const auto usb_before = group.usb_devices.size();

    const auto found = bus.pick(group);
    auto expected = pids;
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(pids_of(found), expected);
    // All video records are claimed, while the HID records stay in the group even though some
    // products need them to be listed.
    EXPECT_TRUE(group.uvc_devices.empty());
    EXPECT_EQ(group.hid_devices.size(), hids_before);
    // The USB records that left the group must equal those held by the infos, so none is lost or
    // claimed twice.
    size_t taken = 0;
    for (const auto& info : found) taken += usb_of(info).size();
    EXPECT_EQ(group.usb_devices.size(), usb_before - taken);
    for (const auto& info : found) {
        const auto pid = info->get_device_data().uvc_devices.front().pid;
        // A camera takes one USB record if its product entry names a command interface, and none
        // otherwise.
        const bool has_command_mi = ox2_cameras::product_of(pid).command_mi.has_value();
        EXPECT_EQ(usb_of(info).size(), has_command_mi ? 1u : 0u) << std::hex << pid;
    }
}

TEST(Kt7PickStep, CamerasThatLackTheirInterfaces) {
    struct row {
        const char* what;
        uint16_t pid;
        std::function<void(ox2_cameras::platform_records&)> edit;
        bool listed;
        size_t warnings;
        size_t usb_listed;
    };
    auto drop_mi = [](uint16_t mi) {
        // The number is captured by value because the returned function runs long after drop_mi
        // has ended. The inner lambda may use a reference, as it is finished within the erase.
        return [mi](ox2_cameras::platform_records& r) {
            r.uvc.erase(std::remove_if(r.uvc.begin(), r.uvc.end(), [&](const auto& u) { return u.info.mi == mi; }),
                        r.uvc.end());
        };
    };
    auto drop_hid = [](ox2_cameras::platform_records& r) { r.hid.clear(); };
    auto drop_usb = [](ox2_cameras::platform_records& r) { r.usb.clear(); };
    // The stray record shares the camera's vendor, product and unique id, so it is the product's
    // own rule that must keep it from being claimed.
    auto add_usb = [](ox2_cameras::platform_records& r) {
        platform::usb_device_info usb;
        usb.id = "stray";
        usb.vid = 0x2E4B;
        usb.pid = r.uvc.front().info.pid;
        usb.mi = 3;
        usb.unique_id = r.uvc.front().info.unique_id;
        r.usb.push_back(usb);
    };
    // Three outcomes are told apart: missing HID drops the camera silently, a missing video
    // interface drops it with one warning, and a missing command interface still lists it, without
    // USB records.
    const std::vector<row> rows = {
            {"0x0AD5 without HID", 0x0AD5, drop_hid, false, 0, 0},
            {"0x0AFE without HID", 0x0AFE, drop_hid, false, 0, 0},
            {"0x0AD3 without interface 3", 0x0AD3, drop_mi(3), false, 1, 0},
            {"0x0B07 without interface 3", 0x0B07, drop_mi(3), false, 1, 0},
            {"0x0AD3 without interface 0", 0x0AD3, drop_mi(0), false, 1, 0},
            {"0x0AD2 without command interface", 0x0AD2, drop_usb, true, 0, 0},
            {"0x0B00 with a USB record", 0x0B00, add_usb, true, 0, 0},
            {"0x0B01 with a USB record", 0x0B01, add_usb, true, 0, 0},
    };
    for (const auto& r : rows) {
        // A fresh capture and bus for each row keep the warning count from adding up across rows.
        ox2_test::log_capture log;
        sim_bus bus;
        bus.add(r.pid, "cam", r.edit);
        auto group = bus.group();
        // This copy is the reference for what the pick leaves behind; a rejected camera's video
        // records must still be in the group.
        const auto before = group;
        const auto found = bus.pick(group);
        EXPECT_EQ(found.size(), r.listed ? 1u : 0u) << r.what;
        EXPECT_EQ(log.count("WARNING", empty_group), r.warnings) << r.what;
        if (found.empty()) {
            EXPECT_EQ(group.uvc_devices, before.uvc_devices) << r.what;
        } else {
            EXPECT_TRUE(group.uvc_devices.empty()) << r.what;
            EXPECT_EQ(usb_of(found.front()).size(), r.usb_listed) << r.what;
        }
        EXPECT_EQ(group.usb_devices, before.usb_devices) << r.what;  // nothing taken in these rows
    }
}

TEST(Kt7Factory, EachProductBuildsItsModel) {
    struct row {
        uint16_t pid;
        std::function<bool(device_interface&)> is_model;
    };
    // The pointer argument carries nothing but a type. It is null and is not dereferenced; the
    // model is taken from its declared type, and the returned check casts the real device to it. A
    // class derived from that model would pass too.
    auto is = [](auto* tag) {
        using model = std::remove_pointer_t<decltype(tag)>;
        return [](device_interface& d) { return dynamic_cast<model*>(&d) != nullptr; };
    };
    const std::vector<row> rows = {
            {0x0AD1, is(static_cast<ox700_device*>(nullptr))}, {0x0B0C, is(static_cast<ox702_device*>(nullptr))},
            {0x0AD2, is(static_cast<ox711_device*>(nullptr))}, {0x0AD6, is(static_cast<ox711_device*>(nullptr))},
            {0x0B03, is(static_cast<ox711_device*>(nullptr))}, {0x0AF6, is(static_cast<ox722_device*>(nullptr))},
            {0x0AD4, is(static_cast<ox733_device*>(nullptr))},
    };
    for (const auto& r : rows) {
        sim_bus bus;
        bus.add(r.pid, "cam");
        auto dev = bus.create();
        EXPECT_TRUE(r.is_model(*dev)) << std::hex << r.pid;
        // Advanced mode and debug access are expected on the device object itself, whichever model
        // was built.
        EXPECT_NE(dynamic_cast<kt7_advanced_mode_interface*>(dev.get()), nullptr);
        EXPECT_NE(dynamic_cast<debug_interface*>(dev.get()), nullptr);
        EXPECT_EQ(dev->get_sensors_count(), 1u);
    }
}

TEST(Kt7Factory, ProductsWithoutModelFailWithAPlainError) {
    for (uint16_t pid : {0x0AFF, 0x0B00}) {
        sim_bus bus;
        bus.add(pid, "cam");
        auto g = bus.group();
        auto found = bus.pick(g);
        // These products are still listed by the pick step; the error comes when the device is
        // created.
        ASSERT_EQ(found.size(), 1u);
        // Handlers are tried in order, so the library's exception type stands first. Placed after
        // std::runtime_error it could be caught there if it derives from it, and the distinction
        // would be lost.
        try {
            found.front()->create_device();
            ADD_FAILURE() << "no exception";
        } catch (const liborvix_exception&) {
            ADD_FAILURE() << "a library exception; the unsupported model is a plain error";
        } catch (const std::runtime_error& e) {
            char expected[64];
            // The id is printed in lower-case hex with four digits, so 0x0AFF appears as 0x0aff.
            std::snprintf(expected, sizeof(expected), "Unsupported OX700 model! 0x%04x", pid);
            EXPECT_STREQ(e.what(), expected);
        }
    }
}

TEST(Kt7Factory, DepthAndInfraredMatchByNumberOnlyWithTheFrameCounter) {
    for (bool with_metadata : {true, false}) {
        sim_bus bus;
        auto model = bus.add(0x0AD2, "cam");
        // Metadata is switched off on the simulated model before the device is created, so both
        // passes run the same steps and differ only in what the frame carries.
        if (!with_metadata) {
            ox2_cameras::metadata_override none;
            none.none = true;
            model->set_metadata_override(none);
        }
        auto dev = bus.create();
        auto& depth = depth_sensor_of(*dev);
        std::shared_ptr<stream_profile_interface> z;
        for (const auto& p : depth.get_stream_profiles())
            if (p->get_format() == OX2_FORMAT_Z16 && p->is_default()) z = p;
        ASSERT_TRUE(z);
        ox2_test::frame_catcher frames;
        depth.open({z});
        depth.start(frames.callback());
        auto video = std::dynamic_pointer_cast<video_stream_profile_interface>(z);
        // The emitted mode takes its size from the chosen default profile, so it matches the
        // opened stream without naming a resolution here.
        bus.mounts.front()->emit(0, ox2_cameras::mode(video->get_width(), video->get_height(), 30, "Z16 "));
        ASSERT_EQ(frames.count(), 1u);
        frame_holder first(frames.at(0));
        // The catcher gives up its own reference in release_all, so the holder needs one of its
        // own for the same frame.
        first->acquire();
        // The matcher is chosen from the frame passed in: with a frame counter in its metadata
        // frames are paired by number, without one by timestamp.
        auto m = dev->create_matcher(first);
        if (with_metadata) {
            EXPECT_NE(std::dynamic_pointer_cast<frame_number_composite_matcher>(m), nullptr);
        } else {
            EXPECT_NE(std::dynamic_pointer_cast<timestamp_composite_matcher>(m), nullptr);
        }
        // Frames go back before the stream is stopped and closed, the same order the depth sensor
        // tests use.
        frames.release_all();
        depth.stop();
        depth.close();
    }
}
