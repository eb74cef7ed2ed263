// The depth colouriser: its colour maps, linear and equalised colouring, presets, and what it
// does with sets and other streams.
#include <gtest/gtest.h>

#include <cmath>

#include "proc/color-map.h"
#include "unit/proc-test-support.h"

using namespace liborvix;
using ox2_test::block_under_test;

namespace {

// Feeds four-pixel images through a colorizer block and compares single RGB pixels with colours
// from the start, middle and end of the jet map. colour_scene makes the depth input one row high
// and as wide as its list, with one profile shared by its frames, so output profiles can be
// compared by pointer. A block keeps its options and appends to outputs from feed to feed, so an
// output index counts everything fed earlier in that test, and adding or moving a feed shifts the
// later indices.
struct colour_scene {
    frame_interface* depth(std::vector<uint16_t> values) {
        const int width = static_cast<int>(values.size());
        return frames.make(profile, values, width, 1);
    }
    ox2_test::frame_maker frames{0.001f};
    std::shared_ptr<video_stream_profile> profile =
            ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, ox2_test::pinhole(4, 1, 2, 2, 0.5f));
};

std::vector<int> rgb_at(const block_under_test& block, size_t output, size_t pixel) {
    // Output is packed RGB8, three bytes a pixel with no row padding to account for, as the images
    // have one row.
    const uint8_t* p = block.pixels<uint8_t>(output) + 3 * pixel;
    return {p[0], p[1], p[2]};
}

}  // namespace

TEST(ColorMap, QuantizedLevelsAndJetControlPoints) {
    const color_map& quantized = *color_maps()[7];
    ASSERT_EQ(quantized.size(), 7u);
    const int levels[] = {255, 212, 169, 127, 84, 42, 0};
    // The cast drops the fraction, so a level of 169 stands for a stored value from 169 up to, but
    // not including, 170.
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(static_cast<int>(quantized.data()[i].x), levels[i]) << i;
    // The index is the value times size - 1, cut to a whole number: 0.16 * 6 = 0.96 gives entry 0
    // and 0.9999 * 6 = 5.9994 gives entry 5. Only 1 itself reaches the last entry.
    EXPECT_EQ(static_cast<int>(quantized.lookup(0.16f).x), 255);
    EXPECT_EQ(static_cast<int>(quantized.lookup(0.9999f).x), 42);
    EXPECT_EQ(static_cast<int>(quantized.lookup(1).x), 0);
    EXPECT_EQ(quantized.lookup(std::nanf("")).x, quantized.data()[0].x);

    const color_map& jet = *color_maps()[0];
    EXPECT_EQ(jet.size(), 4001u);
    EXPECT_EQ(jet.data()[2000].x, 255);
    EXPECT_EQ(jet.data()[2000].y, 255);
    EXPECT_EQ(jet.data()[2000].z, 0);
    EXPECT_EQ(jet.calc(0.125f).y, 127.5f);
}

TEST(Colorizer, LinearRangeAndEqualisedColours) {
    colour_scene scene;
    block_under_test block(ox2_create_colorizer(nullptr));
    block.set(OX2_OPTION_HISTOGRAM_EQUALIZATION_ENABLED, 0);
    block.feed(scene.depth({3000, 9000, 0, 500}));
    ASSERT_EQ(block.outputs.size(), 1u);
    // With 0.001 per unit, 3000 is 3 and gets the middle of the jet map, entry 2000 above. 9000
    // lies past the far end and is clamped to the last colour, while 0 is a hole and stays black.
    EXPECT_EQ(rgb_at(block, 0, 0), (std::vector<int>{255, 255, 0}));
    EXPECT_EQ(rgb_at(block, 0, 1), (std::vector<int>{50, 0, 0}));
    EXPECT_EQ(rgb_at(block, 0, 2), (std::vector<int>{0, 0, 0}));
    block.set(OX2_OPTION_MIN_DISTANCE, 1);
    block.feed(scene.depth({3000, 9000, 0, 500}));
    // 500 is 0.5, now nearer than the minimum of 1, so it takes the first colour of the map
    // instead of black.
    EXPECT_EQ(rgb_at(block, 1, 3), (std::vector<int>{0, 0, 255}));
    auto out = dynamic_cast<video_frame*>(block.last());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->get_bpp(), 24);
    EXPECT_EQ(out->get_stream()->get_format(), OX2_FORMAT_RGB8);
    EXPECT_EQ(out->get_stream()->get_stream_type(), OX2_STREAM_DEPTH);
    // Compares pointers: changing an option between feeds must not make a new output profile.
    EXPECT_EQ(out->get_stream(), block.outputs[0]->get_stream());

    block.set(OX2_OPTION_HISTOGRAM_EQUALIZATION_ENABLED, 1);
    block.feed(scene.depth({700, 700, 0, 700}));
    // Equalising colours a depth by the share of valid pixels at or below it: 3 of 3 gives 1, the
    // end of the map.
    EXPECT_EQ(rgb_at(block, 2, 0), (std::vector<int>{50, 0, 0}));
    EXPECT_EQ(rgb_at(block, 2, 2), (std::vector<int>{0, 0, 0}));
    block.feed(scene.depth({0, 0, 0, 0}));
    // No valid depth at all leaves a total of zero, and the result must still be black.
    EXPECT_EQ(rgb_at(block, 3, 0), (std::vector<int>{0, 0, 0}));
    // Half the pixels at or nearer than 100: the nearest get the middle of the map.
    block.feed(scene.depth({100, 100, 200, 200}));
    EXPECT_EQ(rgb_at(block, 4, 0), (std::vector<int>{255, 255, 0}));
    // Holes count for no depth: half the depths are at 100 or nearer, not three quarters.
    block.feed(scene.depth({0, 100, 0, 200}));
    EXPECT_EQ(rgb_at(block, 5, 1), (std::vector<int>{255, 255, 0}));
    EXPECT_EQ(rgb_at(block, 5, 3), (std::vector<int>{50, 0, 0}));
}

