// The camera's clock and frame counter as frames of the simulated stereo and coded-light cameras
// carry them over long runs and odd headers: a presentation time that wraps or steps back, and
// frames whose capture-timing block is missing. Timestamps follow the camera's time without
// jumps of a whole clock lap, and frame numbers within a stream only rise.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "frame.h"
#include "unit/maker-camera-rig.h"
#include "unit/sensor-test-support.h"

using namespace ox2_test;

namespace {

// stream_depth compares against this value to pick width and interface, and treats any other pid
// as the coded-light camera.
constexpr uint16_t stereo_pid = 0x0AD1;
constexpr uint16_t coded_light_pid = 0x0AA5;

struct clock_case {
    const char* what;
    uint16_t pid;
    std::function<void(ox2_cameras::camera_model&)> set_up;
    // What frame n (from 1) must carry.
    std::function<double(uint64_t n)> timestamp;
    // Its length is also the number of frames the test streams.
    std::vector<unsigned long long> numbers;
};

struct streamed {
    std::vector<double> timestamps;
    std::vector<unsigned long long> numbers;
    std::vector<ox2_timestamp_domain> domains;
};

// `count` frames of depth at 30 frames a second from the camera's depth interface.
streamed stream_depth(const clock_case& c, size_t count) {
    maker_camera_rig rig(c.pid);
    // Runs before the device is created, so the clock and header settings are in place from the
    // first frame.
    c.set_up(*rig.model);
    auto dev = rig.create<liborvix::device_interface>();
    auto& depth = dev->get_sensor(0);
    const uint32_t width = c.pid == stereo_pid ? 1280 : 640;
    const uint16_t mi = c.pid == stereo_pid ? 0 : 2;
    std::shared_ptr<liborvix::stream_profile_interface> profile;
    for (const auto& p : depth.get_stream_profiles()) {
        auto video = std::dynamic_pointer_cast<liborvix::video_stream_profile_interface>(p);
        if (video && p->get_format() == OX2_FORMAT_Z16 && p->get_framerate() == 30 && video->get_width() == width)
            profile = p;
    }
    // EXPECT, not ASSERT, because a fatal assertion cannot return from a function with a result.
    // The empty result then fails the size check in the test.
    EXPECT_TRUE(profile);
    streamed result;
    if (!profile) return result;
    const auto height = std::dynamic_pointer_cast<liborvix::video_stream_profile_interface>(profile)->get_height();
    const auto mode = ox2_cameras::mode(width, height, 30, "Z16 ");
    frame_catcher frames;
    depth.open({profile});
    depth.start(frames.callback());
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(rig.mounted->emit(mi, mode), 1);
    // Nothing waits here: the frames must have arrived by the time emit returns. The loop below
    // goes by the actual count, so a shortfall does not read past the end.
    EXPECT_EQ(frames.count(), count);
    for (size_t i = 0; i < frames.count(); ++i) {
        result.timestamps.push_back(frames.at(i)->get_frame_timestamp());
        result.numbers.push_back(frames.at(i)->get_frame_number());
        result.domains.push_back(frames.at(i)->get_frame_timestamp_domain());
    }
    frames.release_all();
    depth.stop();
    depth.close();
    return result;
}

// The camera's time since frame 1 at frame n, 30 frames a second: microseconds (stereo), ticks of
// 10 ns (coded-light).
uint64_t stereo_elapsed(uint64_t n) { return (n - 1) * 1000000 / 30; }
// Multiplying before dividing keeps the rounding under one tick at every n: frame 2 is at 3333333
// ticks, frame 3 at 6666666.
uint64_t coded_light_elapsed(uint64_t n) { return (n - 1) * 100000000 / 30; }

// The capture-timing block of these frames carries another id.
ox2_cameras::metadata_override without_capture_timing(std::vector<uint64_t> frames) {
    ox2_cameras::metadata_override o;
    o.block_at = 12;
    o.block_id = 0x12345678;
    o.frames = std::move(frames);
    return o;
}

const std::vector<unsigned long long> one_to_nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};

}  // namespace

