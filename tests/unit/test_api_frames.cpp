// Exported frame, frame-queue, depth and frame-set functions over frames from a real frame source.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "frame.h"
#include "points.h"
#include "proc/processing-block.h"
#include "unit/api-fakes.h"
#include "unit/log-capture.h"

using namespace liborvix;

namespace {

// Frames whose last release is counted (and numbered, to see the order of releases).
struct counted_frames {
    // The default cap of 0 lets a test hold many frames at once, 128 in the largest one here,
    // while a cap of 2 makes the third allocation return null.
    explicit counted_frames(uint32_t cap = 0) : source(ox2_test::make_source(cap)) {}

    // Builds a frame with one reference, which the caller must release or hand on. The number
    // serves as both frame number and timestamp, so make(3) reads back as 3 and 3.0. The source
    // must have room left under its cap, because the new frame is used straight away.
    ox2_frame* make(int number = 0, ox2_extension kind = OX2_EXTENSION_VIDEO_FRAME, size_t size = 16) {
        auto f = source->alloc_frame(kind, size, ox2_test::stamped(number, static_cast<unsigned long long>(number)), true);
        // The continuation runs when the last reference goes, so the list holds final releases in
        // their order. It captures this, so every frame must be gone before the fixture is; the
        // tests declare the fixture ahead of their holders and queues for that reason.
        f->attach_continuation(frame_continuation(
                [this, number] {
                    std::lock_guard<std::mutex> lock(released_mutex);
                    released.push_back(number);
                },
                nullptr));
        return to_handle(f);
    }

    std::unique_ptr<frame_source> source;
    std::mutex released_mutex;  // frames dropped by a full queue are released on the producer's thread
    std::vector<int> released;
};

// Takes over the error and frees it, so the caller must not touch e afterwards. The message is
// copied into a std::string first and therefore outlives the error. A null e is accepted.
std::string error_text(ox2_error* e) {
    std::string text = e ? ox2_get_error_message(e) : "";
    ox2_free_error(e);
    return text;
}

}  // namespace

TEST(ApiFrames, AddRefAndTwoReleasesReturnTheFrameOnce) {
    counted_frames frames;
    ox2_frame* f = frames.make(7);
    ox2_error* e = nullptr;
    // The count goes from one to two here, so the first release below leaves one reference and
    // records nothing, and the second one runs the continuation.
    ox2_frame_add_ref(f, &e);
    EXPECT_EQ(e, nullptr);
    ox2_release_frame(f);
    EXPECT_TRUE(frames.released.empty());
    ox2_release_frame(f);
    EXPECT_EQ(frames.released, std::vector<int>{7});
}

TEST(ApiFrames, GettersReadTheFrame) {
    counted_frames frames;
    // The holder takes over the reference from make and drops it at the end of the test, before
    // the fixture is destroyed.
    frame_holder f(from_handle(frames.make(3)));
    // Width 4, height 2, stride 8 and 16 bits per pixel: 4 pixels of 2 bytes fill an 8-byte row,
    // and two rows fill the 16 bytes that make allocates by default.
    static_cast<video_frame*>(f.frame)->assign(4, 2, 8, 16);
    auto profile = ox2_test::make_video_profile(OX2_STREAM_COLOR, OX2_FORMAT_YUYV, 4, 2);
    f->set_stream(profile);
    f->set_timestamp_domain(OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
    ox2_error* e = nullptr;
    const ox2_frame* h = to_handle(f.frame);
    EXPECT_EQ(ox2_get_frame_width(h, &e), 4);
    EXPECT_EQ(ox2_get_frame_height(h, &e), 2);
    EXPECT_EQ(ox2_get_frame_stride_in_bytes(h, &e), 8);
    EXPECT_EQ(ox2_get_frame_bits_per_pixel(h, &e), 16);
    EXPECT_EQ(ox2_get_frame_number(h, &e), 3u);
    EXPECT_EQ(ox2_get_frame_timestamp(h, &e), 3.0);
    EXPECT_EQ(ox2_get_frame_timestamp_domain(h, &e), OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
    EXPECT_EQ(ox2_get_frame_data(h, &e), f->get_frame_data());
    EXPECT_EQ(ox2_get_frame_stream_profile(h, &e), profile->get_c_wrapper());
    // A metadata value the frame does not carry is answered with 0 and is not an error, as the
    // check of e below confirms.
    EXPECT_EQ(ox2_supports_frame_metadata(h, OX2_FRAME_METADATA_ACTUAL_FPS, &e), 0);
    EXPECT_EQ(e, nullptr);
}

TEST(ApiFrames, KeepTakesTheFrameOutOfTheHeldCountOnce) {
    counted_frames frames(2);
    ox2_frame* a = frames.make(1);
    ox2_frame* b = frames.make(2);
    // Frames a and b use up the cap of 2, so the source answers with null.
    EXPECT_EQ(frames.source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 16, {}, true), nullptr);
    ox2_keep_frame(a);
    // Keeping the same frame again must not free a second slot. If it did, the held count would
    // drop to 0 and the last allocation below would succeed.
    ox2_keep_frame(a);
    // This takes the slot that a gave up, so b and c now make up the held count of 2 and the next
    // allocation fails again.
    frame_holder c(frames.source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 16, {}, true));
    EXPECT_TRUE(c);
    EXPECT_EQ(frames.source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 16, {}, true), nullptr);
    // Keeping a frame changes the held count but not the ownership, so a still needs its release.
    ox2_release_frame(a);
    ox2_release_frame(b);
}

