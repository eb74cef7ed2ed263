// The replaying devices and watcher over synthetic recordings.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "exception-message.h"
#include "exceptions.h"
#include "mock-recording-script.h"
#include "mock/compression.h"
#include "mock/playback-backend.h"
#include "mock/playback-devices.h"
#include "unit/thread-count.h"

namespace lp = liborvix::platform;
using lp::call_type;
using ox2_test::message_of;
using bytes = std::vector<uint8_t>;

namespace {

const lp::stream_profile vga{640, 480, 30, 0x59555956};
// Differs from `vga` in the frame rate alone, which is enough for a mismatch.
const lp::stream_profile vga15{640, 480, 15, 0x59555956};
constexpr int cam = 3;

// Frames as they arrive: the first pixel byte of each and the sizes.
struct frame_sink {
    // Guards both vectors: the device's frame thread appends to them while the test reads.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<bytes> frames;
    std::vector<size_t> metadata_sizes;

    // The callback holds a plain pointer to this sink, so the sink must live longer than the
    // device that calls it.
    lp::frame_callback callback() {
        return [this](lp::stream_profile, lp::frame_object fo, std::function<void()> done) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The pixels are copied because the buffer may be freed once `done` has run.
                frames.emplace_back(fo.pixels, fo.pixels + fo.frame_size);
                metadata_sizes.push_back(fo.metadata_size);
            }
            // The waiting test is woken after the lock is released, so it can take the mutex at
            // once. `done` comes last and hands the buffer back.
            arrived.notify_all();
            done();
        };
    }
    // Returns false after ten seconds instead of hanging when frames stop coming. Frames that
    // arrived before the call count too, as the condition is checked before the first wait.
    bool wait_for(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return frames.size() >= count; });
    }
};

// A stream of `cam` committed, turned on and started, then three frames of vga.
ox2_test::recording_script streaming_script(const std::vector<std::pair<int, bytes>>& frames) {
    // The first half of each pair is the storage kind: 0 keeps only the size, 1 the raw pixels and
    // 2 the compressed ones. `{1, 2}` is the metadata of each frame.
    ox2_test::recording_script s;
    s.add_profile_call(cam, call_type::probe_and_commit, vga);
    s.add(cam, call_type::stream_on);
    s.add(cam, call_type::start_callbacks);
    for (const auto& f : frames) {
        const auto& pixels = f.second;
        if (f.first == 2) {
            // For kind 2 the recorded size is that of the encoded bytes, not of the frame. Eight
            // bytes of 50 are two equal pixels and become one record of five bytes.
            const auto encoded = lp::compression_algorithm().encode(pixels.data(), pixels.size());
            s.add_frame(cam, vga, 2, encoded, static_cast<int>(encoded.size()), {1, 2});
        } else {
            s.add_frame(cam, vga, f.first, pixels, static_cast<int>(pixels.size()), {1, 2});
        }
    }
    // The stop and the close are recorded too, because a replayed call without a matching record
    // is a mismatch.
    s.add(cam, call_type::stop_callbacks);
    s.add_profile_call(cam, call_type::close, vga);
    return s;
}

// Follows the order of calls in `streaming_script`. The sink's callback is handed over at the
// commit, before any frame can arrive.
void start(lp::uvc_device& device, frame_sink& sink) {
    device.probe_and_commit(vga, sink.callback(), 4);
    device.stream_on([](const liborvix::notification&) {});
    device.start_callbacks();
}

}  // namespace

TEST(ReplayedUvcDevice, FramesReplayByStorageKindAndTheRunStartsOver) {
    // One frame of each storage kind. The kind 0 frame has no stored pixels and must come back as
    // six zero bytes.
    auto s = streaming_script({{1, {10, 11, 12, 13}}, {0, {0, 0, 0, 0, 0, 0}}, {2, bytes(8, 50)}});
    frame_sink sink;  // outlives the device and its frame thread
    lp::playback_uvc_device device(s.store, cam);
    start(device, sink);
    // Six frames are the run of three played twice, which shows that the replay starts over at its
    // end.
    ASSERT_TRUE(sink.wait_for(6));
    device.stop_callbacks();
    device.close(vga);
    std::lock_guard<std::mutex> lock(sink.mutex);
    const std::vector<bytes> expected = {{10, 11, 12, 13}, bytes(6, 0), bytes(8, 50)};
    // Frame 3 is compared with expected frame 0, frame 4 with 1 and frame 5 with 2.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(sink.frames[i], expected[i % 3]) << i;
    EXPECT_EQ(sink.metadata_sizes[0], 2u);
}

