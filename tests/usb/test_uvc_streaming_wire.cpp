// Bulk streaming from the simulated camera through the UVC host library: whole frames with their
// own headers, multi-payload frames, frame-id completion and error payloads, the newest-frame
// delivery, polling, stopping while a transfer completes, and the device vanishing mid-stream.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "uvc_test_session.h"

using namespace uvc_wire;

namespace {

// Streams frames from a simulated camera through the library and checks their content, headers,
// sequence numbers and the way a stream ends. The fixture negotiates and opens a 640x480 YUY2
// stream; a test then starts it with the collector callback or for polling, emits frames, and
// waits on the stream's delivery condition or on the collector. Only the newest completed frame is
// held, so a test that needs every frame must take one before emitting the next. The constant is
// the size of one such frame, 614400 bytes.
constexpr size_t VGA_BYTES = 640 * 480 * 2;

// The collector is destroyed before the handle, so the stream has to be closed in TearDown or in
// the test, before the callback loses its target.
struct UvcStreaming : ::testing::Test {
    usbsim::testbed bench;
    std::shared_ptr<usbsim::camera> cam = bench.add(usbsim::basic_camera());
    usbsim::stream& sim = cam->stream_at(0);
    session s;
    std::unique_ptr<opened> o = std::make_unique<opened>(s, *cam);
    uvc_stream_ctrl ctrl;
    uvc_stream_handle* stream = nullptr;
    collector frames;

    void SetUp() override {
        ASSERT_EQ(o->result, UVC_SUCCESS);
        open_stream();
    }
    void TearDown() override {
        // The stream is null when SetUp failed early or when the test has already closed it,
        // directly or through its handle.
        if (stream) uvc_stream_close(stream);
    }

    void open_stream(int width = 640, int height = 480) {
        ASSERT_EQ(uvc_get_stream_ctrl_format_size_all(o->devh, &ctrl, fourcc("YUY2"), width, height, 30), UVC_SUCCESS);
        ASSERT_EQ(uvc_stream_open_ctrl(o->devh, &stream, &ctrl), UVC_SUCCESS);
    }
    void start_with_callback() { ASSERT_EQ(uvc_stream_start(stream, collector::on_frame, &frames, 0), UVC_SUCCESS); }
    void start_polling() { ASSERT_EQ(uvc_stream_start(stream, nullptr, nullptr, 0), UVC_SUCCESS); }

    uint32_t held_sequence() {
        std::lock_guard<std::mutex> lock(stream->delivery_mutex);
        return stream->held_sequence;
    }
    // Hand-overs and released transfers signal the stream's delivery condition.
    template <class Done>
    bool wait_stream(Done done) {
        std::unique_lock<std::mutex> lock(stream->delivery_mutex);
        return stream->delivery_condition.wait_for(lock, patience, done);
    }
    // Compares with >= because the count may have moved past the wanted number before this thread
    // wakes.
    bool wait_held(uint32_t sequence) {
        return wait_stream([&] { return stream->held_sequence >= sequence; });
    }
    bool wait_transfer_gone() {
        return wait_stream([&] { return stream->transfer == nullptr; });
    }
    // Looks once without waiting, for tests where the transfer must already be gone when stop
    // returns.
    bool transfer_gone() {
        std::lock_guard<std::mutex> lock(stream->delivery_mutex);
        return stream->transfer == nullptr;
    }
    // Copies the frame so that it can still be examined after later polls. No frame gives an empty
    // copy with sequence 0, and as in the library a timeout of 0 waits without limit while -1 does
    // not wait.
    frame_copy poll(int32_t timeout_us = 0) {
        uvc_frame* f = nullptr;
        EXPECT_EQ(uvc_stream_get_frame(stream, &f, timeout_us), UVC_SUCCESS);
        if (!f) return {};
        auto* d = static_cast<const uint8_t*>(f->data);
        auto* m = static_cast<const uint8_t*>(f->metadata);
        return {f->sequence, bytes(d, d + f->data_bytes), bytes(m, m + f->metadata_bytes), f->width, f->height,
                f->frame_format};
    }
    // The pattern depends on the camera's mark and the frame number, so bytes mixed in from
    // another frame do not match.
    bool is_frame(const frame_copy& f, uint32_t number, size_t size = VGA_BYTES) {
        return f.data.size() == size && usbsim::matches_frame_pattern(f.data.data(), f.data.size(), {cam->mark(), number});
    }
};

}  // namespace

