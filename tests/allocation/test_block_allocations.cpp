// Once warm, a block allocates nothing per frame: output frames come back to its pools, profiles
// and working storage are reused, sets included.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "allocation/counting-new.h"
#include "environment.h"
#include "software-device.h"
#include "unit/proc-test-support.h"

using namespace liborvix;

namespace {

// Handing each output back at once lets the block's pool reuse it for the next frame.
void release_output(ox2_frame* f, void*) { ox2_release_frame(f); }

constexpr int width = 64, height = 48;

struct allocation_scene {
    allocation_scene() {
        // Aligning and texture mapping need a transform between the depth and colour viewpoints,
        // so the two profiles are linked before any block runs.
        environment::get_instance().get_extrinsics_graph().register_extrinsics(*depth_profile, *color_profile,
                                                                                ox2_test::translation(0.02f));
        // Values run from 500 to 1199 and then repeat: pixel 699 holds 1199 and pixel 700 holds
        // 500 again. None is zero, so no pixel counts as missing depth.
        for (size_t i = 0; i < depth_values.size(); ++i) depth_values[i] = static_cast<uint16_t>(500 + i % 700);
        auto& stereo = device->add_software_sensor("Stereo");
        stereo.add_read_only_option(OX2_OPTION_DEPTH_UNITS, 0.001f);
        stereo.add_read_only_option(OX2_OPTION_STEREO_BASELINE, 0.05f);
        // Frames from this maker carry a sensor with depth units and a stereo baseline, the two
        // values that converting between depth and disparity depends on.
        stereo_frames.sensor = stereo.shared_from_this();
    }
    frame_interface* depth() { return frames.make(depth_profile, depth_values, width, height); }
    frame_interface* disparity() {
        return stereo_frames.make(disparity_profile, std::vector<float>(width * height, 40.5f), width, height,
                           OX2_EXTENSION_DISPARITY_FRAME);
    }
    frame_interface* color() {
        return frames.make(color_profile, std::vector<uint8_t>(width * height * 3, 90), width, height,
                           OX2_EXTENSION_VIDEO_FRAME, 24);
    }
    frame_interface* both() { return frames.set_of({depth(), color()}); }
    // Depth and colour rows followed by `padding` bytes: an odd padding makes the blocks read
    // 16-bit rows from a packed copy.
    frame_interface* padded_depth(int padding, ox2_test::frame_maker& maker) {
        // With padding 5 the stride is 133 bytes, so row 1 starts at an odd offset where 16-bit
        // values are misaligned. With padding 6 it is 134 and every row starts at an even offset.
        const int stride = width * 2 + padding;
        std::vector<uint8_t> pixels(static_cast<size_t>(stride * height), 0xA5);
        // The source rows are packed at 128 bytes each, so they are copied one at a time to leave
        // the padding between them.
        for (int y = 0; y < height; ++y) std::memcpy(&pixels[y * stride], &depth_values[y * width], width * 2);
        return maker.make(depth_profile, pixels, width, height, OX2_EXTENSION_DEPTH_FRAME, 16, 1, stride);
    }
    frame_interface* padded_both(int padding) {
        // The padding is the same number of bytes for both images, but the strides differ: for
        // padding 5, colour rows take 197 bytes and depth rows 133.
        const int stride = width * 3 + padding;
        auto color = frames.make(color_profile, std::vector<uint8_t>(static_cast<size_t>(stride * height), 90), width,
                                 height, OX2_EXTENSION_VIDEO_FRAME, 24, 1, stride);
        return frames.set_of({padded_depth(padding, frames), color});
    }

