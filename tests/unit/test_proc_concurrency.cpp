// Blocks fed on one thread while their options change on another, and output callbacks that set
// their own block's options.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "unit/proc-test-support.h"

using namespace liborvix;
using ox2_test::block_under_test;

namespace {

// Puts processing blocks under three kinds of concurrent or nested use: options set from a second
// thread, options set from inside the output callback, and frames fed from two threads at once.
// Each block goes through the same life: create, start with a callback, feed, then delete once no
// thread can still call it. Callbacks own the frame they receive and release it, and their state
// travels through the user pointer, so that state must live until the block is done. The size is
// small because many frames go through each block.
constexpr int width = 32, height = 24;

// The setter writes b on even rounds and a on odd ones, so b is the first value a block sees.
struct option_change {
    ox2_option id;
    float a, b;
};

void release_output(ox2_frame* f, void*) { ox2_release_frame(f); }

// Feeds `frames` inputs while another thread flips the options between their two values.
void feed_while_options_change(ox2_processing_block* block, const std::function<frame_interface*()>& input,
                               std::vector<option_change> changes) {
    ox2_start_processing_fptr(block, release_output, nullptr, nullptr);
    // Shared by both threads, so it has to be atomic; the setter reads it only between rounds and
    // always finishes the round it is in.
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int n = 0; !done; ++n)
            for (const auto& c : changes)
                ox2_set_option(reinterpret_cast<ox2_options*>(block), c.id, n % 2 ? c.a : c.b, nullptr);
    });
    // The 60 inputs are not paced against the setter, so where an option change falls within a
    // frame differs from run to run.
    for (int i = 0; i < 60; ++i) ox2_process_frame(block, to_handle(input()), nullptr);
    done = true;
    // The setter uses the block until it ends, so the join must come before the delete.
    setter.join();
    ox2_delete_processing_block(block);
}

}  // namespace

TEST(ProcessingConcurrency, OptionsChangeOnAnotherThreadWhileFramesFlow) {
    ox2_test::frame_maker frames;
    auto lens = ox2_test::pinhole(width, height, 30, 16, 12);
    auto depth_profile = ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, lens);
    auto color_profile = ox2_test::profile_with(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, lens);
    // Links the two streams' positions in the global extrinsics graph, so a block that needs the
    // transform from depth to colour can find one.
    environment::get_instance().get_extrinsics_graph().register_same_extrinsics(*color_profile, *depth_profile);
    auto both = [&] {
        return frames.set_of({frames.make(depth_profile, std::vector<uint16_t>(width * height, 800), width, height),
                              frames.make(color_profile, std::vector<uint8_t>(width * height * 3, 1), width, height,
                                          OX2_EXTENSION_VIDEO_FRAME, 24)});
    };
    // The texture source is chosen by stream id; alternating with color_id + 1 switches the point
    // cloud between the colour stream and an id that is not the colour stream's.
    const float color_id = static_cast<float>(color_profile->get_unique_id());
    // No result is compared here: a failure shows as a crash, a hang or a sanitizer report. The
    // helper deletes the block, so each call is given a new one.
    feed_while_options_change(ox2_create_pointcloud(nullptr), both,
                              {{OX2_OPTION_TEXTURE_SOURCE, color_id, color_id + 1}, {OX2_OPTION_FILTER_MAGNITUDE, 1, 2}});
    feed_while_options_change(ox2_create_colorizer(nullptr), both,
                              {{OX2_OPTION_VISUAL_PRESET, 1, 2}, {OX2_OPTION_COLOR_SCHEME, 3, 7},
                               {OX2_OPTION_HISTOGRAM_EQUALIZATION_ENABLED, 0, 1}});
    feed_while_options_change(ox2_create_decimation_filter_block(nullptr), both, {{OX2_OPTION_FILTER_MAGNITUDE, 2, 3}});
    feed_while_options_change(ox2_create_spatial_filter_block(nullptr), both,
                              {{OX2_OPTION_FILTER_SMOOTH_ALPHA, 0.3f, 0.9f}, {OX2_OPTION_HOLES_FILL, 0, 5},
                               {OX2_OPTION_FILTER_SMOOTH_DELTA, 5, 40}, {OX2_OPTION_FILTER_MAGNITUDE, 1, 3}});
    feed_while_options_change(ox2_create_temporal_filter_block(nullptr), both,
                              {{OX2_OPTION_HOLES_FILL, 1, 8}, {OX2_OPTION_FILTER_SMOOTH_ALPHA, 0.2f, 0.7f},
                               {OX2_OPTION_FILTER_SMOOTH_DELTA, 10, 60}});
    feed_while_options_change(ox2_create_hole_filling_filter_block(nullptr), both, {{OX2_OPTION_HOLES_FILL, 0, 2}});
}