// The frame thread runs from stream_on and polls while start_callbacks is still ahead of it: the
// look-up of start_callbacks on the caller's thread must never make it skip the first frame.
TEST(ReplayedUvcDevice, EveryStartHandsOutTheRunFromItsFirstFrame) {
    // Whether the two threads meet badly depends on timing, so the start is tried many times, each
    // with a fresh recording and device.
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto s = streaming_script({{1, {1, 1}}, {1, {2, 2}}});
        frame_sink sink;  // outlives the device and its frame thread
        lp::playback_uvc_device device(s.store, cam);
        device.probe_and_commit(vga, sink.callback(), 4);
        device.stream_on([](const liborvix::notification&) {});
        // Gives the frame thread a chance to poll before `start_callbacks` is called.
        std::this_thread::yield();
        device.start_callbacks();
        ASSERT_TRUE(sink.wait_for(1));
        device.stop_callbacks();
        device.close(vga);
        std::lock_guard<std::mutex> lock(sink.mutex);
        // A skipped frame would show as {2, 2} here.
        ASSERT_EQ(sink.frames[0], bytes({1, 1})) << "attempt " << attempt;
    }
}

TEST(ReplayedUvcDevice, ArgumentsThatDifferFromTheRecordingAreMismatches) {
    // In each case a call of that type is in the recording and only an argument or a length
    // differs. The message carries the number of the call type and the entity, which is `cam`.
    struct mismatch_case {
        const char* name;
        std::function<void(lp::playback_uvc_device&)> call;
        const char* message;
    };
    const mismatch_case cases[] = {
            {"commit at another rate", [](lp::playback_uvc_device& d) { d.probe_and_commit(vga15, [](auto, auto, auto) {}, 4); },
             "Recording history mismatch! call type: 19 entity 3"},
            {"close of another profile", [](lp::playback_uvc_device& d) { d.close(vga15); },
             "Recording history mismatch! call type: 23 entity 3"},
            {"brightness set to another value", [](lp::playback_uvc_device& d) { d.set_pu(OX2_OPTION_BRIGHTNESS, 11); },
             "Recording history mismatch! call type: 12 entity 3"},
            {"extension read of another length",
             [](lp::playback_uvc_device& d) {
                 // The recorded answer has two bytes, and three are asked for.
                 uint8_t data[3];
                 d.get_xu({}, 7, data, 3);
             },
             "Recording history mismatch! call type: 17 entity 3"},
            {"extension write of other bytes",
             [](lp::playback_uvc_device& d) {
                 // The recorded bytes are 1 and 2, so only the second one differs.
                 const uint8_t data[2] = {1, 3};
                 d.set_xu({}, 7, data, 2);
             },
             "Recording history mismatch! call type: 16 entity 3"},
            {"power state", [](lp::playback_uvc_device& d) { d.set_power_state(lp::D3); },
             "Recording history mismatch! call type: 7 entity 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own recording and device, so a look-up made by one case cannot affect
        // the next.
        ox2_test::recording_script s;
        s.add_profile_call(cam, call_type::probe_and_commit, vga);
        s.add_profile_call(cam, call_type::close, vga);
        // The option, the value and the result of the call, in that order. The case above sets 11
        // where 10 was recorded.
        s.add(cam, call_type::set_pu, [](lp::call& r) { r.param1 = OX2_OPTION_BRIGHTNESS, r.param2 = 10, r.param3 = 1; });
        // Calls refer to byte blocks by the number `blob` returns, so the read and the write below
        // can share this one.
        const int two = s.blob({1, 2});
        s.add(cam, call_type::get_xu, [&](lp::call& r) { r.param1 = 7, r.param2 = two, r.param3 = 1; });
        s.add(cam, call_type::set_xu, [&](lp::call& r) { r.param1 = 7, r.param2 = two, r.param3 = 1; });
        s.add(cam, call_type::set_power_state, [](lp::call& r) { r.param1 = lp::D0; });
        lp::playback_uvc_device device(s.store, cam);
        // The exception is caught by hand because both its text and its type are checked. A call
        // that returns is reported as accepted.
        try {
            c.call(device);
            ADD_FAILURE() << "accepted";
        } catch (const liborvix::liborvix_exception& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.get_exception_type(), OX2_EXCEPTION_TYPE_BACKEND);
        }
    }
}