TEST_F(UvcStreaming, SinglePayloadFramesArriveWholeWithTheirOwnHeader) {
    start_with_callback();
    for (uint32_t i = 1; i <= 3; ++i) {
        uint32_t number = sim.emit_frame();
        // Waiting for each frame before emitting the next keeps it from being replaced by a newer
        // one before delivery.
        ASSERT_TRUE(frames.wait_for(i));
        frame_copy f = frames.frames().back();
        EXPECT_EQ(f.sequence, i);
        EXPECT_TRUE(is_frame(f, number));
        ASSERT_EQ(f.metadata.size(), 12u);
        EXPECT_EQ(header_pts(f.metadata), number) << "the header of that same frame";
        EXPECT_EQ(f.width, 640u);
        EXPECT_EQ(f.height, 480u);
        EXPECT_EQ(f.format, UVC_FRAME_FORMAT_YUYV);
    }
    EXPECT_EQ(uvc_stream_start(stream, collector::on_frame, &frames, 0), UVC_ERROR_BUSY);
    EXPECT_EQ(uvc_stream_stop(stream), UVC_SUCCESS);
    EXPECT_EQ(uvc_stream_stop(stream), UVC_ERROR_INVALID_PARAM);
}

TEST_F(UvcStreaming, MultiPayloadFramesArriveWhole) {
    start_with_callback();
    struct case_t {
        const char* name;
        usbsim::frame_options options;
    };
    usbsim::frame_options split;
    // 12 header bytes leave 200000 for data, so 614400 bytes need three full payloads and a fourth
    // of 14400.
    split.payload_size = 200012;
    usbsim::frame_options long_headers = split;
    long_headers.header_length = 40;
    // With 40 header bytes each payload carries 100000 bytes of data, which makes seven payloads.
    // Treating the header as 12 bytes would push 28 header bytes into the image.
    long_headers.payload_size = 100040;
    size_t seen = 0;
    for (const case_t& c : {case_t{"four payloads", split}, case_t{"40-byte headers", long_headers}}) {
        SCOPED_TRACE(c.name);
        uint32_t number = sim.emit_frame(c.options);
        ASSERT_TRUE(frames.wait_for(++seen));
        frame_copy f = frames.frames().back();
        EXPECT_TRUE(is_frame(f, number));
        EXPECT_EQ(f.metadata.size(), c.options.header_length);
        EXPECT_EQ(header_pts(f.metadata), number);
    }
}

TEST_F(UvcStreaming, FrameIdChangeCompletesAFrameWithItsOwnHeader) {
    start_polling();
    usbsim::frame_options no_eof;
    no_eof.payload_size = 200012;
    no_eof.end_of_frame = false;
    uint32_t first = sim.emit_frame(no_eof);
    sim.emit_frame(no_eof);  // its first payload completes the first frame
    // Sequence 1 can be held only once the second frame's first payload, with its changed frame
    // id, has arrived.
    ASSERT_TRUE(wait_held(1));
    frame_copy f = poll();
    EXPECT_EQ(f.sequence, 1u);
    EXPECT_TRUE(is_frame(f, first));
    EXPECT_EQ(header_pts(f.metadata), first) << "not the header of the frame that completed it";

    // An end of frame on a payload without data completes nothing: the next frame id does.
    usbsim::frame_options header_only_eof;
    header_only_eof.payload_size = 200012;
    header_only_eof.header_only_eof = true;
    uint32_t third = sim.emit_frame(header_only_eof);
    ASSERT_TRUE(wait_held(2));
    // The whole third frame must have been read before the count is checked. Otherwise a count of
    // 2 could just mean that its last payload is still on the way.
    ASSERT_TRUE(sim.wait_drained());
    EXPECT_EQ(held_sequence(), 2u) << "the third frame waits for the next frame id";
    sim.emit_frame(no_eof);
    ASSERT_TRUE(wait_held(3));
    // Frame 2 was never polled and has been replaced, so the poll goes from sequence 1 straight to
    // 3.
    frame_copy g = poll(-1);
    EXPECT_EQ(g.sequence, 3u);
    EXPECT_TRUE(is_frame(g, third));
    EXPECT_EQ(header_pts(g.metadata), third);
}

