// Exported processing blocks: the application's processing callback, allocation inside it, the
// block's output to a callback or a queue, and who releases which reference.
#include <gtest/gtest.h>

#include <vector>

#include "frame.h"
#include "unit/api-fakes.h"
#include "unit/log-capture.h"

using namespace liborvix;

namespace {

// Makes 4 x 2 frames of 16 bits that note their number when the last reference goes. The list has
// no lock, so frames must be released on the test's own thread and before this object ends.
struct released_marks {
    ox2_frame* make(int number) {
        // 4 * 2 pixels of 2 bytes make 16 bytes, which agrees with the stride of 8 and the two
        // rows assigned next.
        auto f = source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 4 * 2 * 2, ox2_test::stamped(number, number), true);
        static_cast<video_frame*>(f)->assign(4, 2, 8, 16);
        f->set_stream(profile);
        f->attach_continuation(frame_continuation([this, number] { released.push_back(number); }, nullptr));
        return to_handle(f);
    }
    std::unique_ptr<frame_source> source = ox2_test::make_source(0);
    std::shared_ptr<video_stream_profile> profile = ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 2);
    std::vector<int> released;
};

// Allocates a copy of every frame modelled on it (all sizes from the model), emits the copy and
// releases the input.
void copy_and_emit(ox2_frame* frame, ox2_source* source, void*) {
    ox2_error* e = nullptr;
    ox2_frame* copy = ox2_allocate_synthetic_video_frame(source, ox2_get_frame_stream_profile(frame, nullptr), frame, 0,
                                                         0, 0, 0, OX2_EXTENSION_VIDEO_FRAME, &e);
    // Released only after the allocation, which reads the model, and also when the allocation
    // failed, because the callback owns its input either way.
    ox2_release_frame(frame);
    // Passes on the copy's reference, so the copy is not released here.
    if (copy) ox2_synthetic_frame_ready(source, copy, &e);
    ox2_free_error(e);
}

// Takes the reference without releasing it, so the test has to do that. The user pointer must be
// valid once a frame is processed; a null one will do for a block that gets none.
void keep_input(ox2_frame* frame, ox2_source*, void* user) {
    *static_cast<ox2_frame**>(user) = frame;
}

struct counting_output : ox2_frame_callback {
    void on_frame(ox2_frame* f) override {
        ++frames;
        ox2_release_frame(f);
    }
    // Only counts and deletes nothing, because the object lives on the test's stack and must
    // outlive the block.
    void release() override { ++releases; }
    int frames = 0;
    int releases = 0;
};

struct counting_processor : ox2_frame_processor_callback {
    void on_frame(ox2_frame* f, ox2_source*) override { ox2_release_frame(f); }
    // Counts the call for the same reason: the processor is a local of the test.
    void release() override { ++releases; }
    int releases = 0;
};

}  // namespace

TEST(ApiProcessing, OutputQueueReceivesFramesAllocatedFromTheModel) {
    released_marks marks;
    ox2_error* e = nullptr;
    ox2_processing_block* block = ox2_create_processing_block_fptr(copy_and_emit, nullptr, &e);
    ox2_frame_queue* queue = ox2_create_frame_queue(2, &e);
    ox2_start_processing_queue(block, queue, &e);
    ox2_process_frame(block, marks.make(1), &e);
    // The input is already released when the call returns, so the queued copy does not hold on to
    // it.
    EXPECT_EQ(marks.released, std::vector<int>{1});
    // A timeout of 0 is enough, as the copy was queued during ox2_process_frame.
    ox2_frame* out = ox2_wait_for_frame(queue, 0, &e);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ox2_get_frame_width(out, &e), 4);
    EXPECT_EQ(ox2_get_frame_height(out, &e), 2);
    EXPECT_EQ(ox2_get_frame_bits_per_pixel(out, &e), 16);
    EXPECT_EQ(ox2_get_frame_stride_in_bytes(out, &e), 8);
    EXPECT_EQ(ox2_get_frame_number(out, &e), 1u);
    EXPECT_EQ(ox2_get_frame_stream_profile(out, &e), marks.profile->get_c_wrapper());
    EXPECT_EQ(e, nullptr);
    ox2_release_frame(out);
    // The block goes before the queue it feeds.
    ox2_delete_processing_block(block);
    ox2_delete_frame_queue(queue);
}