TEST(ReplayedUvcDevice, ControlsAnswerWhatWasRecorded) {
    ox2_test::recording_script s;
    // Each block holds a different byte, so two swapped range fields would show.
    const int b1 = s.blob({1}), b2 = s.blob({2}), b3 = s.blob({3}), b4 = s.blob({4}), two = s.blob({5, 6});
    s.add(cam, call_type::get_xu, [&](lp::call& r) { r.param1 = 7, r.param2 = two, r.param3 = 1; });
    // Extension unit ranges are stored as default, minimum, maximum, step, while the processing
    // unit range below is stored as minimum, maximum, step, default. The same four blocks
    // therefore land in different fields.
    s.add(cam, call_type::get_xu_range, [&](lp::call& r) { r.param1 = 7, r.param2 = b1, r.param3 = b2, r.param4 = b3, r.param5 = b4; });
    s.add(cam, call_type::get_pu_range, [&](lp::call& r) {
        r.param1 = OX2_OPTION_GAIN, r.param2 = b1, r.param3 = b2, r.param4 = b3, r.param5 = b4;
    });
    // A negative value shows that the sign survives. The 1 in `param3` is the success that
    // `get_pu` returns.
    s.add(cam, call_type::get_pu, [](lp::call& r) { r.param1 = OX2_OPTION_GAIN, r.param2 = -7, r.param3 = 1; });
    s.add(cam, call_type::get_device_location, [](lp::call& r) { r.txt = "usb-1-5"; });
    s.add(cam, call_type::get_usb_specification, [](lp::call& r) { r.param1 = lp::usb3_type; });
    lp::playback_uvc_device device(s.store, cam);
    // The buffer starts as zeros, so 5 and 6 can only come from the recording.
    uint8_t data[2] = {};
    EXPECT_TRUE(device.get_xu({}, 7, data, 2));
    EXPECT_EQ(bytes(data, data + 2), (bytes{5, 6}));
    const auto xu = device.get_xu_range({}, 7, 1);
    EXPECT_EQ(std::vector<bytes>({xu.def, xu.min, xu.max, xu.step}), (std::vector<bytes>{{1}, {2}, {3}, {4}}));
    const auto pu = device.get_pu_range(OX2_OPTION_GAIN);
    EXPECT_EQ(std::vector<bytes>({pu.min, pu.max, pu.step, pu.def}), (std::vector<bytes>{{1}, {2}, {3}, {4}}));
    int value = 0;
    EXPECT_TRUE(device.get_pu(OX2_OPTION_GAIN, value));
    EXPECT_EQ(value, -7);
    EXPECT_EQ(device.get_device_location(), "usb-1-5");
    EXPECT_EQ(device.get_usb_specification(), lp::usb3_type);
}

TEST(ReplayedUvcDevice, ItsFrameThreadBeginsWithTheFirstStream) {
    auto s = streaming_script({{1, {7, 7, 7, 7}}});
    frame_sink sink;  // outlives the device and its frame thread
    // The baseline is taken before the device exists, and later counts are compared with it.
    const size_t before = ox2_test::thread_count_at_rest();
    {
        lp::playback_uvc_device device(s.store, cam);
        device.probe_and_commit(vga, sink.callback(), 4);
        EXPECT_EQ(ox2_test::thread_count(), before) << "nothing streams yet";
        device.stream_on([](const liborvix::notification&) {});
        device.start_callbacks();
        // Once three frames have arrived the frame thread is certainly running, so the count below
        // cannot be taken too early.
        EXPECT_TRUE(sink.wait_for(3));
        EXPECT_EQ(ox2_test::thread_count(), before + 1);
        device.stop_callbacks();
        device.close(vga);
    }
    // The device is gone by now and its thread must have ended with it.
    EXPECT_TRUE(ox2_test::threads_settle_at(before));
}

TEST(ReplayedUvcDevice, CommitsWaitForStreamOnAndCloseOnlyEndsActiveStreams) {
    ox2_test::recording_script s;
    s.add_profile_call(cam, call_type::probe_and_commit, vga);
    s.add_profile_call(cam, call_type::close, vga);
    s.add(cam, call_type::stream_on);
    s.add(cam, call_type::start_callbacks);
    // The close is recorded ahead of `stream_on` and none follows the frame, so the stream is
    // still running when the device is destroyed.
    s.add_frame(cam, vga, 1, {4, 4, 4, 4}, 4);
    frame_sink sink;  // outlives the device and its frame thread
    lp::playback_uvc_device device(s.store, cam);
    EXPECT_THROW(device.probe_and_commit(vga, nullptr, 4), liborvix::invalid_value_exception);
    device.probe_and_commit(vga, sink.callback(), 4);  // the refusal above moved no cursor
    // Nothing is streaming yet, so this close matches its record but must leave the commit in
    // place. If it dropped the commit, `stream_on` would have no callback to deliver to.
    device.close(vga);
    device.stream_on([](const liborvix::notification&) {});
    device.start_callbacks();
    // Only one frame was recorded; the second is the same one played again.
    EXPECT_TRUE(sink.wait_for(2));
}

