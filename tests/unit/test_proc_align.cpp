// Align: the exact rectangle fixture both ways, which frames a set gives, and the aligned
// profiles' ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "liborvix2/hpp/ox2_kernels.hpp"
#include "proc/camera-model.h"
#include "simd.h"
#include "unit/proc-test-support.h"

using namespace liborvix;
using ox2_test::block_under_test;

namespace {

// Feeds small synthetic frame sets through the align blocks and compares the result pixel by pixel
// with positions worked out by hand. align_scene supplies the profiles, their extrinsics and the
// frames, block_under_test collects the outputs, and parts_of opens an output set for inspection.
// Other tests cover incomplete sets, unsupported formats, the reuse of aligned profiles and the
// range of accepted stream types. The last one calls the kernels directly and requires the vector
// paths to give the same bytes as the scalar one.
constexpr int width = 128, height = 48;
// A power of two, so raw 1024 is exactly 1 m and 512 exactly 0.5 m, and the pixel shifts come out
// without rounding error.
constexpr float units = 0.0009765625f;  // 1/1024 m

// Depth and colour of one size and lens, the colour camera 6.25 cm to the side: 1 m of depth
// lands 32 pixels further right in colour, 0.5 m lands 64 pixels further.
struct align_scene {
    align_scene() : frames(units) {
        // The shift in pixels is focal length times offset over depth: 512 * 0.0625 / 1 = 32, and
        // twice that at half the distance. The profiles already exist here because members are
        // initialised before the constructor's body runs.
        environment::get_instance().get_extrinsics_graph().register_extrinsics(*depth_profile, *color_profile,
                                                                                ox2_test::translation(0.0625f));
        environment::get_instance().get_extrinsics_graph().register_same_extrinsics(*infrared_profile, *depth_profile);
        depth_values.assign(width * height, 1024);
        // One nearer pixel in a flat wall tests both its larger shift and which depth wins where
        // the two overlap.
        depth_values[5 * width + 5] = 512;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const size_t i = static_cast<size_t>(y * width + x);
                // Each colour pixel stores its own position in red and green, so an aligned pixel
                // reveals where it was taken from. Both sizes are below 256 and fit into a byte;
                // the constant blue separates a copied pixel from an empty one.
                color_values[3 * i] = static_cast<uint8_t>(x);
                color_values[3 * i + 1] = static_cast<uint8_t>(y);
                color_values[3 * i + 2] = 200;
            }
    }
    frame_interface* depth() { return frames.make(depth_profile, depth_values, width, height); }
    frame_interface* color(std::shared_ptr<video_stream_profile> profile = nullptr) {
        return frames.make(profile ? profile : color_profile, color_values, width, height, OX2_EXTENSION_VIDEO_FRAME, 24);
    }
    frame_interface* infrared() {
        return frames.make(infrared_profile, std::vector<uint8_t>(width * height, 77), width, height,
                           OX2_EXTENSION_VIDEO_FRAME);
    }

    // Must stay declared before the profiles, whose initialisers read it. The focal length is 512
    // pixels and the principal point is the image centre.
    ox2_intrinsics lens = ox2_test::pinhole(width, height, 512, 64, 24);
    ox2_test::frame_maker frames;
    std::shared_ptr<video_stream_profile> depth_profile = ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, lens);
    std::shared_ptr<video_stream_profile> color_profile = ox2_test::profile_with(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, lens);
    std::shared_ptr<video_stream_profile> infrared_profile =
            ox2_test::profile_with(OX2_STREAM_INFRARED, OX2_FORMAT_Y8, lens, 1);
    std::vector<uint16_t> depth_values;
    std::vector<uint8_t> color_values = std::vector<uint8_t>(width * height * 3);
};

// Gives an empty list for a null frame or one that is not a composite. The pointers are borrowed
// from the set and must not be used after it is released.
std::vector<frame_interface*> parts_of(const frame_holder& set) {
    std::vector<frame_interface*> parts;
    auto composite = dynamic_cast<composite_frame*>(set.frame);
    for (size_t i = 0; composite && i < composite->get_embedded_frames_count(); ++i)
        parts.push_back(composite->get_frame(i));
    return parts;
}

}  // namespace

