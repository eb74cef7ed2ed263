// A maker camera unplugged under the library, on the USB bench with the real libusb: every call
// that needs the camera says it is gone, whichever channel carries it (the vendor bulk interface
// or the extension unit), and so do the answers the device kept from before once it knows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api_camera_on_bench.h"
#include "support/stream_profile_lookup.h"

namespace {

using namespace ox2_usb_test;
using namespace ox2_cameras;

struct gone_call {
    const char* name;
    std::function<void(api_camera&)> run;
    const char* message = nullptr;  // null: what the camera's firmware channel says
};

const ox2_stream_profile* any_depth_profile(const api_camera& c) {
    return ox2_test::find_profile_where(c.depth->profiles,
                                        [](const ox2_test::profile_facts& f) { return f.stream == OX2_STREAM_DEPTH; });
}

// What every maker camera does over its firmware channel.
std::vector<gone_call> firmware_calls() {
    return {
            {"raw command",
             [](api_camera& c) {
                 auto packet = usbsim::build_fw_packet(0x10);
                 ox2_delete_raw_data(ox2_send_and_receive_raw_data(c.dev, packet.data(),
                                                                   static_cast<unsigned>(packet.size()), &c.e));
             }},
            {"first intrinsics read",
             [](api_camera& c) {
                 ox2_intrinsics intrinsics{};
                 ox2_get_video_stream_intrinsics(any_depth_profile(c), &intrinsics, &c.e);
             }},
            {"depth units", [](api_camera& c) { ox2_get_option(c.depth->options(), OX2_OPTION_DEPTH_UNITS, &c.e); }},
            {"hardware reset", [](api_camera& c) { ox2_hardware_reset(c.dev, &c.e); }},
            {"open", [](api_camera& c) { ox2_open(c.depth->depth, any_depth_profile(c), &c.e); }},
    };
}

// The coded-light camera's open asks the streaming interface first.
std::vector<gone_call> coded_light_calls() {
    auto calls = firmware_calls();
    calls.back().message = "Could not get stream format. The camera is disconnected.";
    return calls;
}

// What a stereo camera adds: its advanced mode, where the switch state and the visual preset are
// answered from what the device keeps; those come last, after the camera was found gone.
std::vector<gone_call> stereo_calls() {
    auto calls = firmware_calls();
    const std::vector<gone_call> advanced = {
            {"advanced-mode group",
             [](api_camera& c) {
                 STRsm rsm{};
                 ox2_get_rsm(c.dev, &rsm, 0, &c.e);
             }},
            {"JSON save", [](api_camera& c) { ox2_delete_raw_data(ox2_serialize_json(c.dev, &c.e)); }},
            {"JSON load",
             [](api_camera& c) {
                 const std::string text = R"({"param-lambdaad": "800"})";
                 ox2_load_json(c.dev, text.data(), static_cast<unsigned>(text.size()), &c.e);
             }},
            {"region of interest", [](api_camera& c) { ox2_set_region_of_interest(c.depth->depth, 0, 0, 10, 10, &c.e); }},
            {"advanced-mode switch", [](api_camera& c) { ox2_toggle_advanced_mode(c.dev, 0, &c.e); }},
            {"advanced-mode state",
             [](api_camera& c) {
                 int enabled = 0;
                 ox2_is_enabled(c.dev, &enabled, &c.e);
             }},
            {"visual preset while idle",
             [](api_camera& c) {
                 ox2_set_option(c.depth->options(), OX2_OPTION_VISUAL_PRESET, OX2_OX700_VISUAL_PRESET_HAND, &c.e);
             }},
    };
    calls.insert(calls.end(), advanced.begin(), advanced.end());
    return calls;
}

TEST(GoneCameraOnUsb, EveryCallOnAnUnpluggedCameraReportsItDisconnected) {
    struct row {
        const char* camera;
        uint16_t pid;
        std::function<void(usbsim::camera_desc&)> layout;
        std::vector<gone_call> calls;
        const char* channel_message;
    };
    const char* bulk_gone = "libusb_open(...) returned LIBUSB_ERROR_NO_DEVICE";
    const row rows[] = {
            {"stereo over bulk", 0x0AD2, {}, stereo_calls(), bulk_gone},
            {"stereo over the extension unit", 0x0AD2, without_vendor_interface, stereo_calls(),
             "uvc_set_ctrl(...) failed: the camera is disconnected"},
            {"coded-light over bulk", coded_light_pid, {}, coded_light_calls(), bulk_gone},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.camera);
        api_camera c(r.pid, [](camera_model& m) { m.set_advanced_mode(true); }, r.layout);
        ASSERT_NE(c.dev, nullptr) << c.error().message;
        if (r.pid != coded_light_pid) {
            int enabled = 0;
            ox2_is_enabled(c.dev, &enabled, &c.e);  // asked once, then kept
            ASSERT_EQ(enabled, 1) << c.error().message;
        }
        c.mounted->unplug();
        for (const auto& call : r.calls) {
            SCOPED_TRACE(call.name);
            call.run(c);
            const auto failure = c.error();
            EXPECT_EQ(failure.type, OX2_EXCEPTION_TYPE_CAMERA_DISCONNECTED);
            EXPECT_EQ(failure.message, call.message ? call.message : r.channel_message);
        }
    }
}

}  // namespace