TEST(Colorizer, PresetsWriteTheOtherOptionsAndFractionsActAsWhatThePresetReads) {
    block_under_test block(ox2_create_colorizer(nullptr));
    block.set(OX2_OPTION_VISUAL_PRESET, 2);
    EXPECT_EQ(block.get(OX2_OPTION_COLOR_SCHEME), 1);
    EXPECT_EQ(block.get(OX2_OPTION_MIN_DISTANCE), 0.3f);
    EXPECT_EQ(block.get(OX2_OPTION_MAX_DISTANCE), 1.5f);
    EXPECT_EQ(block.get(OX2_OPTION_HISTOGRAM_EQUALIZATION_ENABLED), 0);
    block.set(OX2_OPTION_VISUAL_PRESET, 3.5f);
    // The fraction is dropped before storing, so the value read back names the preset whose
    // settings were written.
    EXPECT_EQ(block.get(OX2_OPTION_VISUAL_PRESET), 3);
    EXPECT_EQ(block.get(OX2_OPTION_COLOR_SCHEME), 0);
    EXPECT_EQ(block.get(OX2_OPTION_MIN_DISTANCE), 1);
    EXPECT_EQ(block.get(OX2_OPTION_MAX_DISTANCE), 16);
    block.set(OX2_OPTION_VISUAL_PRESET, 0);
    EXPECT_EQ(block.get(OX2_OPTION_HISTOGRAM_EQUALIZATION_ENABLED), 1);
    // Preset 0 turns equalisation on but leaves the distances alone, so 16 is still there from
    // preset 3.
    EXPECT_EQ(block.get(OX2_OPTION_MAX_DISTANCE), 16);
}

TEST(Colorizer, SetsGiveOneOutputPerFrameAndOtherStreamsPass) {
    colour_scene scene;
    block_under_test block(ox2_create_colorizer(nullptr));
    auto color_profile = ox2_test::profile_with(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, ox2_test::pinhole(4, 1, 2, 2, 0.5f));
    for (int n = 0; n < 3; ++n) {
        auto color = scene.frames.make(color_profile, std::vector<uint8_t>(12, 1), 4, 1, OX2_EXTENSION_VIDEO_FRAME, 24);
        block.feed(scene.frames.set_of({scene.depth({1, 2, 3, 4}), color}));
        ASSERT_EQ(block.outputs.size(), static_cast<size_t>(2 * n + 2));
        // The colour frame comes out as the very same frame, not a copy, after the coloured depth
        // at index 2n.
        EXPECT_EQ(block.outputs[2 * n + 1].frame, color);
    }
    // One output profile for the depth stream across all sets.
    EXPECT_EQ(block.outputs[0]->get_stream(), block.outputs[4]->get_stream());

    // Disparity: read as rounded values, non-positive and NaN black, output kind kept.
    auto disparity_profile =
            ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_DISPARITY32, ox2_test::pinhole(4, 1, 2, 2, 0.5f));
    block.feed(scene.frames.make(disparity_profile, std::vector<float>{-3.0f, std::nanf(""), 20.4f, 1e9f}, 4, 1,
                                 OX2_EXTENSION_DISPARITY_FRAME));
    EXPECT_NE(dynamic_cast<disparity_frame*>(block.last()), nullptr);
    // Three sets of two frames filled outputs 0 to 5, so the disparity result is number 6.
    EXPECT_EQ(rgb_at(block, 6, 0), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(rgb_at(block, 6, 1), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(rgb_at(block, 6, 3), (std::vector<int>{50, 0, 0}));
}