TEST(CameraClocks, TimestampsAndNumbersFollowTheCameraOverWrapsGapsAndSteps) {
    // Frame 2 is 33333 µs on and still below the limit; frame 3 is 66666 µs on, so the 32-bit
    // clock has passed it and reads 16665.
    const uint32_t before_stereo_wrap = 0xFFFFFFFFu - 50000;         // wraps at frame 3
    const uint32_t before_coded_light_wrap = 0xFFFFFFFFu - 5000000;  // wraps at frame 3
    const clock_case cases[] = {
            {"stereo clock wraps", stereo_pid,
             [&](ox2_cameras::camera_model& m) { m.set_clock_start(before_stereo_wrap); },
             [&](uint64_t n) { return static_cast<double>(before_stereo_wrap + stereo_elapsed(n)) * 0.001; },
             one_to_nine},
            {"stereo clock steps back 5 ms at frame 3", stereo_pid,
             [](ox2_cameras::camera_model& m) {
                 m.set_clock_start(1000000);
                 // Frame 3 comes to 1000000 + 66666 - 5000 = 1061666 µs, or 1061.666 ms. That is
                 // still later than frame 2 at 1033.333 ms, so the clock shifts without running
                 // backwards between frames.
                 m.set_clock_step_back(3, 5000);
             },
             [](uint64_t n) {
                 return static_cast<double>(1000000 + stereo_elapsed(n) - (n >= 3 ? 5000 : 0)) * 0.001;
             },
             one_to_nine},
            {"stereo frames 5 to 7 lack the capture-timing block", stereo_pid,
             [](ox2_cameras::camera_model& m) {
                 m.set_clock_start(1000000);
                 // The expected times do not change for these frames: frame 6 is still at 1166.666
                 // ms, with no gap or repeat.
                 m.set_metadata_override(without_capture_timing({5, 6, 7}));
             },
             [](uint64_t n) { return static_cast<double>(1000000 + stereo_elapsed(n)) * 0.001; }, one_to_nine},
            {"stereo frame 1 lacks the capture-timing block", stereo_pid,
             [](ox2_cameras::camera_model& m) {
                 m.set_clock_start(1000000);
                 m.set_metadata_override(without_capture_timing({1}));
             },
             [](uint64_t n) { return static_cast<double>(1000000 + stereo_elapsed(n)) * 0.001; }, one_to_nine},
            {"coded-light clock wraps", coded_light_pid,
             [&](ox2_cameras::camera_model& m) { m.set_clock_start(before_coded_light_wrap); },
             [&](uint64_t n) {
                 // The sum is 64 bits wide, so the expected time runs on past 2^32 while the
                 // camera's counter starts again. The factor turns ticks of 10 ns into
                 // milliseconds.
                 return static_cast<double>(before_coded_light_wrap + coded_light_elapsed(n)) * 0.00001;
             },
             one_to_nine},
            {"coded-light clock steps back 10 µs at frame 3", coded_light_pid,
             [](ox2_cameras::camera_model& m) {
                 m.set_clock_start(250000);
                 m.set_clock_step_back(3, 1000);
             },
             [](uint64_t n) {
                 // The step stays in force from frame 3 on. Frame 3 is 250000 + 6666666 - 1000 =
                 // 6915666 ticks, or 69.15666 ms.
                 return static_cast<double>(250000 + coded_light_elapsed(n) - (n >= 3 ? 1000 : 0)) * 0.00001;
             },
             one_to_nine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto seen = stream_depth(c, c.numbers.size());
        // Guards the indexing below; a failure ends the whole test, so later cases do not run.
        ASSERT_EQ(seen.timestamps.size(), c.numbers.size());
        for (size_t i = 0; i < seen.timestamps.size(); ++i) {
            EXPECT_DOUBLE_EQ(seen.timestamps[i], c.timestamp(i + 1)) << "frame " << i + 1;
            // Frames without the block are held to this too: they may not fall back to another
            // clock.
            EXPECT_EQ(seen.domains[i], OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK) << "frame " << i + 1;
        }
        EXPECT_EQ(seen.numbers, c.numbers);
    }
}