TEST_F(UvcStreaming, ErrorPayloadsAreDroppedAndTheNextFrameIsWhole) {
    start_polling();
    usbsim::frame_options one_bad;
    one_bad.payload_size = 200012;
    one_bad.error = true;
    // The marked payload is a full one with 200000 bytes of data, so 414400 bytes remain. The
    // short frame is still delivered.
    one_bad.error_payload = 1;
    uint32_t number = sim.emit_frame(one_bad);
    ASSERT_TRUE(wait_held(1));
    frame_copy f = poll();
    EXPECT_EQ(f.data.size(), VGA_BYTES - 200000) << "the error payload's data are dropped";
    EXPECT_EQ(header_pts(f.metadata), number);

    usbsim::frame_options all_bad = one_bad;
    all_bad.error_payload = -1;
    sim.emit_frame(all_bad);
    uint32_t good = sim.emit_frame();
    ASSERT_TRUE(wait_held(2));
    frame_copy g = poll();
    // The frame with only bad payloads used up no sequence number: the good one follows the short
    // frame directly as 2.
    EXPECT_EQ(g.sequence, 2u);
    EXPECT_TRUE(is_frame(g, good));
}

TEST_F(UvcStreaming, SlowCallbackSeesGapsNeverABacklog) {
    frames.hold();
    start_with_callback();
    sim.emit_frame();
    // The callback must be holding frame 1 before more are emitted. Otherwise a newer frame could
    // replace it and the first delivery would not be sequence 1.
    ASSERT_TRUE(frames.wait_entered(1));
    for (uint32_t i = 2; i <= 10; ++i) sim.emit_frame();
    // Completion goes on while the callback is blocked, and each new frame replaces the held one,
    // so only 10 is left when the callback is released.
    ASSERT_TRUE(wait_held(10));
    frames.release();
    ASSERT_TRUE(frames.wait_for(2));
    ASSERT_EQ(uvc_stream_stop(stream), UVC_SUCCESS);  // joins the delivery thread
    std::vector<frame_copy> got = frames.frames();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].sequence, 1u);
    EXPECT_EQ(got[1].sequence, 10u);
    EXPECT_EQ(header_pts(got[1].metadata), 10u);
}

TEST_F(UvcStreaming, PollingWithoutACallback) {
    start_polling();
    EXPECT_FALSE(stream->delivery_thread.joinable());
    // A non-null start value shows that the call itself sets the pointer to null when it has no
    // frame.
    uvc_frame* f = reinterpret_cast<uvc_frame*>(1);
    EXPECT_EQ(uvc_stream_get_frame(stream, &f, -1), UVC_SUCCESS);
    EXPECT_EQ(f, nullptr);
    // A positive timeout is in microseconds and ends in an error, whereas -1 without a frame is a
    // success with a null pointer.
    EXPECT_EQ(uvc_stream_get_frame(stream, &f, 2000), UVC_ERROR_TIMEOUT);
    EXPECT_EQ(f, nullptr);

    uint32_t number = sim.emit_frame();
    frame_copy got = poll(0);  // waits without a limit
    EXPECT_TRUE(is_frame(got, number));
    EXPECT_EQ(uvc_stream_get_frame(stream, &f, -1), UVC_SUCCESS);
    EXPECT_EQ(f, nullptr) << "each frame is handed out once";

    // A restart numbers frames from 1 again and polling follows it.
    ASSERT_EQ(uvc_stream_stop(stream), UVC_SUCCESS);
    EXPECT_EQ(uvc_stream_get_frame(stream, &f, -1), UVC_ERROR_INVALID_PARAM);
    start_polling();
    number = sim.emit_frame();
    got = poll(0);
    // The first run had already handed out sequence 1. Had the restart kept that as its last
    // polled number, this frame would look old and the poll would wait on.
    EXPECT_EQ(got.sequence, 1u);
    EXPECT_TRUE(is_frame(got, number));
    ASSERT_EQ(uvc_stream_stop(stream), UVC_SUCCESS);

    start_with_callback();
    EXPECT_EQ(uvc_stream_get_frame(stream, &f, -1), UVC_ERROR_CALLBACK_EXISTS);
}