TEST(Align, DepthToColourFollowsTheRectangleFixture) {
    align_scene scene;
    block_under_test block(ox2_create_align(OX2_STREAM_COLOR, nullptr));
    block.feed(scene.frames.set_of({scene.depth(), scene.color(), scene.infrared()}));
    ASSERT_EQ(block.outputs.size(), 1u);
    const auto parts = parts_of(block.outputs[0]);
    // The infrared frame is dropped when aligning to colour: the output holds the colour frame
    // itself, followed by the aligned depth.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->get_stream(), scene.color_profile);
    auto aligned = dynamic_cast<depth_frame*>(parts[1]);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(aligned->get_width(), width);
    EXPECT_EQ(aligned->get_bpp(), 16);
    const auto* z = reinterpret_cast<const uint16_t*>(aligned->get_frame_data());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A depth pixel fills a rectangle of 2 by 2 colour pixels. The near one at (5, 5)
            // moves by 64 and covers columns 69 and 70, rows 5 and 6.
            const bool near = (x == 69 || x == 70) && (y == 5 || y == 6);
            // Column 0 of the depth image lands at 32, so nothing reaches the columns left of it.
            // The wall also lands on column 69, from depth column 37, but the smaller depth is
            // kept.
            const uint16_t expected = x < 32 ? 0 : near ? 512 : 1024;
            ASSERT_EQ(z[y * width + x], expected) << x << "," << y;
        }
    // The aligned profile: the colour's size, the depth's lens, the depth stream.
    auto profile = std::dynamic_pointer_cast<video_stream_profile_interface>(aligned->get_stream());
    EXPECT_EQ(profile->get_stream_type(), OX2_STREAM_DEPTH);
    EXPECT_EQ(profile->get_intrinsics().ppx, 64);
    EXPECT_EQ(profile->get_width(), static_cast<uint32_t>(width));
}

TEST(Align, ColourToDepthTakesTheLastPixelOfEachRectangle) {
    align_scene scene;
    block_under_test block(ox2_create_align(OX2_STREAM_DEPTH, nullptr));
    block.feed(scene.frames.set_of({scene.depth(), scene.color(), scene.infrared()}));
    ASSERT_EQ(block.outputs.size(), 1u);
    const auto parts = parts_of(block.outputs[0]);
    // Towards depth, both other video frames are aligned, and the depth frame comes first.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]->get_stream(), scene.depth_profile);
    EXPECT_EQ(parts[1]->get_stream()->get_stream_type(), OX2_STREAM_COLOR);
    EXPECT_EQ(parts[2]->get_stream()->get_stream_type(), OX2_STREAM_INFRARED);
    const auto* rgb = parts[1]->get_frame_data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* pixel = rgb + 3 * (y * width + x);
            // Depth pixel (0, 0) covers colour columns 32 to 33 and rows 0 to 1. Later pixels of
            // the rectangle overwrite earlier ones, so (33, 1) is what remains.
            int expected_x = x + 33, expected_y = y + 1;
            // The near pixel covers columns 69 to 70 and rows 5 to 6, which leaves (70, 6).
            if (x == 5 && y == 5) expected_x = 70, expected_y = 6;
            // The whole rectangle has to lie inside the colour image: x + 33 <= 127 gives x <= 94,
            // and y + 1 <= 47 gives y <= 46. Other pixels stay zero.
            const bool covered = (x <= 94 && y <= 46) || (x == 5 && y == 5);
            if (!covered) {
                ASSERT_EQ(pixel[0] + pixel[1] + pixel[2], 0) << x << "," << y;
                continue;
            }
            ASSERT_EQ(pixel[0], expected_x) << x << "," << y;
            ASSERT_EQ(pixel[1], expected_y) << x << "," << y;
            ASSERT_EQ(pixel[2], 200);
        }
    // Infrared shares the depth camera: its pixels land one row down and across (the corner
    // rule), never outside.
    EXPECT_EQ(parts[2]->get_frame_data()[0], 77);
}