TEST(ApiFrameQueue, CapacityOneFedThreeHoldsTheThird) {
    counted_frames frames;
    ox2_frame_queue* queue = ox2_create_frame_queue(1, nullptr);
    // Each enqueue passes the frame's reference to the queue. With room for one, frame 2 pushes
    // out frame 1 and frame 3 pushes out frame 2, which leaves 3 to be polled.
    for (int n = 1; n <= 3; ++n) ox2_enqueue_frame(frames.make(n), queue);
    EXPECT_EQ(frames.released, (std::vector<int>{1, 2}));
    ox2_frame* out = nullptr;
    EXPECT_EQ(ox2_poll_for_frame(queue, &out, nullptr), 1);
    EXPECT_EQ(ox2_get_frame_number(out, nullptr), 3u);
    ox2_release_frame(out);
    // Reset so that the null check after the empty poll shows that the poll left the pointer
    // without a frame.
    out = nullptr;
    EXPECT_EQ(ox2_poll_for_frame(queue, &out, nullptr), 0);
    EXPECT_EQ(out, nullptr);
    ox2_delete_frame_queue(queue);
}

TEST(ApiFrameQueue, CapacityZeroNeverHoldsAFrame) {
    counted_frames frames;
    ox2_frame_queue* queue = ox2_create_frame_queue(0, nullptr);
    // The queue still takes over the reference although it has no room, so the frame is released
    // by the queue and not by the test.
    ox2_enqueue_frame(frames.make(1), queue);
    ox2_error* e = nullptr;
    // Nothing can be waiting, so the 10 ms run out. A timeout shows up as a null frame together
    // with an error.
    EXPECT_EQ(ox2_wait_for_frame(queue, 10, &e), nullptr);
    EXPECT_EQ(error_text(e), "Frame did not arrive in time!");
    EXPECT_EQ(frames.released, std::vector<int>{1});
    ox2_delete_frame_queue(queue);
}

TEST(ApiFrameQueue, AfterAFlushFramesAreRefusedUntilThePollThatRearmsIt) {
    counted_frames frames;
    ox2_frame_queue* queue = ox2_create_frame_queue(4, nullptr);
    ox2_enqueue_frame(frames.make(1), queue);
    // Flushing releases the frames held at that moment and leaves the queue refusing new ones, so
    // frame 2 below is released as soon as it is enqueued.
    ox2_flush_queue(queue, nullptr);
    EXPECT_EQ(frames.released, std::vector<int>{1});
    ox2_enqueue_frame(frames.make(2), queue);
    EXPECT_EQ(frames.released, (std::vector<int>{1, 2}));
    ox2_frame* out = nullptr;
    // This poll finds nothing, but it switches the queue back to accepting. Without it frame 3
    // would be refused like frame 2.
    EXPECT_EQ(ox2_poll_for_frame(queue, &out, nullptr), 0);
    ox2_enqueue_frame(frames.make(3), queue);
    ox2_error* e = nullptr;
    // A timeout of 0 is enough because frame 3 is already in the queue.
    out = ox2_wait_for_frame(queue, 0, &e);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ox2_get_frame_number(out, nullptr), 3u);
    ox2_release_frame(out);
    ox2_delete_frame_queue(queue);
}