    ox2_test::frame_maker frames{0.001f};
    std::shared_ptr<software_device> device = std::make_shared<software_device>();
    ox2_test::frame_maker stereo_frames;
    // Must stay ahead of the profiles, which are built from it: members are initialised in the
    // order of their declaration.
    ox2_intrinsics lens = ox2_test::pinhole(width, height, 60, 32, 24);
    std::shared_ptr<video_stream_profile> depth_profile = ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, lens);
    std::shared_ptr<video_stream_profile> disparity_profile =
            ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_DISPARITY32, lens);
    std::shared_ptr<video_stream_profile> color_profile = ox2_test::profile_with(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, lens);
    // The parentheses create 3072 elements; braces around the product would create a single
    // element. The constructor body then fills them in.
    std::vector<uint16_t> depth_values = std::vector<uint16_t>(width * height);
};

// Allocations made while the block processes `frames` inputs after as many warm-up inputs. The
// block's output is released unless the caller started the block with a callback of its own.
size_t steady_allocations(ox2_processing_block* block, const std::function<frame_interface*()>& next_input,
                          bool release_outputs = true) {
    if (release_outputs) ox2_start_processing_fptr(block, release_output, nullptr, nullptr);
    constexpr int warm_up = 40, measured = 40;
    for (int i = 0; i < warm_up; ++i) ox2_process_frame(block, to_handle(next_input()), nullptr);
    size_t total = 0;
    for (int i = 0; i < measured; ++i) {
        // The input is built before the counter is read, so the allocations of the test's own
        // frame are left out of the total.
        frame_interface* input = next_input();
        const size_t before = ox2_test::allocations_on_this_thread();
        ox2_process_frame(block, to_handle(input), nullptr);
        // The counter belongs to the calling thread, so only work the block does inside this call
        // is measured; allocations on another thread would not show.
        total += ox2_test::allocations_on_this_thread() - before;
    }
    // The block is used up here, so each call needs a newly created one, and no callback can
    // follow the return.
    ox2_delete_processing_block(block);
    return total;
}

}  // namespace

TEST(BlockAllocations, NoBlockAllocatesPerFrameOnceWarm) {
    // Proves that the counter works before zeros are trusted: if the replaced operator new were
    // not linked in, every later check would pass without measuring anything.
    const size_t before = ox2_test::allocations_on_this_thread();
    int* probe = new int(1);
    asm volatile("" : : "g"(probe) : "memory");  // keeps the compiler from eliding the pair
    delete probe;
    ASSERT_EQ(ox2_test::allocations_on_this_thread() - before, 1u) << "the counting operator new is not in use";
    allocation_scene scene;
    struct block_case {
        const char* name;
        ox2_processing_block* block;
        std::function<frame_interface*()> input;
    };
    ox2_processing_block* cloud = ox2_create_pointcloud(nullptr);
    // The option takes the colour profile's unique id as a float, which picks the colour frame of
    // each set as the texture.
    ox2_set_option(reinterpret_cast<ox2_options*>(cloud), OX2_OPTION_TEXTURE_SOURCE,
                   static_cast<float>(scene.color_profile->get_unique_id()), nullptr);
    // Set on this block only; padded_cloud keeps its default, so the two point cloud cases run
    // with different settings.
    ox2_set_option(reinterpret_cast<ox2_options*>(cloud), OX2_OPTION_FILTER_MAGNITUDE, 2, nullptr);
    ox2_processing_block* padded_cloud = ox2_create_pointcloud(nullptr);
    ox2_set_option(reinterpret_cast<ox2_options*>(padded_cloud), OX2_OPTION_TEXTURE_SOURCE,
                   static_cast<float>(scene.color_profile->get_unique_id()), nullptr);
    // All blocks are created before the first one runs, and steady_allocations deletes each in
    // turn. The inputs capture the scene by reference, so it has to outlive the loop.
    const block_case cases[] = {
            {"pointcloud", cloud, [&] { return scene.both(); }},
            {"align to colour", ox2_create_align(OX2_STREAM_COLOR, nullptr), [&] { return scene.both(); }},
            {"align to depth", ox2_create_align(OX2_STREAM_DEPTH, nullptr), [&] { return scene.both(); }},
            {"colorizer", ox2_create_colorizer(nullptr), [&] { return scene.both(); }},
            {"decimation", ox2_create_decimation_filter_block(nullptr), [&] { return scene.both(); }},
            {"disparity to depth", ox2_create_disparity_transform_block(0, nullptr), [&] { return scene.disparity(); }},
            {"spatial", ox2_create_spatial_filter_block(nullptr), [&] { return scene.both(); }},
            {"spatial disparity", ox2_create_spatial_filter_block(nullptr), [&] { return scene.disparity(); }},
            {"temporal", ox2_create_temporal_filter_block(nullptr), [&] { return scene.both(); }},
            {"hole filling", ox2_create_hole_filling_filter_block(nullptr), [&] { return scene.both(); }},
            {"pointcloud, odd padding", padded_cloud, [&] { return scene.padded_both(5); }},
            {"align to colour, odd padding", ox2_create_align(OX2_STREAM_COLOR, nullptr),
             [&] { return scene.padded_both(5); }},
            {"align to depth, odd padding", ox2_create_align(OX2_STREAM_DEPTH, nullptr),
             [&] { return scene.padded_both(5); }},
            {"colorizer, odd padding", ox2_create_colorizer(nullptr), [&] { return scene.padded_both(5); }},
            {"decimation, odd padding", ox2_create_decimation_filter_block(nullptr),
             [&] { return scene.padded_both(5); }},
            {"depth to disparity, odd padding", ox2_create_disparity_transform_block(1, nullptr),
             [&] { return scene.padded_depth(5, scene.stereo_frames); }},
            {"decimation, even padding", ox2_create_decimation_filter_block(nullptr),
             [&] { return scene.padded_both(6); }},
    };
    // EXPECT rather than ASSERT lets the loop go on after a failure, so every block is still
    // measured and deleted, and the name tells which one allocated.
    for (const auto& c : cases) EXPECT_EQ(steady_allocations(c.block, c.input), 0u) << c.name;
}

