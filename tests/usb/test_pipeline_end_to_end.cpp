// The pipeline through the exported functions over the live backend and the real libusb: a plain
// webcam by stream request, and the maker's stereo camera with colour lost and found again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "context.h"
#include "handles.h"
#include "liborvix2/ox2.h"
#include "support/usbsim_webcam.h"
#include "usb-mount.h"
#include "usb/quick_watch_context.h"
#include "usbsim/usbsim.h"

namespace {

struct error_slot {
    ~error_slot() { clear(); }
    ox2_error** operator&() {
        clear();
        return &e;
    }
    void clear() {
        ox2_free_error(e);
        e = nullptr;
    }
    std::string text() const { return e ? ox2_get_error_message(e) : ""; }
    ox2_error* e = nullptr;
};

// A pipeline over a context that notices an unplugged camera at once.
struct pipeline_bus {
    pipeline_bus() : ctx(ox2_usb_test::quick_watch_context()) { pipe = ox2_create_pipeline(ctx, &err); }
    ~pipeline_bus() {
        if (profile) ox2_delete_pipeline_profile(profile);
        ox2_delete_pipeline(pipe);
        ox2_delete_context(ctx);
    }
    // (stream kind, frame number) of each frame of the next set; empty when none came.
    std::vector<std::pair<int, unsigned long long>> next_set(unsigned int timeout_ms) {
        std::vector<std::pair<int, unsigned long long>> parts;
        ox2_frame* set = ox2_pipeline_wait_for_frames(pipe, timeout_ms, &err);
        if (!set) return parts;
        for (int i = 0; i < ox2_embedded_frames_count(set, nullptr); ++i) {
            ox2_frame* f = ox2_extract_frame(set, i, nullptr);
            ox2_stream stream;
            ox2_format format;
            int index, uid, fps;
            ox2_get_stream_profile_data(ox2_get_frame_stream_profile(f, nullptr), &stream, &format, &index, &uid, &fps,
                                        nullptr);
            parts.emplace_back(stream, ox2_get_frame_number(f, nullptr));
            ox2_release_frame(f);
        }
        ox2_release_frame(set);
        return parts;
    }
    // The library's device behind the running profile.
    std::shared_ptr<liborvix::device_interface> active_device() {
        ox2_pipeline_profile* active = ox2_pipeline_get_active_profile(pipe, nullptr);
        if (!active) return nullptr;
        ox2_device* dev = ox2_pipeline_profile_get_device(active, nullptr);
        auto device = dev->device;
        ox2_delete_device(dev);
        ox2_delete_pipeline_profile(active);
        return device;
    }