TEST(ProcessingConcurrency, OutputCallbackSetsItsOwnBlocksOptions) {
    ox2_test::frame_maker frames;
    auto profile = ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, ox2_test::pinhole(8, 4, 4, 4, 2));
    struct row {
        ox2_processing_block* block;
        ox2_option option;
        float value;
    };
    // Values are compared exactly after a round trip through the option, so each must be one its
    // option accepts and stores unchanged.
    const row rows[] = {
            {ox2_create_colorizer(nullptr), OX2_OPTION_VISUAL_PRESET, 2},
            {ox2_create_decimation_filter_block(nullptr), OX2_OPTION_FILTER_MAGNITUDE, 4},
            {ox2_create_spatial_filter_block(nullptr), OX2_OPTION_FILTER_SMOOTH_DELTA, 30},
            {ox2_create_temporal_filter_block(nullptr), OX2_OPTION_FILTER_SMOOTH_ALPHA, 0.6f},
            {ox2_create_hole_filling_filter_block(nullptr), OX2_OPTION_HOLES_FILL, 2},
            {ox2_create_pointcloud(nullptr), OX2_OPTION_FILTER_MAGNITUDE, 1},
    };
    for (const auto& r : rows) {
        // Declared inside the loop so each block starts counting from zero; the block is deleted
        // before ctx goes out of scope.
        struct context {
            const row* r;
            int outputs = 0;
        } ctx{&r};
        ox2_start_processing_fptr(
                r.block,
                [](ox2_frame* f, void* user) {
                    auto* c = static_cast<context*>(user);
                    ++c->outputs;
                    // Runs while ox2_process_frame is still on the stack, so a block that held a
                    // non-recursive lock shared with its option setters during the callback would
                    // deadlock here.
                    ox2_set_option(reinterpret_cast<ox2_options*>(c->r->block), c->r->option, c->r->value, nullptr);
                    ox2_release_frame(f);
                },
                &ctx, nullptr);
        for (int i = 0; i < 3; ++i)
            ox2_process_frame(r.block, to_handle(frames.make(profile, std::vector<uint16_t>(32, 700), 8, 4)), nullptr);
        // outputs is a plain int read without waiting, which relies on the callback having run, on
        // this thread, before ox2_process_frame returns.
        EXPECT_EQ(ctx.outputs, 3);
        EXPECT_EQ(ox2_get_option(reinterpret_cast<ox2_options*>(r.block), r.option, nullptr), r.value);
        ox2_delete_processing_block(r.block);
    }
}

TEST(ProcessingConcurrency, TwoThreadsFeedOneBlock) {
    auto lens = ox2_test::pinhole(width, height, 30, 16, 12);
    auto depth_profile = ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, lens);
    auto color_profile = ox2_test::profile_with(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, lens);
    environment::get_instance().get_extrinsics_graph().register_same_extrinsics(*color_profile, *depth_profile);
    // The align creator takes a stream as well, so captureless lambdas fix that argument and
    // convert to the same function pointer type as the others.
    ox2_processing_block* (*creators[])(ox2_error**) = {
            ox2_create_pointcloud, ox2_create_colorizer, ox2_create_decimation_filter_block,
            ox2_create_spatial_filter_block, ox2_create_temporal_filter_block, ox2_create_hole_filling_filter_block,
            [](ox2_error** e) { return ox2_create_align(OX2_STREAM_COLOR, e); },
            [](ox2_error** e) { return ox2_create_align(OX2_STREAM_DEPTH, e); }};
    for (auto create : creators) {
        ox2_processing_block* block = create(nullptr);
        // Set on every block to keep the loop uniform, with a null error pointer and no check of
        // the outcome; it is meant for the point cloud, which takes its texture from this stream.
        ox2_set_option(reinterpret_cast<ox2_options*>(block), OX2_OPTION_TEXTURE_SOURCE,
                       static_cast<float>(color_profile->get_unique_id()), nullptr);
        // Either feeder may be in the callback at the same moment, so a plain int would lose
        // increments.
        std::atomic<int> outputs{0};
        ox2_start_processing_fptr(
                block,
                [](ox2_frame* f, void* count) {
                    ++*static_cast<std::atomic<int>*>(count);
                    ox2_release_frame(f);
                },
                &outputs, nullptr);
        auto feeder = [&] {
            // Each thread has its own frame maker, leaving the block, the two profiles and the
            // counter as what they share.
            ox2_test::frame_maker frames;
            for (int i = 0; i < 40; ++i) {
                auto set = frames.set_of(
                        {frames.make(depth_profile, std::vector<uint16_t>(width * height, 900), width, height),
                         frames.make(color_profile, std::vector<uint8_t>(width * height * 3, 5), width, height,
                                     OX2_EXTENSION_VIDEO_FRAME, 24)});
                ox2_process_frame(block, to_handle(set), nullptr);
            }
        };
        std::thread a(feeder), b(feeder);
        a.join();
        b.join();
        // Two feeders of 40 sets make 80 inputs, each giving at least one output. The bound is not
        // an equality because a block may emit several frames for a set, as a colorizer does when
        // it passes the colour frame on.
        EXPECT_GE(outputs.load(), 80);
        ox2_delete_processing_block(block);
    }
}