// Frame sets come from the block's pool with their parts held in place: depth and colour frames
// fed in turn, a set per pair, nothing allocated per set. The frames have no sensor, so the
// syncer gives each stream a leaf of its own.
TEST(BlockAllocations, TheSyncerAllocatesNothingPerSetOnceWarm) {
    allocation_scene scene;
    const std::vector<uint8_t> color_pixels(width * height * 3, 90);
    int fed = 0;
    size_t sets = 0;
    auto next_input = [&] {
        // Two consecutive inputs share a number: fed 0 and 1 give 1, fed 2 and 3 give 2. It is
        // computed before fed is incremented below, so the depth and colour frames of a pair
        // match.
        const unsigned long long number = 1 + static_cast<unsigned long long>(fed / 2);
        frame_interface* f =
                fed++ % 2 == 0
                        ? scene.frames.make(scene.depth_profile, scene.depth_values, width, height,
                                            OX2_EXTENSION_DEPTH_FRAME, 16, number)
                        : scene.frames.make(scene.color_profile, color_pixels, width, height, OX2_EXTENSION_VIDEO_FRAME,
                                            24, number);
        f->set_sensor(nullptr);
        return f;
    };
    ox2_processing_block* syncer = ox2_create_sync_processing_block(nullptr);
    ox2_start_processing_fptr(
            syncer,
            [](ox2_frame* set, void* count) {
                // The lambda has to convert to a plain function pointer and so captures nothing;
                // the counter reaches it through the user pointer.
                ++*static_cast<size_t*>(count);
                ox2_release_frame(set);
            },
            &sets, nullptr);
    // False keeps the counting callback installed above, which also releases the sets.
    EXPECT_EQ(steady_allocations(syncer, next_input, false), 0u);
    // Warm-up and measurement feed 80 frames, which make 40 pairs. Without this check, a syncer
    // that never delivered a set could pass by allocating nothing.
    EXPECT_GE(sets, 40u);
}