TEST(Align, SetsWithoutWhatAlignNeedsGiveNothingAndNonVideoFramesAreSkipped) {
    align_scene scene;
    ox2_test::log_capture log;
    block_under_test to_color(ox2_create_align(OX2_STREAM_COLOR, nullptr));
    // The four inputs are a bare frame, a set of one, a set without colour and a set without
    // depth. Each has its own log message, and none of them may produce an output.
    to_color.feed(scene.depth());
    to_color.feed(scene.frames.set_of({scene.depth()}));
    to_color.feed(scene.frames.set_of({scene.depth(), scene.infrared()}));
    to_color.feed(scene.frames.set_of({scene.color(), scene.infrared()}));
    EXPECT_TRUE(to_color.outputs.empty());
    EXPECT_TRUE(ox2_test::logged(log, "Trying to align a non composite frame"));
    EXPECT_TRUE(ox2_test::logged(log, "Trying to align a single frame"));
    EXPECT_TRUE(ox2_test::logged(log, "Only depth frame provided to align"));
    EXPECT_TRUE(ox2_test::logged(log, "No depth frame provided to align"));

    auto gyro_profile = std::make_shared<motion_stream_profile>();
    gyro_profile->set_stream_type(OX2_STREAM_GYRO);
    auto gyro = scene.frames.source->alloc_frame(OX2_EXTENSION_MOTION_FRAME, 12, ox2_test::stamped(0), true);
    gyro->set_stream(gyro_profile);
    // The same block that refused the earlier sets must still handle a complete one, leaving out
    // the motion frame instead of rejecting the whole set.
    to_color.feed(scene.frames.set_of({scene.depth(), scene.color(), gyro}));
    EXPECT_TRUE(ox2_test::logged(log, "Given frame of type 5, is not a liborvix::video_frame, ignoring it"));
    ASSERT_EQ(to_color.outputs.size(), 1u);
    EXPECT_EQ(parts_of(to_color.outputs[0]).size(), 2u);
}

TEST(Align, UnsupportedFormatsAlignToZerosAndEachPairKeepsOneUniqueId) {
    align_scene scene;
    block_under_test to_depth(ox2_create_align(OX2_STREAM_DEPTH, nullptr));
    auto yuyv = ox2_test::profile_with(OX2_STREAM_COLOR, OX2_FORMAT_YUYV, scene.lens);
    // The new profile needs its own entry in the extrinsics graph, since the scene registered only
    // its own three profiles.
    environment::get_instance().get_extrinsics_graph().register_same_extrinsics(*yuyv, *scene.color_profile);
    // The input bytes are non-zero, so zeros in the output cannot be copied pixels.
    to_depth.feed(scene.frames.set_of(
            {scene.depth(), scene.frames.make(yuyv, std::vector<uint16_t>(width * height, 0x8080), width, height,
                                              OX2_EXTENSION_VIDEO_FRAME)}));
    ASSERT_EQ(to_depth.outputs.size(), 1u);
    const auto parts = parts_of(to_depth.outputs[0]);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1]->get_stream()->get_format(), OX2_FORMAT_YUYV);
    const auto* bytes = parts[1]->get_frame_data();
    // Two bytes per pixel make 128 * 48 * 2 = 12288 bytes, and all of them must be zero.
    EXPECT_EQ(std::count(bytes, bytes + width * height * 2, 0), width * height * 2);

    block_under_test to_color(ox2_create_align(OX2_STREAM_COLOR, nullptr));
    std::set<int> ids;
    std::set<stream_profile_interface*> profiles;
    for (int n = 0; n < 100; ++n) {
        to_color.feed(scene.frames.set_of({scene.depth(), scene.color()}));
        // Index 1 is the aligned depth; index 0 is the colour frame passed through.
        ids.insert(parts_of(to_color.outputs.back())[1]->get_stream()->get_unique_id());
        // Addresses alone could repeat if a profile were freed and another made in its place, so
        // the unique ids are collected as well.
        profiles.insert(parts_of(to_color.outputs.back())[1]->get_stream().get());
        to_color.outputs.clear();
    }
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(profiles.size(), 1u);  // made once for the pair, not per frame
    // Another colour stream is another pair.
    auto second_color = ox2_test::profile_with(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, scene.lens);
    // Same position and lens as the first colour stream: only the profile's identity differs, and
    // that has to be enough for a new id.
    environment::get_instance().get_extrinsics_graph().register_same_extrinsics(*second_color, *scene.color_profile);
    to_color.feed(scene.frames.set_of({scene.depth(), scene.color(second_color)}));
    EXPECT_EQ(ids.count(parts_of(to_color.outputs.back())[1]->get_stream()->get_unique_id()), 0u);
}

