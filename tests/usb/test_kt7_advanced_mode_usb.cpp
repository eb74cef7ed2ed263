// The advanced mode of a simulated stereo camera on the USB bench, through the exported
// functions over the live backend and the real libusb: the query, group pairs on the vendor
// bulk endpoint, a bad reply, a visual preset stored and applied at the next open, and the switch.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "api_camera_on_bench.h"
#include "handles.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "liborvix2/ox2.h"
#include "support/api_depth_sensor.h"
#include "usb-mount.h"

namespace {

using namespace ox2_cameras;
using ox2_usb_test::take;

// The first device a fresh query lists, or null.
ox2_device* first_device(ox2_context* ctx, ox2_error*& e) {
    ox2_device_list* list = ox2_query_devices(ctx, &e);
    ox2_device* dev = ox2_get_device_count(list, &e) > 0 ? ox2_create_device(list, 0, &e) : nullptr;
    ox2_delete_device_list(list);
    return dev;
}

std::vector<usbsim::fw_command> sent_since(const camera_model& model, size_t from) {
    const auto all = model.commands();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}

}  // namespace

TEST(StereoAdvancedModeOnUsb, GroupsPresetAndSwitchThroughTheExportedFunctions) {
    usbsim::testbed bench;
    auto model = std::make_shared<camera_model>(0x0AD2);
    model->set_advanced_mode(true);
    auto mounted = mount(bench, model);

    ox2_error* e = nullptr;
    ox2_context* ctx = ox2_create_context(OX2_API_VERSION, &e);
    ox2_device* dev = first_device(ctx, e);
    ASSERT_NE(dev, nullptr) << take(e).message;
    int pauses = 0;
    auto* am = dynamic_cast<liborvix::kt7_advanced_mode_base*>(dev->device.get());
    ASSERT_NE(am, nullptr);
    am->replace_pause([&](std::chrono::milliseconds) { ++pauses; });  // counted, not waited
    {
        int enabled = 7;
        ox2_is_enabled(dev, &enabled, &e);
        EXPECT_EQ(enabled, 1) << take(e).message;

        // A group pair on the wire: the write's packet whole, and the record read back.
        size_t from = model->commands().size();
        const STAEControl ae{0x01020304};
        ox2_set_ae_control(dev, &ae, &e);
        ASSERT_EQ(e, nullptr) << take(e).message;
        auto sent = sent_since(*model, from);
        ASSERT_EQ(sent.size(), 1u);
        std::vector<uint8_t> packet{0x18, 0x00, 0xAB, 0xCD, 0x2B, 0, 0, 0, 0x0A, 0, 0, 0};
        packet.resize(24, 0);
        packet.insert(packet.end(), {0x04, 0x03, 0x02, 0x01});
        EXPECT_EQ(sent[0].raw, packet);
        EXPECT_EQ(pauses, 1);
        const STRsm rsm{1, 0.5f, 0.25f, 84};
        ox2_set_rsm(dev, &rsm, &e);
        STRsm rsm_read{};
        ox2_get_rsm(dev, &rsm_read, 0, &e);
        ASSERT_EQ(e, nullptr) << take(e).message;
        EXPECT_EQ(rsm_read.usersm, 1u);
        EXPECT_EQ(rsm_read.rsmdiffthreshold, 0.5f);
        EXPECT_EQ(rsm_read.rsmremovethreshold, 84u);

        // A reply of three bytes: the error, and the caller's record as it was.
        model->inject_fault(0x2C, fault::three_bytes);
        STCensusRadius census{5, 6};
        ox2_get_census(dev, &census, 0, &e);
        const auto t = take(e);
        EXPECT_EQ(t.message, "Incomplete operation result!");
        EXPECT_EQ(t.type, OX2_EXCEPTION_TYPE_UNKNOWN);
        EXPECT_EQ(census.censusenablereg_udiameter, 5u);
        EXPECT_EQ(census.censusenablereg_vdiameter, 6u);

        // A preset chosen while idle is only stored; the next open applies the hand table.
        ox2_test::depth_sensor_handles depth(dev);
        const ox2_stream_profile* hd = depth.depth_of_width(1280);
        ASSERT_NE(hd, nullptr);
        from = model->commands().size();
        ox2_set_option(depth.options(), OX2_OPTION_VISUAL_PRESET, OX2_OX700_VISUAL_PRESET_HAND, &e);
        ASSERT_EQ(e, nullptr) << take(e).message;
        EXPECT_TRUE(sent_since(*model, from).empty());
        EXPECT_EQ(ox2_get_option(depth.options(), OX2_OPTION_VISUAL_PRESET, &e), 2.f);
        pauses = 0;
        ox2_open(depth.depth, hd, &e);
        ASSERT_EQ(e, nullptr) << take(e).message;
        sent = sent_since(*model, from);
        std::vector<int32_t> written;
        for (const auto& c : sent)
            if (c.opcode == 0x2B) written.push_back(c.params[0]);
        EXPECT_EQ(written, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        EXPECT_EQ(pauses, 12);
        STDepthControlGroup group0{};
        ox2_get_depth_control(dev, &group0, 0, &e);
        EXPECT_EQ(group0.medianthreshold, 240u);
        EXPECT_EQ(group0.secondpeakdelta, 31u);
        STRsm hand_rsm{};
        ox2_get_rsm(dev, &hand_rsm, 0, &e);
        EXPECT_EQ(hand_rsm.rsmremovethreshold, 92u);
        EXPECT_EQ(hand_rsm.rsmdiffthreshold, 3.8125f);
        ox2_close(depth.depth, &e);
        EXPECT_EQ(e, nullptr) << take(e).message;

        // Switching off: the switch, then the reset.
        from = model->commands().size();
        ox2_toggle_advanced_mode(dev, 0, &e);
        ASSERT_EQ(e, nullptr) << take(e).message;
        sent = sent_since(*model, from);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].opcode, 0x2Du);
        EXPECT_EQ(sent[0].params[0], 0);
        EXPECT_EQ(sent[1].opcode, 0x20u);
    }
    ox2_delete_device(dev);

    // The camera came back out of advanced mode: a device built anew says so.
    ox2_device* again = first_device(ctx, e);
    ASSERT_NE(again, nullptr) << take(e).message;
    int enabled = 7;
    ox2_is_enabled(again, &enabled, &e);
    EXPECT_EQ(enabled, 0) << take(e).message;
    ox2_delete_device(again);
    ox2_delete_context(ctx);
}