TEST_F(UvcStreaming, StopWhileTheTransferCompletesNeverHangs) {
    for (int i = 0; i < 200; ++i) {
        if (i % 2)
            start_polling();
        else
            start_with_callback();
        sim.emit_frame();
        ASSERT_EQ(uvc_stream_stop(stream), UVC_SUCCESS) << i;
        // Checked without waiting: stop must release the transfer before it returns, not at some
        // later moment.
        ASSERT_TRUE(transfer_gone()) << i;
    }
    sim.set_frame_clock(true);
    for (int i = 0; i < 20; ++i) {
        start_with_callback();
        ASSERT_EQ(uvc_stream_stop(stream), UVC_SUCCESS) << i;
    }
    sim.set_frame_clock(false);
}

TEST_F(UvcStreaming, DeviceVanishingEndsTheStreamCleanly) {
    start_with_callback();
    sim.set_frame_clock(true);
    ASSERT_TRUE(frames.wait_for(3));
    bench.remove(cam);
    ASSERT_TRUE(wait_transfer_gone());
    // Losing the device ends the transfer but does not count as a stop, so the caller's own stop
    // still succeeds.
    EXPECT_EQ(uvc_stream_stop(stream), UVC_SUCCESS);
    uvc_stream_close(stream);
    stream = nullptr;
    o.reset();  // close returns too
    EXPECT_EQ(uvc_num_devices(s.ctx), 0);
}