TEST(ReplayedUvcDevice, ACallbackMayCloseItsOwnStream) {
    auto s = streaming_script({{1, {1, 1, 1, 1}}});
    lp::playback_uvc_device device(s.store, cam);
    std::mutex mutex;
    std::condition_variable closed;
    bool done = false;
    device.probe_and_commit(vga, [&](lp::stream_profile, lp::frame_object, std::function<void()> release) {
        release();
        std::lock_guard<std::mutex> lock(mutex);
        // A frame that still arrives after the close must not stop and close a second time.
        if (done) return;
        // This runs on the device's own frame thread. A stop or close that waited for that thread
        // to finish would wait for itself.
        device.stop_callbacks();
        device.close(vga);
        done = true;
        closed.notify_all();
    }, 4);
    device.stream_on([](const liborvix::notification&) {});
    device.start_callbacks();
    std::unique_lock<std::mutex> lock(mutex);
    // The time limit makes a stream that never closes fail here.
    EXPECT_TRUE(closed.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
}

TEST(ReplayedUvcDevice, FrameBuffersLiveUntilTheContinuationRuns) {
    auto s = streaming_script({{1, {9, 9, 9, 9}}});
    frame_sink later;
    std::mutex mutex;
    // Declared before the device so that the frames and their continuations are still there once
    // it has been destroyed.
    std::vector<std::pair<lp::frame_object, std::function<void()>>> kept;
    {
        lp::playback_uvc_device device(s.store, cam);
        device.probe_and_commit(vga, [&](lp::stream_profile, lp::frame_object fo, std::function<void()> release) {
            std::lock_guard<std::mutex> lock(mutex);
            // The first two frames are held back without running their continuations. Later ones
            // are released at once.
            if (kept.size() < 2) kept.emplace_back(fo, std::move(release));
            else release();
        }, 4);
        device.stream_on([](const liborvix::notification&) {});
        device.start_callbacks();
        for (;;) {
            // The lock is taken anew in each round, so the callback can get in between two checks.
            std::lock_guard<std::mutex> lock(mutex);
            if (kept.size() == 2) break;
        }
    }
    // The device is already gone. Each buffer must stay readable until its own continuation runs,
    // which is why the pixels are compared first.
    for (auto& k : kept) {
        EXPECT_EQ(bytes(k.first.pixels, k.first.pixels + 4), (bytes{9, 9, 9, 9}));  // ASan: still allocated
        k.second();
    }
}

TEST(ReplayedHidDevice, SamplesReplayWithTheirBytesAndCaptureStartsOnce) {
    ox2_test::recording_script s;
    constexpr int imu = 4;
    s.add(imu, call_type::hid_open);
    // The sample's metadata is an empty block, not a missing one.
    const int data = s.blob({1, 2, 3}), meta = s.blob({});
    s.add(imu, call_type::hid_sample, [&](lp::call& c) { c.param1 = data, c.param2 = meta, c.txt = "gyro"; });
    s.add(imu, call_type::hid_stop_capture);
    // The sensor and report names are stored as blocks with their closing zero byte, while the
    // calls below pass them as plain strings.
    const int report = s.blob({42}), sensor = s.blob({'g', 'y', 'r', 'o', 0}), name = s.blob({'f', 'w', 0});
    s.add(imu, call_type::hid_get_custom_report_data,
          [&](lp::call& c) { c.param1 = report, c.param2 = sensor, c.param3 = name, c.param4 = lp::value; });
    lp::playback_hid_device device(s.store, imu);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, bytes>> samples;
    device.open({});
    // A missing callback is refused without starting a capture, so the start that follows still
    // works.
    EXPECT_THROW(device.start_capture(nullptr), liborvix::invalid_value_exception);
    device.start_capture([&](const lp::sensor_data& d) {
        std::lock_guard<std::mutex> lock(mutex);
        samples.emplace_back(d.sensor.name, bytes(d.fo.pixels, d.fo.pixels + d.fo.frame_size));
        arrived.notify_all();
    });
    // The capture already running is left alone by this refusal: the samples awaited below still
    // reach the first callback.
    EXPECT_THROW(device.start_capture([](const lp::sensor_data&) {}), liborvix::wrong_api_call_sequence_exception);
    {
        // The lock is confined to this block. The callback needs the same mutex, so holding it
        // during `stop_capture` could leave both sides waiting.
        std::unique_lock<std::mutex> lock(mutex);
        // Two samples come from a single recorded one, so samples repeat as frames do.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return samples.size() >= 2; }));
        EXPECT_EQ(samples[0], std::make_pair(std::string("gyro"), bytes{1, 2, 3}));
    }
    device.stop_capture();
    device.stop_capture();  // nothing to join
    EXPECT_EQ(device.get_custom_report_data("gyro", "fw", lp::value), bytes{42});
    // "sn" was never recorded as a report name for this sensor, so the request cannot be answered.
    EXPECT_EQ(message_of([&] { device.get_custom_report_data("gyro", "sn", lp::value); }),
              "Recording history mismatch! call type: 33 entity 4");
}

TEST(ReplayedUsbDevice, RequestsMustMatchTheRecording) {
    ox2_test::recording_script s;
    const int request = s.blob({0x14, 0}), reply = s.blob({0x14, 0, 7});
    // Request, reply, timeout and the flag for a required response. The two refused calls change
    // one of these each: the timeout to 200, then the second request byte to 1.
    s.add(5, call_type::send_receive, [&](lp::call& c) { c.param1 = request, c.param2 = reply, c.param3 = 100, c.param4 = 1; });
    lp::playback_usb_device device(s.store, 5);
    EXPECT_EQ(device.send_receive({0x14, 0}, 100, true), (bytes{0x14, 0, 7}));
    EXPECT_EQ(message_of([&] { device.send_receive({0x14, 0}, 200, true); }), "Recording history mismatch! call type: 3 entity 5");
    EXPECT_EQ(message_of([&] { device.send_receive({0x14, 1}, 100, true); }), "Recording history mismatch! call type: 3 entity 5");
}

TEST(ReplayedDeviceWatcher, EventsWhileStoppedAreLost) {
    auto watcher = std::make_shared<lp::playback_device_watcher>();
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<size_t> sizes;
    // No callback is registered yet. Were this event kept for later, the list of sizes would also
    // hold a 0.
    watcher->raise_callback({}, {});
    watcher->start([&](lp::backend_device_group, lp::backend_device_group curr) {
        std::lock_guard<std::mutex> lock(mutex);
        sizes.push_back(curr.uvc_devices.size());
        arrived.notify_all();
    });
    lp::uvc_device_info info;
    // One camera in the new group gives the size 1 that is expected below.
    watcher->raise_callback({}, lp::backend_device_group({info}, {}, {}));
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !sizes.empty(); }));
    EXPECT_EQ(sizes, std::vector<size_t>{1});
    // The callback takes the same mutex, so it is released before the watcher is stopped.
    lock.unlock();
    watcher->stop();
}

