// The UVC frame path: buffers become frames, zero-copy or unpacked, stamped, capped and dropped.
#include <cstring>

#include "log-capture.h"
#include "metadata-parsers.h"
#include "sensor-test-support.h"

using namespace liborvix;
using namespace ox2_test;

// YUYV needs no conversion here, so the frame's data pointer is the very buffer that was emitted.
// The backend's continuation, which hands the buffer back, must wait until the user lets the frame
// go.
TEST(UvcFramePath, APassThroughFrameLendsTheBufferUntilReleased) {
    streaming_rig rig(OX2_FORMAT_YUYV);
    ASSERT_TRUE(rig.emit());
    ASSERT_EQ(rig.frames.count(), 1u);
    auto* f = rig.frames.at(0);
    EXPECT_EQ(f->get_frame_data(), rig.pixels.data());
    // Running the continuation now would let the backend overwrite pixels the user is still
    // reading.
    EXPECT_EQ(rig.uvc->continuations_run(), 0);
    auto* video = dynamic_cast<video_frame*>(f);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->get_width(), 640);
    // YUYV takes 2 bytes per pixel, so a 640-pixel row is 1280 bytes.
    EXPECT_EQ(video->get_stride(), 1280);
    EXPECT_EQ(f->get_stream()->get_format(), OX2_FORMAT_YUYV);
    rig.frames.release_all();
    EXPECT_EQ(rig.uvc->continuations_run(), 1);
}

// Conversion to RGB8 writes into the frame's own memory. The backend buffer is finished with once
// that is done, so its continuation has run before the user releases anything.
TEST(UvcFramePath, AnUnpackedFrameReturnsTheBufferAtOnce) {
    streaming_rig rig(OX2_FORMAT_RGB8);
    ASSERT_TRUE(rig.emit());
    ASSERT_EQ(rig.frames.count(), 1u);
    EXPECT_EQ(rig.uvc->continuations_run(), 1);  // while the user still holds the frame
    auto* video = dynamic_cast<video_frame*>(rig.frames.at(0));
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->get_bpp(), 24);
    EXPECT_EQ(video->get_stride(), 640 * 3);
    EXPECT_NE(video->get_frame_data(), rig.pixels.data());
}

// The catcher keeps its frames, so with a queue size of 2 the third buffer finds no free frame and
// is dropped with one log entry. Releasing the held frames makes room again.
TEST(UvcFramePath, FramesBeyondTheQueueSizeAreDropped) {
    log_capture log;
    streaming_rig rig(OX2_FORMAT_RGB8);
    rig.sensor->get_option(OX2_OPTION_FRAMES_QUEUE_SIZE).set(2);
    rig.emit();
    rig.emit();
    rig.emit();
    EXPECT_EQ(rig.frames.count(), 2u);
    EXPECT_EQ(log.count("INFO", "Dropped frame. alloc_frame(...) returned nullptr"), 1u);
    // The dropped buffer is handed back as well: two delivered plus one dropped gives 3
    // continuations.
    EXPECT_EQ(rig.uvc->continuations_run(), 3);
    rig.frames.release_all();
    rig.emit();
    EXPECT_EQ(rig.frames.count(), 1u);
}

// The sensor is opened but not started, so no buffer may become a frame. Each one is still
// returned, while the warning is limited by the rig's clock, which the test moves by hand.
TEST(UvcFramePath, BuffersOutsideStreamingAreReturnedAndReportedOncePerSecond) {
    log_capture log;
    uvc_rig rig({yuy2_vga}, {pf_yuy2});
    std::vector<uint8_t> pixels(vga_yuy2_bytes);
    rig.sensor->open({rig.profile(OX2_STREAM_COLOR, 0, 640, 480, 30, OX2_FORMAT_RGB8)});
    // The last number is the clock in milliseconds. It reads 1000 here and 2000 after the advance,
    // so the two warnings differ in text and can be counted separately.
    const std::string warning = "Frame received with streaming inactive,Color0, Arrived,0.000000 1000.000000";
    ASSERT_TRUE(rig.uvc->emit(yuy2_vga, pixels.data(), pixels.size()));
    rig.uvc->emit(yuy2_vga, pixels.data(), pixels.size());
    // The second buffer arrived at the same clock time, so its warning was suppressed.
    EXPECT_EQ(log.count("WARNING", warning), 1u);
    EXPECT_EQ(rig.uvc->continuations_run(), 2);  // a recycling backend gets its buffers back
    rig.time->advance(1000);
    rig.uvc->emit(yuy2_vga, pixels.data(), pixels.size());
    EXPECT_EQ(log.count("WARNING", "Frame received with streaming inactive,Color0, Arrived,0.000000 2000.000000"), 1u);
    rig.sensor->close();
}