TEST(ApiFrameQueue, DeletingAQueueReleasesItsFrames) {
    counted_frames frames;
    // A capacity of -1 does not drop older frames here: all 20 are still held when the queue is
    // deleted.
    ox2_frame_queue* queue = ox2_create_frame_queue(-1, nullptr);
    for (int n = 1; n <= 20; ++n) ox2_enqueue_frame(frames.make(n), queue);
    EXPECT_TRUE(frames.released.empty());
    // The queue has to go before the fixture, because each frame it releases writes to the
    // fixture's list.
    ox2_delete_frame_queue(queue);
    EXPECT_EQ(frames.released.size(), 20u);
}

TEST(ConcurrencyApiFrameQueue, FlushWakesABlockedWaiter) {
    ox2_frame_queue* queue = ox2_create_frame_queue(2, nullptr);
    std::atomic<bool> returned{false};
    std::string message;
    std::thread waiter([&] {
        ox2_error* e = nullptr;
        // The timeout is ten minutes, so in practice only a flush can end this wait. A flushed
        // wait reports the same error as one that timed out.
        EXPECT_EQ(ox2_wait_for_frame(queue, 600000, &e), nullptr);
        message = error_text(e);
        // Set last, after the message is stored, so the loop below stops flushing only when the
        // waiter has finished with the queue.
        returned = true;
    });
    // A flush before the waiter waits is undone by its wait: flush until it has returned.
    while (!returned) {
        ox2_flush_queue(queue, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The waiter writes to locals captured by reference, so it must be joined before the message
    // is read and the queue deleted.
    waiter.join();
    EXPECT_EQ(message, "Frame did not arrive in time!");
    ox2_delete_frame_queue(queue);
}

TEST(ConcurrencyApiFrameQueue, AWaitAfterAFlushWaitsForTheNextFrame) {
    counted_frames frames;
    ox2_frame_queue* queue = ox2_create_frame_queue(2, nullptr);
    ox2_flush_queue(queue, nullptr);
    ox2_frame* out = nullptr;
    // The poll ends the refusal left by the flush, so the wait that follows starts from an
    // accepting queue.
    EXPECT_EQ(ox2_poll_for_frame(queue, &out, nullptr), 0);
    ox2_frame* received = nullptr;
    std::thread waiter([&] { received = ox2_wait_for_frame(queue, 600000, nullptr); });
    // Gives the waiter time to block. The result does not hang on it: if the frame came first, the
    // wait would find it in the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ox2_enqueue_frame(frames.make(5), queue);
    waiter.join();
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(ox2_get_frame_number(received, nullptr), 5u);
    ox2_release_frame(received);
    ox2_delete_frame_queue(queue);
}

TEST(ConcurrencyApiFrameQueue, ProducersAndOneConsumerLoseNoReference) {
    counted_frames frames;
    // Held while frames are made and while the consumer or the deletion releases them. It is not
    // held around the enqueue, so frames dropped there rely on the fixture's own mutex.
    std::mutex made;
    ox2_frame_queue* queue = ox2_create_frame_queue(3, nullptr);
    constexpr int per_producer = 200;
    std::vector<std::thread> producers;
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    for (int p = 0; p < 2; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < per_producer; ++i) {
                ox2_frame* f;
                {
                    std::lock_guard<std::mutex> lock(made);
                    f = frames.make(i);
                }
                ox2_enqueue_frame(f, queue);
            }
        });
    // Polls instead of waiting, so that it notices done even when no more frames come. Frames
    // still queued at that point are left to the deletion.
    std::thread consumer([&] {
        while (!done) {
            ox2_frame* f = nullptr;
            if (ox2_poll_for_frame(queue, &f, nullptr)) {
                ++taken;
                std::lock_guard<std::mutex> lock(made);
                ox2_release_frame(f);
            }
        }
    });
    // The order matters: producers stop first, then the consumer, and only then is the queue
    // deleted, so no thread can use it afterwards.
    for (auto& t : producers) t.join();
    done = true;
    consumer.join();
    {
        std::lock_guard<std::mutex> lock(made);
        ox2_delete_frame_queue(queue);
    }
    // Two producers make 200 frames each, so 400 releases are due. Each frame ends in one of three
    // ways: dropped when the queue is full, released by the consumer, or released with the queue.
    EXPECT_EQ(frames.released.size(), 2u * per_producer);
}