TEST(ReplayedUvcDevice, FramesOfTwoDevicesRecordedInterleavedBothReplay) {
    ox2_test::recording_script s;
    constexpr int other = 4;
    s.add_profile_call(cam, call_type::probe_and_commit, vga);
    s.add_profile_call(other, call_type::probe_and_commit, vga15);
    s.add(cam, call_type::stream_on);
    s.add(other, call_type::stream_on);
    s.add(cam, call_type::start_callbacks);
    s.add(other, call_type::start_callbacks);
    for (uint8_t i = 0; i < 3; ++i) {
        // The frames of the two devices alternate in one recording. The second device's pixels
        // start at 100, so the two kinds of frame are easy to tell apart.
        s.add_frame(cam, vga, 1, {i, i, i, i}, 4);
        s.add_frame(other, vga15, 1, {uint8_t(100 + i), 0, 0, 0}, 4);
    }
    s.add_profile_call(cam, call_type::close, vga);
    s.add_profile_call(other, call_type::close, vga15);
    // Both sinks are declared before the devices and so outlive their frame threads.
    frame_sink first, second;
    lp::playback_uvc_device a(s.store, cam), b(s.store, other);
    a.probe_and_commit(vga, first.callback(), 4);
    b.probe_and_commit(vga15, second.callback(), 4);
    for (auto* d : {&a, &b}) d->stream_on([](const liborvix::notification&) {});
    a.start_callbacks();
    b.start_callbacks();
    // Each device's next call is a frame of the other one: neither may wait for the other.
    EXPECT_TRUE(first.wait_for(4));
    EXPECT_TRUE(second.wait_for(4));
    a.close(vga);
    b.close(vga15);
    std::lock_guard<std::mutex> lock(first.mutex);
    // Each device has three frames, so frame number 3 is the first one again, with every byte 0.
    EXPECT_EQ(first.frames[3], (bytes{0, 0, 0, 0}));
}