TEST(Align, CreatorTakesStreamTypesUpToConfidence) {
    for (int stream = 0; stream <= 9; ++stream) {
        ox2_error* e = nullptr;
        ox2_processing_block* block = ox2_create_align(static_cast<ox2_stream>(stream), &e);
        EXPECT_NE(block, nullptr);
        EXPECT_EQ(e, nullptr);
        ox2_delete_processing_block(block);
    }
    // The values just outside the accepted range on either side.
    for (int stream : {10, -1}) {
        ox2_error* e = nullptr;
        EXPECT_EQ(ox2_create_align(static_cast<ox2_stream>(stream), &e), nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(ox2_get_error_message(e), "invalid enum value for argument \"align_to\"");
        EXPECT_EQ(ox2_get_liborvix_exception_type(e), OX2_EXCEPTION_TYPE_INVALID_VALUE);
        // The error object belongs to the caller and has to be freed for each failed call.
        ox2_free_error(e);
    }
}

TEST(AlignKernels, VectorLanesGiveTheScalarBytesUnderEveryModel) {
    std::mt19937 random(11);
    // A fixed seed repeats the same input from run to run, so a mismatch can be reproduced.
    std::uniform_int_distribution<int> depth_value(0, 4000);
    // With eight lanes, a row of 37 leaves five pixels over, so the handling of remainders is
    // compared too.
    const int w = 37, h = 23;  // not a multiple of the lane count
    std::vector<uint16_t> depth(w * h);
    // About a tenth of the pixels become zero, scattered so that pixels without depth share a
    // vector with valid ones.
    for (auto& d : depth) d = static_cast<uint16_t>(depth_value(random) < 400 ? 0 : depth_value(random));
    // Sized for the larger of the two other images, 60 * 4 by 40 * 4; the smaller one reads just
    // the beginning.
    std::vector<uint8_t> other_pixels(240 * 160 * 3);
    for (auto& p : other_pixels) p = static_cast<uint8_t>(random());
    const float c = std::cos(0.2f), s = std::sin(0.2f);
    // A turn of 0.2 radians about the y axis plus an offset on all three axes, so the transform is
    // more than a sideways shift.
    const ox2_extrinsics turned{{c, 0, -s, 0, 1, 0, s, 0, c}, {0.03f, 0.01f, -0.02f}};
    // The other image 1.5 times finer (rectangles of a few cells) and 6 times (larger ones).
    for (int fine : {1, 4}) {
        for (ox2_distortion depth_model : {OX2_DISTORTION_NONE, OX2_DISTORTION_INVERSE_BROWN_CONRADY}) {
            for (ox2_distortion other_model :
                 {OX2_DISTORTION_NONE, OX2_DISTORTION_MODIFIED_BROWN_CONRADY, OX2_DISTORTION_FTHETA}) {
                auto depth_in = ox2_test::pinhole(w, h, 30, 18.5f, 11, depth_model);
                auto other_in = ox2_test::pinhole(60 * fine, 40 * fine, 45.0f * fine, 30.0f * fine, 20.0f * fine, other_model);
                const float coefficients[5] = {0.1f, -0.05f, 0.01f, 0.02f, 0.01f};
                std::memcpy(depth_in.coeffs, coefficients, sizeof coefficients);
                std::memcpy(other_in.coeffs, coefficients, sizeof coefficients);
                if (other_model == OX2_DISTORTION_FTHETA) other_in.coeffs[0] = 1;
                auto run = [&](simd_path path) {
                    limit_simd_path(path);
                    // The aligned depth has the size of the other image at two bytes per pixel,
                    // the aligned colour the size of the depth image at three. Both start as
                    // zeros, so cells no rectangle reaches compare equal.
                    std::vector<uint8_t> z(60 * 40 * 2 * fine * fine), colour(w * h * 3);
                    align_z_to_other(z.data(), depth.data(), 0.001f, depth_in, turned, other_in);
                    align_other_to_z(colour.data(), depth.data(), 0.001f, depth_in, turned, other_in, other_pixels.data(),
                                     OX2_FORMAT_RGB8);
                    // The limit outlasts the call, so it is raised again before returning;
                    // otherwise a scalar run would also hold back code that follows.
                    limit_simd_path(simd_path::avx2);
                    // Both directions are joined into one buffer, so a single comparison covers
                    // them.
                    z.insert(z.end(), colour.begin(), colour.end());
                    return z;
                };
                const auto scalar = run(simd_path::scalar);
                for (simd_path path : {simd_path::sse41, simd_path::avx2})
                    EXPECT_EQ(scalar, run(path)) << depth_model << " " << other_model << " " << fine << "x";
                // Two buffers of zeros would also be equal, so the reference must contain a fair
                // amount of projected data for the comparison to mean anything.
                EXPECT_GT(std::count_if(scalar.begin(), scalar.end(), [](uint8_t b) { return b != 0; }), 100);
            }
        }
    }
}
