// The stream's threads against each other, on a camera with small frames so the checks also run
// under ThreadSanitizer: stop racing transfer completions and deliveries, close racing the
// frame clock, and the device vanishing while frames flow.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "uvc_test_session.h"

using namespace uvc_wire;

namespace {

// Runs a stream's start, stop, close and polling against a camera that keeps completing transfers
// on other threads. The fixture opens one 32x24 YUY2 stream, so a frame is only 1536 bytes and
// many rounds stay cheap. Frames come singly from emit_frame or continuously from the frame clock,
// and reach a test through the collector callback or by polling. Tests look at the stream's
// transfer under delivery_mutex, which it shares with the library's threads.
usbsim::camera_desc small_frame_camera() {
    usbsim::camera_desc desc = usbsim::basic_camera();
    usbsim::frame_desc tiny;
    tiny.width = 32;
    tiny.height = 24;
    tiny.intervals = {333333};
    desc.functions[0].streams[0].formats = {usbsim::uncompressed_format("YUY2", 16, {tiny})};
    return desc;
}

// Members are destroyed in reverse order, so the collector goes before the handle. TearDown
// therefore closes the stream first, while the callback's target still exists.
struct UvcStreamingConcurrency : ::testing::Test {
    usbsim::testbed bench;
    std::shared_ptr<usbsim::camera> cam = bench.add(small_frame_camera());
    usbsim::stream& sim = cam->stream_at(0);
    session s;
    std::unique_ptr<opened> o = std::make_unique<opened>(s, *cam);
    uvc_stream_handle* stream = nullptr;
    collector frames;

    void SetUp() override {
        ASSERT_EQ(o->result, UVC_SUCCESS);
        uvc_stream_ctrl ctrl;
        ASSERT_EQ(uvc_get_stream_ctrl_format_size_all(o->devh, &ctrl, fourcc("YUY2"), 32, 24, 30), UVC_SUCCESS);
        ASSERT_EQ(uvc_stream_open_ctrl(o->devh, &stream, &ctrl), UVC_SUCCESS);
    }
    void TearDown() override {
        sim.set_frame_clock(false);
        // A test that closes the stream or its handle itself must set stream to null, or it would
        // be closed twice here.
        if (stream) uvc_stream_close(stream);
    }
};

}  // namespace

TEST_F(UvcStreamingConcurrency, StopRacingCompletionsAndDeliveriesNeverHangs) {
    for (int i = 0; i < 200; ++i) {
        // Odd rounds deliver through the callback and even rounds have none. Every third round
        // emits two frames, so both modes meet both loads within six rounds.
        ASSERT_EQ(uvc_stream_start(stream, i % 2 ? collector::on_frame : nullptr, &frames, 0), UVC_SUCCESS);
        sim.emit_frame();
        if (i % 3 == 0) sim.emit_frame();
        ASSERT_EQ(uvc_stream_stop(stream), UVC_SUCCESS) << i;
        // The lock lasts until the end of the round and is gone before the next start, which needs
        // the stream's delivery state.
        std::lock_guard<std::mutex> lock(stream->delivery_mutex);
        ASSERT_EQ(stream->transfer, nullptr) << i;
    }
    sim.set_frame_clock(true);
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(uvc_stream_start(stream, collector::on_frame, &frames, 0), UVC_SUCCESS);
        ASSERT_EQ(uvc_stream_stop(stream), UVC_SUCCESS) << i;
    }
}

TEST_F(UvcStreamingConcurrency, PollersAndAStopOnOtherThreads) {
    ASSERT_EQ(uvc_stream_start(stream, nullptr, nullptr, 0), UVC_SUCCESS);
    sim.set_frame_clock(true);
    std::atomic<int> polled{0};
    auto poller = std::async(std::launch::async, [&]() -> int {
        for (;;) {
            uvc_frame* f = nullptr;
            int r = uvc_stream_get_frame(stream, &f, 0);
            if (r != UVC_SUCCESS) return r;
            if (!f) return UVC_SUCCESS;  // woken by the stop
            if (f->data_bytes != 32 * 24 * 2) return UVC_ERROR_OTHER;
            ++polled;
        }
    });
    ASSERT_TRUE(cam->wait_until([&] { return sim.frames_emitted() >= 5; }, patience));
    ASSERT_EQ(uvc_stream_stop(stream), UVC_SUCCESS);
    ASSERT_EQ(poller.wait_for(patience), std::future_status::ready);
    int result = poller.get();
    // The stop can catch the poller inside the call, which then succeeds without a frame, or
    // between two calls, where the stopped stream is an invalid parameter. A frame of the wrong
    // size returns UVC_ERROR_OTHER and fails here.
    EXPECT_TRUE(result == UVC_SUCCESS || result == UVC_ERROR_INVALID_PARAM) << result;
    EXPECT_GT(polled.load(), 0);
}

TEST_F(UvcStreamingConcurrency, CloseWhileFramesFlow) {
    ASSERT_EQ(uvc_stream_start(stream, collector::on_frame, &frames, 0), UVC_SUCCESS);
    sim.set_frame_clock(true);
    ASSERT_TRUE(frames.wait_for(3));
    stream = nullptr;  // closed with the handle
    o.reset();
    EXPECT_EQ(uvc_num_devices(s.ctx), 0);
}

TEST_F(UvcStreamingConcurrency, DeviceVanishingWhileFramesFlow) {
    ASSERT_EQ(uvc_stream_start(stream, collector::on_frame, &frames, 0), UVC_SUCCESS);
    sim.set_frame_clock(true);
    ASSERT_TRUE(frames.wait_for(3));
    // The fixture's shared pointer keeps the camera object alive after removal, so sim stays valid
    // for TearDown.
    bench.remove(cam);
    {
        std::unique_lock<std::mutex> lock(stream->delivery_mutex);
        ASSERT_TRUE(stream->delivery_condition.wait_for(lock, patience, [&] { return stream->transfer == nullptr; }));
    }
    EXPECT_EQ(uvc_stream_stop(stream), UVC_SUCCESS);
    uvc_stream_close(stream);
    stream = nullptr;
    o.reset();
}