TEST(ApiDepth, DistanceIsTheSampleTimesTheUnitsAddressedByStride) {
    counted_frames frames;
    auto sensor = std::make_shared<ox2_test::fake_depth_sensor>(0.001f);
    // 3 x 2 pixels of 16 bits, rows padded to 8 bytes.
    frame_holder depth(from_handle(frames.make(0, OX2_EXTENSION_DEPTH_FRAME, 16)));
    auto d = static_cast<depth_frame*>(depth.frame);
    d->assign(3, 2, 8, 16);
    d->set_sensor(sensor);
    // A row is 8 bytes, or 4 samples, so the sample for x, y is at index 4y + x. The 0xffff
    // entries at 3 and 7 are padding. Indexing by the width of 3 would read 500 instead of 1000
    // for pixel 2, 1.
    const uint16_t samples[8] = {0, 0, 0, 0xffff, 7, 500, 1000, 0xffff};
    std::memcpy(d->data.data(), samples, sizeof samples);
    ox2_error* e = nullptr;
    // Byte offset 1 * 8 + 2 * 2 = 12 is sample 6, and 1000 * 0.001 gives 1.
    EXPECT_FLOAT_EQ(ox2_depth_frame_get_distance(to_handle(d), 2, 1, &e), 1.0f);
    EXPECT_FLOAT_EQ(ox2_depth_frame_get_distance(to_handle(d), 1, 1, &e), 0.5f);
    EXPECT_FLOAT_EQ(ox2_depth_frame_get_distance(to_handle(d), 0, 0, &e), 0.0f);
    EXPECT_EQ(e, nullptr);
    // Column 3 exists in memory as padding but lies outside the width of 3, so the call fails and
    // returns 0.
    EXPECT_EQ(ox2_depth_frame_get_distance(to_handle(d), 3, 0, &e), 0.0f);
    EXPECT_EQ(error_text(e), "out of range value for argument \"x\"");
}

TEST(ApiDepth, DerivedFrameThatIsNotZ16AnswersFromItsSource) {
    counted_frames frames;
    auto sensor = std::make_shared<ox2_test::fake_depth_sensor>(0.01f);
    // Kept as a raw pointer because its one reference is handed to the derived frame by
    // set_original below.
    auto source_frame = static_cast<depth_frame*>(from_handle(frames.make(0, OX2_EXTENSION_DEPTH_FRAME, 4)));
    source_frame->assign(2, 1, 4, 16);
    source_frame->set_sensor(sensor);
    const uint16_t samples[2] = {100, 200};
    std::memcpy(source_frame->data.data(), samples, sizeof samples);

    frame_holder derived(from_handle(frames.make(0, OX2_EXTENSION_DISPARITY_FRAME, 8)));
    auto disparity = static_cast<disparity_frame*>(derived.frame);
    disparity->assign(2, 1, 8, 32);
    // The 32-bit disparity format is what sends the distance query to the original frame; the
    // disparity frame's own pixels are never filled.
    disparity->set_stream(ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_DISPARITY32, 2, 1));
    disparity->set_original(frame_holder(source_frame));
    // Pixel 1, 0 of the source holds 200, and 200 * 0.01 gives 2. The disparity frame has no
    // sensor set, so the units come from the source as well.
    EXPECT_FLOAT_EQ(ox2_depth_frame_get_distance(to_handle(disparity), 1, 0, nullptr), 2.0f);
}

TEST(ApiDepth, StereoBaselineOfADisparityFrameWithoutSensorIsZero) {
    counted_frames frames;
    ox2_test::log_capture log;
    frame_holder disparity(from_handle(frames.make(0, OX2_EXTENSION_DISPARITY_FRAME)));
    ox2_error* e = nullptr;
    // A missing sensor is not an error for the caller: the result is 0, e stays null and one
    // warning is logged.
    EXPECT_EQ(ox2_depth_stereo_frame_get_baseline(to_handle(disparity.frame), &e), 0.0f);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(log.count("WARNING", "sensor was nullptr"), 1u);
}

TEST(ApiDepth, PoseDataIsCopiedOut) {
    counted_frames frames;
    frame_holder pose_frame_holder(from_handle(frames.make(0, OX2_EXTENSION_POSE_FRAME, sizeof(ox2_pose))));
    ox2_pose stored{};
    stored.translation = {1, 2, 3};
    stored.rotation = {0, 0, 0, 1};
    stored.mapper_confidence = 3;
    std::memcpy(static_cast<frame*>(pose_frame_holder.frame)->data.data(), &stored, sizeof stored);
    ox2_pose pose{};
    ox2_error* e = nullptr;
    ox2_pose_frame_get_pose_data(to_handle(pose_frame_holder.frame), &pose, &e);
    EXPECT_EQ(e, nullptr);
    // The whole record is compared byte by byte, so the fields left at zero count as much as the
    // ones set above.
    EXPECT_EQ(std::memcmp(&pose, &stored, sizeof pose), 0);

    // Four bytes cannot hold a pose record, so the call must refuse instead of reading past the
    // payload.
    frame_holder short_pose(from_handle(frames.make(0, OX2_EXTENSION_POSE_FRAME, 4)));
    ox2_pose_frame_get_pose_data(to_handle(short_pose.frame), &pose, &e);
    EXPECT_EQ(error_text(e), "Pose frame is too short for a pose record");
}