    usbsim::testbed bench;
    error_slot err;
    ox2_context* ctx = nullptr;
    ox2_pipeline* pipe = nullptr;
    ox2_pipeline_profile* profile = nullptr;
};

TEST(PipelineEndToEnd, AWebcamStreamsByRequestOnly) {
    pipeline_bus bus;
    auto cam = ox2_test::add_webcam(bus.bench);
    cam->stream_at(0).set_frame_clock(true);

    // The hub never hands out a plain camera: the default configuration finds none.
    ox2_config* defaults = ox2_create_config(nullptr);
    EXPECT_EQ(ox2_config_resolve(defaults, bus.pipe, &bus.err), nullptr);
    EXPECT_EQ(bus.err.text(), "No device connected");
    ox2_delete_config(defaults);

    ox2_config* config = ox2_create_config(nullptr);
    ox2_config_enable_stream(config, OX2_STREAM_COLOR, -1, 640, 480, OX2_FORMAT_YUYV, 30, &bus.err);
    bus.profile = ox2_pipeline_start_with_config(bus.pipe, config, &bus.err);
    ASSERT_NE(bus.profile, nullptr) << bus.err.text();
    unsigned long long last = 0;
    for (int n = 0; n < 30; ++n) {
        const auto parts = bus.next_set(5000);
        ASSERT_EQ(parts.size(), 1u) << n << ": " << bus.err.text();
        EXPECT_EQ(parts[0].first, OX2_STREAM_COLOR);
        EXPECT_GT(parts[0].second, last) << n;
        last = parts[0].second;
    }
    ox2_pipeline_stop(bus.pipe, &bus.err);
    EXPECT_EQ(bus.err.e, nullptr) << bus.err.text();
    ox2_delete_config(config);
}

// The stereo camera with colour on the bus, its depth and colour frames clocked.
std::shared_ptr<ox2_cameras::usb_mount> plug_stereo_camera(usbsim::testbed& bench) {
    auto mounted = ox2_cameras::mount(bench, std::make_shared<ox2_cameras::camera_model>(0x0B07));
    mounted->set_frame_clock(0, true);
    mounted->set_frame_clock(3, true);
    return mounted;
}

TEST(PipelineEndToEnd, AStereoCameraPluggedBackDuringAWaitStreamsAgain) {
    pipeline_bus bus;
    auto mounted = plug_stereo_camera(bus.bench);
    bus.profile = ox2_pipeline_start(bus.pipe, &bus.err);
    ASSERT_NE(bus.profile, nullptr) << bus.err.text();
    for (int n = 0; n < 3; ++n) ASSERT_EQ(bus.next_set(5000).size(), 2u) << bus.err.text();
    const auto lost = bus.active_device();

    // Unplugged, and back while the application waits for frames.
    std::shared_ptr<ox2_cameras::usb_mount> replugged;
    std::atomic<bool> back{false};
    std::thread cable([&] {
        mounted->unplug();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the watcher sees it gone
        replugged = plug_stereo_camera(bus.bench);
        back = true;
    });
    std::vector<std::pair<int, unsigned long long>> parts;
    std::string failure;
    for (int n = 0; n < 40 && failure.empty(); ++n) {
        parts = bus.next_set(1000);
        if (parts.empty() && bus.err.text().find("Device disconnected") != std::string::npos) failure = bus.err.text();
        if (!parts.empty() && back) break;  // the lost camera's frames stopped 300 ms before
    }
    cable.join();
    EXPECT_EQ(failure, "");
    ASSERT_EQ(parts.size(), 2u) << bus.err.text();
    EXPECT_NE(bus.active_device(), lost);
    for (int n = 0; n < 5; ++n) EXPECT_EQ(bus.next_set(5000).size(), 2u) << bus.err.text();
    ox2_pipeline_stop(bus.pipe, &bus.err);
    EXPECT_EQ(bus.err.e, nullptr) << bus.err.text();
}

// Each time the pipeline finds the replugged camera again it leaves the lost one behind whole:
// the lost devices go, and the context holds as many listeners after the third replug as after
// the first (the hub's, the first device's, which the application's profile keeps, and the
// streaming device's own).
TEST(PipelineEndToEnd, AStereoCameraRepluggedThreeTimesLeavesNoDeviceBehind) {
    pipeline_bus bus;
    auto mounted = plug_stereo_camera(bus.bench);
    bus.profile = ox2_pipeline_start(bus.pipe, &bus.err);
    ASSERT_NE(bus.profile, nullptr) << bus.err.text();
    ASSERT_EQ(bus.next_set(5000).size(), 2u) << bus.err.text();
    // Watched, not held: a weak pointer keeps its device's control block, so no later device can
    // take its place in the comparison.
    std::vector<std::weak_ptr<liborvix::device_interface>> lost;
    std::vector<size_t> listeners;
    for (int plug = 0; plug < 3; ++plug) {
        lost.push_back(bus.active_device());
        mounted->unplug();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the watcher sees it gone
        mounted = plug_stereo_camera(bus.bench);
        // Sets the lost camera queued before the unplug may come first.
        bool from_the_new_one = false;
        for (int n = 0; n < 40 && !from_the_new_one; ++n) {
            const bool set = bus.next_set(1000).size() == 2;
            const auto active = bus.active_device();
            from_the_new_one = set && active && (active.owner_before(lost.back()) || lost.back().owner_before(active));
        }
        ASSERT_TRUE(from_the_new_one) << plug << ": " << bus.err.text();
        listeners.push_back(bus.ctx->ctx->internal_device_callback_count());
    }
    // The first device the application's profile keeps.
    for (size_t i = 1; i < lost.size(); ++i) EXPECT_TRUE(lost[i].expired()) << i;
    EXPECT_EQ(listeners, std::vector<size_t>(3, listeners.front()));
    ox2_pipeline_stop(bus.pipe, &bus.err);
    EXPECT_EQ(bus.err.e, nullptr) << bus.err.text();
}

}  // namespace