// A 640x480 YUY2 image needs 640 * 480 * 2 = 614400 bytes, so 614399 is the largest size that must
// be refused. Both the converting path (RGB8) and the pass-through path (YUYV) are tried.
TEST(UvcFramePath, ABufferShorterThanItsFormatIsDropped) {
    log_capture log;
    for (auto format : {OX2_FORMAT_RGB8, OX2_FORMAT_YUYV}) {
        streaming_rig rig(format);
        rig.emit(vga_yuy2_bytes - 1);
        EXPECT_EQ(rig.frames.count(), 0u);
        // A refused buffer still has to go back to the backend.
        EXPECT_EQ(rig.uvc->continuations_run(), 1);
    }
    // The log capture outlives both rigs, so it holds one warning for each format.
    EXPECT_EQ(log.count("WARNING",
                        "Dropped frame. Buffer of 614399 bytes is shorter than the 614400 bytes of a "
                        "640x480@30 YUY2 frame"),
              2u);
}

// Each frame also records the number and timestamp of the one before it. The first has no
// predecessor and carries zeros; the second carries number 1 and time 1000, while its own time is
// 1000 + 33 = 1033.
TEST(UvcFramePath, FramesCarryTheirPredecessorsNumberAndTimestamp) {
    streaming_rig rig(OX2_FORMAT_RGB8);
    rig.emit();
    rig.time->advance(33);
    rig.emit();
    // The catcher hands out the interface; additional_data is reached through the concrete frame
    // type.
    auto* first = dynamic_cast<frame*>(rig.frames.at(0));
    auto* second = dynamic_cast<frame*>(rig.frames.at(1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->get_frame_number(), 1u);
    EXPECT_EQ(first->additional_data.last_frame_number, 0u);
    EXPECT_EQ(first->additional_data.last_timestamp, 0);
    EXPECT_EQ(second->get_frame_number(), 2u);
    EXPECT_EQ(second->additional_data.last_frame_number, 1u);
    EXPECT_EQ(second->additional_data.last_timestamp, 1000);
    EXPECT_EQ(second->get_frame_timestamp(), 1033);
    EXPECT_EQ(second->get_frame_timestamp_domain(), OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
    EXPECT_EQ(second->get_frame_metadata(OX2_FRAME_METADATA_TIME_OF_ARRIVAL), 1033);
}

// Depth has its own counter, apart from the infrared one. Closing the sensor resets the numbering,
// so after reopening the first depth frame is number 1 again, not 4.
TEST(UvcFramePath, PlainReaderNumbersDepthAndOtherStreamsApart) {
    const auto z16 = mode(640, 480, 30, make_fourcc("Z16 "));
    const auto grey = mode(640, 480, 30, make_fourcc("GREY"));
    uvc_rig rig({z16, grey}, {pf_z16, pf_y8});
    frame_catcher frames;
    rig.sensor->open({rig.profile(OX2_STREAM_DEPTH, 0, 640, 480, 30, OX2_FORMAT_Z16),
                      rig.profile(OX2_STREAM_INFRARED, 1, 640, 480, 30, OX2_FORMAT_Y8)});
    rig.sensor->start(frames.callback());
    // Sized for the 16-bit mode. An 8-bit image needs half of it, 307200 bytes, so a buffer longer
    // than its format is accepted too.
    std::vector<uint8_t> pixels(640 * 480 * 2);
    // Interleaving the modes exposes a shared counter: it would give 1 to 5 instead of the
    // expected 1, 1, 2, 2, 3.
    for (const auto& m : {z16, grey, z16, grey, z16}) rig.uvc->emit(m, pixels.data(), pixels.size());

    std::vector<std::pair<ox2_stream, unsigned long long>> numbers;
    for (size_t i = 0; i < frames.count(); ++i)
        numbers.emplace_back(frames.at(i)->get_stream()->get_stream_type(), frames.at(i)->get_frame_number());
    EXPECT_EQ(numbers, (std::vector<std::pair<ox2_stream, unsigned long long>>{{OX2_STREAM_DEPTH, 1},
                                                                               {OX2_STREAM_INFRARED, 1},
                                                                               {OX2_STREAM_DEPTH, 2},
                                                                               {OX2_STREAM_INFRARED, 2},
                                                                               {OX2_STREAM_DEPTH, 3}}));
    auto* depth = dynamic_cast<video_frame*>(frames.at(0));
    EXPECT_EQ(frames.at(0)->get_owner() != nullptr, true);
    EXPECT_EQ(depth->get_bpp(), 16);
    // A Z16 frame has to be the depth frame type, not just a video frame with 16 bits per pixel.
    EXPECT_NE(dynamic_cast<depth_frame*>(frames.at(0)), nullptr);

    // Emptying the catcher also makes at(0) below refer to the first frame after the restart.
    frames.release_all();
    rig.sensor->stop();
    rig.sensor->close();
    rig.sensor->open({rig.profile(OX2_STREAM_DEPTH, 0, 640, 480, 30, OX2_FORMAT_Z16)});
    rig.sensor->start(frames.callback());
    rig.uvc->emit(z16, pixels.data(), pixels.size());
    EXPECT_EQ(frames.at(0)->get_frame_number(), 1u);  // close reset the counters
    frames.release_all();
    rig.sensor->stop();
    rig.sensor->close();
}

// One Y8I buffer holds the pixels of two infrared images. Only index 2 was opened, so one frame
// must come out, and the half for the other image is discarded.
TEST(UvcFramePath, AnOutputNobodyAskedForIsNotDelivered) {
    const auto y8i = mode(640, 480, 30, make_fourcc("Y8I "));
    uvc_rig rig({y8i}, {pf_y8i});
    frame_catcher frames;
    rig.sensor->open({rig.profile(OX2_STREAM_INFRARED, 2, 640, 480, 30, OX2_FORMAT_Y8)});
    rig.sensor->start(frames.callback());
    std::vector<uint8_t> pixels(640 * 480 * 2);
    // Even bytes are 0xAA and odd bytes 0xBB. Index 2 is built from the odd bytes, so its first
    // pixel tells whether the right half was delivered.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % 2 ? 0xBB : 0xAA);
    rig.uvc->emit(y8i, pixels.data(), pixels.size());
    ASSERT_EQ(frames.count(), 1u);
    EXPECT_EQ(frames.at(0)->get_stream()->get_stream_index(), 2);
    EXPECT_EQ(frames.at(0)->get_frame_data()[0], 0xBB);
    frames.release_all();
    rig.sensor->stop();
    rig.sensor->close();
}

// The first frame carries a gain of 77 in its metadata and is then released for reuse. The second
// brings 12 bytes of metadata, so a gain still readable there would be left over from the first.
TEST(UvcFramePath, MetadataIsCopiedAndNothingPastItSurvivesRecycling) {
    streaming_rig rig(OX2_FORMAT_RGB8);
    // The parser looks for its block at offset 12 and takes the gain if the block's flags contain
    // gain_attribute. The copy further down must therefore use the same offset.
    rig.sensor->register_metadata(OX2_FRAME_METADATA_GAIN_LEVEL,
                                  make_attribute_parser(&md_depth_control::manual_gain, gain_attribute, 12));
    std::vector<uint8_t> metadata(255, 0);
    md_depth_control block{};
    block.header = {md_type_depth_control, sizeof(md_depth_control)};
    block.flags = gain_attribute;
    block.manual_gain = 77;
    std::memcpy(metadata.data() + 12, &block, sizeof(block));

    rig.emit(vga_yuy2_bytes, metadata);
    ASSERT_EQ(rig.frames.at(0)->get_frame_metadata(OX2_FRAME_METADATA_GAIN_LEVEL), 77);
    rig.frames.release_all();

    // Cuts the metadata just before the block at offset 12, leaving the parser nothing of its own
    // to read.
    rig.emit(vga_yuy2_bytes, std::vector<uint8_t>(metadata.begin(), metadata.begin() + 12));
    auto* f = dynamic_cast<frame*>(rig.frames.at(0));
    EXPECT_EQ(f->additional_data.metadata_size, 12u);
    EXPECT_FALSE(f->supports_frame_metadata(OX2_FRAME_METADATA_GAIN_LEVEL));
    // Checks the stored bytes themselves, since the recorded size alone would hide stale data
    // behind the valid part.
    for (size_t i = 12; i < 255; ++i) ASSERT_EQ(f->additional_data.metadata_blob[i], 0) << i;
}

// The hook is called during emit with the stream type and a non-null frame, so the list is
// complete as soon as emit returns.
TEST(UvcFramePath, TheFrameHookSeesEveryDeliveredFrameFirst) {
    streaming_rig rig(OX2_FORMAT_RGB8);
    std::vector<ox2_stream> hooked;
    rig.sensor->frame_hook = [&](ox2_stream s, frame_interface* f, callback_invocation_holder) {
        hooked.push_back(s);
        EXPECT_NE(f, nullptr);
    };
    rig.emit();
    EXPECT_EQ(hooked, (std::vector<ox2_stream>{OX2_STREAM_COLOR}));
    // The lambda refers to the local list, which is destroyed before the rig, so the hook must be
    // removed first.
    rig.sensor->frame_hook = nullptr;
}