TEST(ApiProcessing, TheProcessingCallbackGetsTheOnlyReference) {
    released_marks marks;
    ox2_frame* kept = nullptr;
    ox2_processing_block* block = ox2_create_processing_block_fptr(keep_input, &kept, nullptr);
    ox2_process_frame(block, marks.make(2), nullptr);
    EXPECT_TRUE(marks.released.empty());
    // This single release ends the frame, which shows that the block kept no reference of its own.
    ox2_release_frame(kept);
    EXPECT_EQ(marks.released, std::vector<int>{2});
    ox2_delete_processing_block(block);
}

TEST(ApiProcessing, ReadyFramesWithoutAnOutputAreReleased) {
    released_marks marks;
    ox2_processing_block* block = ox2_create_processing_block_fptr(copy_and_emit, nullptr, nullptr);
    ox2_error* e = nullptr;
    // The block was never started, so the copy has nowhere to go. That is not an error, and the
    // input is still released once; the copy itself is not tracked by marks.
    ox2_process_frame(block, marks.make(3), &e);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(marks.released, std::vector<int>{3});
    ox2_delete_processing_block(block);
}

TEST(ApiProcessing, AFailedCheckLeavesTheFrameWithTheCaller) {
    released_marks marks;
    ox2_frame* f = marks.make(4);
    ox2_error* e = nullptr;
    // The null block is refused before the frame is taken over, so the reference stays here and
    // the test releases it.
    ox2_process_frame(nullptr, f, &e);
    ox2_free_error(e);
    EXPECT_TRUE(marks.released.empty());
    ox2_release_frame(f);
}

TEST(ApiProcessing, FrameReadyWithoutASourceReleasesTheFrame) {
    released_marks marks;
    ox2_error* e = nullptr;
    // Unlike ox2_process_frame, this call consumes the frame even when it fails, so the test must
    // not release it again.
    ox2_synthetic_frame_ready(nullptr, marks.make(5), &e);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ox2_get_error_message(e), "null pointer passed for argument \"source\"");
    ox2_free_error(e);
    EXPECT_EQ(marks.released, std::vector<int>{5});
}

TEST(ApiProcessing, CallbackObjectsAreReleasedOnceWhenTheBlockLetsThemGo) {
    released_marks marks;
    counting_processor processor;
    counting_output first, second;
    ox2_processing_block* block = ox2_create_processing_block(&processor, nullptr);
    ox2_start_processing(block, &first, nullptr);
    // A second start replaces the output, and the first callback is released at that moment, not
    // when the block is deleted.
    ox2_start_processing(block, &second, nullptr);
    EXPECT_EQ(first.releases, 1);
    EXPECT_EQ(second.releases, 0);
    // The processor releases the frame and emits nothing, so the only release recorded for marks
    // is the input's.
    ox2_process_frame(block, marks.make(6), nullptr);
    // Deleting the block lets go of the current output and the processor, once each; the replaced
    // output is not released again.
    ox2_delete_processing_block(block);
    EXPECT_EQ(second.releases, 1);
    EXPECT_EQ(processor.releases, 1);
    EXPECT_EQ(marks.released, std::vector<int>{6});
}

TEST(ApiProcessing, BlockOptionsThroughTheOptionFunctions) {
    ox2_processing_block* block = ox2_create_processing_block_fptr(keep_input, nullptr, nullptr);
    // A block's handle also serves as an options handle, and the cast is needed because the two C
    // types are unrelated to the compiler.
    auto* options = reinterpret_cast<ox2_options*>(block);
    ox2_error* e = nullptr;
    EXPECT_EQ(ox2_supports_option(options, OX2_OPTION_FRAMES_QUEUE_SIZE, &e), 1);
    ox2_set_option(options, OX2_OPTION_FRAMES_QUEUE_SIZE, 4, &e);
    EXPECT_EQ(ox2_get_option(options, OX2_OPTION_FRAMES_QUEUE_SIZE, &e), 4.0f);
    // The starting values of -1 differ from the expected 32 and 16, so an output that was never
    // written would be noticed.
    float min = -1, max = -1, step = -1, def = -1;
    ox2_get_option_range(options, OX2_OPTION_FRAMES_QUEUE_SIZE, &min, &max, &step, &def, &e);
    EXPECT_EQ(max, 32.0f);
    // The default is still reported as 16 although the current value was set to 4 above.
    EXPECT_EQ(def, 16.0f);
    EXPECT_NE(ox2_get_option_description(options, OX2_OPTION_FRAMES_QUEUE_SIZE, &e), nullptr);
    EXPECT_EQ(ox2_is_option_read_only(options, OX2_OPTION_FRAMES_QUEUE_SIZE, &e), 0);
    EXPECT_EQ(e, nullptr);
    ox2_delete_processing_block(block);
}