TEST_F(UvcStreaming, PollerWaitingForeverReturnsWhenTheDeviceVanishes) {
    start_polling();
    auto waiter = std::async(std::launch::async, [&] {
        uvc_frame* f = nullptr;
        return uvc_stream_get_frame(stream, &f, 0);
    });
    // Unplugs only once the stream's transfer is pending, so that the loss reaches the waiting
    // poller through a transfer that ends.
    ASSERT_TRUE(cam->wait_pending_transfers(sim.endpoint(), 1));
    cam->disconnect();
    ASSERT_EQ(waiter.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(waiter.get(), UVC_ERROR_NO_DEVICE);
    EXPECT_EQ(uvc_stream_stop(stream), UVC_SUCCESS);
}

TEST_F(UvcStreaming, ClosingTheHandleStopsItsStreams) {
    start_with_callback();
    sim.set_frame_clock(true);
    ASSERT_TRUE(frames.wait_for(2));
    // The clock is left running on purpose, so the handle has to stop a stream that is still
    // receiving frames.
    stream = nullptr;  // closed with the handle
    o.reset();
    sim.set_frame_clock(false);
    EXPECT_FALSE(cam->claimed(cam->layout().functions[0].streams[0].interface_number));
}

TEST_F(UvcStreaming, ZeroPayloadSizeFromTheDeviceStillStreamsWholeFrames) {
    // The payload size is negotiated when the stream is opened, so the stream has to be closed and
    // opened again for the override to count.
    uvc_stream_close(stream);
    sim.override_max_payload_size(0u);
    open_stream();
    EXPECT_EQ(stream->current_control.dwMaxPayloadTransferSize, 0u);
    // The control keeps the device's zero, and the transfer size is worked out separately. It must
    // hold a whole frame with its 12-byte header, 614412 bytes, even without a frame descriptor.
    EXPECT_GE(uvc_stream_transfer_size(stream->current_control, nullptr), VGA_BYTES + 12);
    start_with_callback();
    uint32_t number = sim.emit_frame();
    ASSERT_TRUE(frames.wait_for(1));
    EXPECT_TRUE(is_frame(frames.frames()[0], number));
}

TEST_F(UvcStreaming, OversizeFrameIsDroppedAndTheNextGoodFrameDelivered) {
    start_polling();
    usbsim::frame_options oversize;
    oversize.size = UVC_FRAME_BUFFER_SIZE + 4096;
    sim.emit_frame(oversize);
    uint32_t good = sim.emit_frame();
    ASSERT_TRUE(wait_held(2));
    frame_copy f = poll();
    // The good frame is number 2, so the oversize frame moved the count on, unlike a frame made up
    // only of error payloads.
    EXPECT_EQ(f.sequence, 2u);
    EXPECT_TRUE(is_frame(f, good));
}

TEST_F(UvcStreaming, StartRefusesAControlWhoseFrameIsNotInTheInterface) {
    // Changed directly in the open stream, past the negotiation, so that start itself has to look
    // the frame up. It must refuse before it marks the stream as running or starts a thread.
    stream->current_control.bFrameIndex = 9;
    EXPECT_EQ(uvc_stream_start(stream, collector::on_frame, &frames, 0), UVC_ERROR_INVALID_PARAM);
    EXPECT_FALSE(stream->running);
    EXPECT_FALSE(stream->delivery_thread.joinable());
}

TEST(UvcStreamingTransferSize, FallsBackAndCaps) {
    uvc_stream_ctrl ctrl;
    uvc_frame_descriptor frame;
    frame.wWidth = 640;
    frame.wHeight = 480;
    ctrl.dwMaxPayloadTransferSize = 3072;
    EXPECT_EQ(uvc_stream_transfer_size(ctrl, &frame), 3072u) << "a device's own size is kept";
    ctrl.dwMaxPayloadTransferSize = 0xFFFFFFFF;
    // An absurd size from the device is cut to the frame buffer plus 1024 bytes for the header.
    EXPECT_EQ(uvc_stream_transfer_size(ctrl, &frame), UVC_FRAME_BUFFER_SIZE + 1024);
    ctrl.dwMaxPayloadTransferSize = 0;
    ctrl.dwMaxVideoFrameSize = 614400;
    // With no payload size the sources are tried in turn: the negotiated frame size, the
    // descriptor's buffer size, then width * height * 2. Each gets 1024 added, so the last gives
    // 614400 + 1024 = 615424.
    EXPECT_EQ(uvc_stream_transfer_size(ctrl, &frame), 614400u + 1024);
    ctrl.dwMaxVideoFrameSize = 0;
    frame.dwMaxVideoFrameBufferSize = 100000;
    EXPECT_EQ(uvc_stream_transfer_size(ctrl, &frame), 101024u);
    frame.dwMaxVideoFrameBufferSize = 0;
    EXPECT_EQ(uvc_stream_transfer_size(ctrl, &frame), 640u * 480 * 2 + 1024);
    EXPECT_GT(uvc_stream_transfer_size(ctrl, nullptr), 0u);
}

// A stalled endpoint is cleared and tried again a few times; one that keeps stalling ends the
// stream, which says so through its end callback, instead of being resubmitted forever.
TEST_F(UvcStreaming, AnEndpointThatKeepsStallingEndsTheStream) {
    std::promise<int> ended;
    uvc_stream_set_end_callback(
        stream, [](int error, void* promise) { static_cast<std::promise<int>*>(promise)->set_value(error); }, &ended);
    // The end callback is already set at this point, so even a stream that fails at once can
    // report it. A promise accepts one value, so the callback may fire only once.
    sim.stall_transfers(-1);
    start_with_callback();
    auto told = ended.get_future();
    ASSERT_EQ(told.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(told.get(), UVC_ERROR_PIPE);
    // The callback may come before the transfer is released. The counts below are compared once no
    // further try can follow.
    ASSERT_TRUE(wait_transfer_gone());
    int clears = 0;
    for (const auto& e : cam->events()) clears += e.what == usbsim::usb_event::kind::clear_halt;
    EXPECT_EQ(sim.stalled_transfers(), clears) << "every stall was cleared before the next try";
    EXPECT_GE(clears, 1);
    EXPECT_LE(clears, 10);
    EXPECT_EQ(uvc_stream_stop(stream), UVC_SUCCESS);
}

TEST_F(UvcStreaming, AFewStallsAreRiddenOut) {
    std::atomic<bool> ended{false};
    uvc_stream_set_end_callback(
        stream, [](int, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }, &ended);
    sim.stall_transfers(2);
    start_with_callback();
    // Waits for both stalls and for a transfer that is pending again, which shows that the stream
    // recovered before the frame is emitted.
    ASSERT_TRUE(cam->wait_until([&] { return sim.stalled_transfers() == 2 && cam->pending_transfers(sim.endpoint()) == 1; }));
    sim.emit_frame();
    ASSERT_TRUE(frames.wait_for(1));
    EXPECT_FALSE(ended);
}