TEST(ApiFrameSets, PartsComeOutWithTheirOwnReference) {
    counted_frames frames;
    processing_block block;
    std::vector<ox2_frame*> parts = {frames.make(1), frames.make(2)};
    ox2_error* e = nullptr;
    // The set takes over the references in parts, so the test does not release them itself.
    ox2_frame* set = ox2_allocate_composite_frame(block.get_source().get_c_wrapper(), parts.data(), 2, &e);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(ox2_embedded_frames_count(set, &e), 2);
    ox2_frame* second = ox2_extract_frame(set, 1, &e);
    EXPECT_EQ(ox2_get_frame_number(second, &e), 2u);
    // Drops the set's references to both parts. Frame 1 had no other and ends here, while frame 2
    // lives on through the extracted reference.
    ox2_release_frame(set);
    EXPECT_EQ(frames.released, std::vector<int>{1});
    ox2_release_frame(second);
    EXPECT_EQ(frames.released, (std::vector<int>{1, 2}));
    EXPECT_EQ(e, nullptr);
}

TEST(ApiFrameSets, CountOfAHundredAndTwentyEightPasses) {
    counted_frames frames;
    processing_block block;
    std::vector<ox2_frame*> parts;
    for (int n = 0; n < 128; ++n) parts.push_back(frames.make(n));
    ox2_error* e = nullptr;
    ox2_frame* set = ox2_allocate_composite_frame(block.get_source().get_c_wrapper(), parts.data(), 128, &e);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(ox2_embedded_frames_count(set, &e), 128);
    // One release of the set must release all 128 parts, since it holds their only references.
    ox2_release_frame(set);
    EXPECT_EQ(frames.released.size(), 128u);
}

TEST(ApiPoints, CountAndArraysOfAPointCloud) {
    counted_frames frames;
    // A point takes 20 bytes, 12 for the vertex and 8 for the texture coordinates. The count comes
    // from the payload size: 100 / 20 = 5.
    frame_holder cloud(from_handle(frames.make(0, OX2_EXTENSION_POINTS, 20 * 5)));
    ox2_error* e = nullptr;
    const ox2_frame* h = to_handle(cloud.frame);
    EXPECT_EQ(ox2_get_frame_points_count(h, &e), 5);
    auto vertices = reinterpret_cast<const char*>(ox2_get_frame_vertices(h, &e));
    auto texture = reinterpret_cast<const char*>(ox2_get_frame_texture_coordinates(h, &e));
    // The arrays lie one after the other, not interleaved, so the texture coordinates begin 60
    // bytes after the first vertex.
    EXPECT_EQ(texture - vertices, 12 * 5);
    EXPECT_EQ(e, nullptr);
}

TEST(ApiPoints, ExportConsumesTheTexture) {
    counted_frames frames;
    frame_holder cloud(from_handle(frames.make(0, OX2_EXTENSION_POINTS, 20 * 2)));
    // Ten floats for two points: vertices 0, 0, 0 and 1, 2, 3 first, then the coordinate pairs 0,
    // 0 and 0.5, 0.5. That is the 40 bytes copied below.
    std::vector<float> values = {0, 0, 0, 1, 2, 3, 0, 0, 0.5f, 0.5f};
    std::memcpy(static_cast<points*>(cloud.frame)->data.data(), values.data(), 40);
    ox2_frame* texture = frames.make(9, OX2_EXTENSION_VIDEO_FRAME, 12);
    static_cast<video_frame*>(from_handle(texture))->assign(2, 2, 6, 24);
    const std::string path = testing::TempDir() + "ox2-api-cloud.ply";
    ox2_error* e = nullptr;
    ox2_export_to_ply(to_handle(cloud.frame), path.c_str(), texture, &e);
    EXPECT_EQ(e, nullptr);
    // The export released the texture, so the test must not. The cloud is still owned by its
    // holder and is missing from the list.
    EXPECT_EQ(frames.released, std::vector<int>{9});
    std::remove(path.c_str());
}
