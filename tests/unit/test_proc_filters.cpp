// The depth filters: decimation, disparity transform, spatial, temporal and hole filling, with
// the creators' option tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <functional>
#include <random>
#include <cmath>
#include <limits>

#include "core/video.h"
#include "proc/hole-filling-filter.h"
#include "proc/spatial-filter.h"
#include "proc/temporal-filter.h"
#include "simd.h"
#include "software-device.h"
#include "unit/log-capture.h"
#include "unit/proc-test-support.h"

using namespace liborvix;
using ox2_test::block_under_test;
using ox2_test::frame_maker;

namespace {

// The focal length is 600 at every size and the principal point sits at the exact centre, so a
// width of 3 gives 1.5 and not 1. Passing OX2_FORMAT_DISPARITY32 changes the format only; the
// stream type stays depth.
std::shared_ptr<video_stream_profile> depth_profile(int width, int height, ox2_format format = OX2_FORMAT_Z16) {
    return ox2_test::profile_with(OX2_STREAM_DEPTH, format,
                                  ox2_test::pinhole(width, height, 600, width / 2.0f, height / 2.0f));
}

// Copies the first count values of the output at position index, counted from 0 in the order the
// block delivered them. Nothing checks count against the frame's size, so the caller must know the
// output holds that many. The copy does not depend on the frame afterwards.
template <class T>
std::vector<T> values_of(const block_under_test& block, size_t index, size_t count) {
    const T* p = block.pixels<T>(index);
    // Pointers do not convert to a pixel value, so the braces pick the iterator-range constructor
    // and not a two-element list.
    return {p, p + count};
}

}  // namespace

// ---- option tables ------------------------------------------------------------------------------

TEST(ProcessingBlockOptions, EveryCreatorRegistersItsOptionsWithRangesAndTexts) {
    // The expected registration of one option. The default need not lie inside the range: the
    // texture source starts at -1 while its minimum is 0. A null text_of_default means that the
    // option gives no text for its default value.
    struct option_row {
        ox2_option id;
        float min, max, step, def;
        const char* description;
        const char* text_of_default;
    };
    struct block_row {
        const char* name;
        // A plain function pointer, which the captureless lambdas below convert to. They hide the
        // error argument, so a failed creation shows up as a null block.
        ox2_processing_block* (*create)();
        std::vector<option_row> options;
    };
    // The options count as well as their values: an option missing here makes the total below
    // differ. The float 2147483647.0f is rounded to 2147483648, which does no harm because the
    // range is reported and compared as float too.
    const block_row blocks[] = {
            {"pointcloud", [] { return ox2_create_pointcloud(nullptr); },
             {{OX2_OPTION_TEXTURE_SOURCE, 0, 2147483647.0f, 1, -1, "Mapped stream ID", nullptr},
              {OX2_OPTION_FILTER_MAGNITUDE, 0, 2, 1, 0, "Occlusion removal", "Off"}}},
            {"colorizer", [] { return ox2_create_colorizer(nullptr); },
             {{OX2_OPTION_MIN_DISTANCE, 0, 16, 0.1f, 0, "Min range in meters", nullptr},
              {OX2_OPTION_MAX_DISTANCE, 0, 16, 0.1f, 6, "Max range in meters", nullptr},
              {OX2_OPTION_COLOR_SCHEME, 0, 8, 1, 0, "Color map", "Jet"},
              {OX2_OPTION_VISUAL_PRESET, 0, 3, 1, 0, "Preset depth colorization", "Dynamic"},
              {OX2_OPTION_HISTOGRAM_EQUALIZATION_ENABLED, 0, 1, 1, 1, "Perform histogram equalization", nullptr}}},
            {"decimation", [] { return ox2_create_decimation_filter_block(nullptr); },
             {{OX2_OPTION_FILTER_MAGNITUDE, 1, 8, 1, 2, "Decimation scale", nullptr}}},
            {"spatial", [] { return ox2_create_spatial_filter_block(nullptr); },
             {{OX2_OPTION_FILTER_SMOOTH_ALPHA, 0.25f, 1, 0.01f, 0.5f,
               "Alpha factor of Exp.moving average, 1 = no filter, 0 = infinite filter", nullptr},
              {OX2_OPTION_FILTER_SMOOTH_DELTA, 1, 50, 1, 20, "Edge-preserving Threshold", nullptr},
              {OX2_OPTION_FILTER_MAGNITUDE, 1, 5, 1, 2, "Filtering iterations", nullptr},
              {OX2_OPTION_HOLES_FILL, 0, 5, 1, 0, "Holes filling mode", "Disabled"}}},
            {"temporal", [] { return ox2_create_temporal_filter_block(nullptr); },
             {{OX2_OPTION_HOLES_FILL, 0, 8, 1, 3, "Persistency mode", "Valid in 2/last 4"},
              {OX2_OPTION_FILTER_SMOOTH_ALPHA, 0, 1, 0.01f, 0.4f,
               "Alpha factor of Exp. moving average, 1=no filter, 0=infinite filter", nullptr},
              {OX2_OPTION_FILTER_SMOOTH_DELTA, 1, 100, 1, 20, "Edge-preserving (gradient) threshold", nullptr}}},
            {"hole filling", [] { return ox2_create_hole_filling_filter_block(nullptr); },
             {{OX2_OPTION_HOLES_FILL, 0, 2, 1, 1, "Hole Filling mode", "Farest from around"}}},
    };
    for (const auto& row : blocks) {
        ox2_processing_block* block = row.create();
        ASSERT_NE(block, nullptr) << row.name;
        // The option functions of the C API take an ox2_options handle, so the block's handle is
        // passed on as one.
        auto* options = reinterpret_cast<ox2_options*>(block);
        EXPECT_TRUE(ox2_supports_option(options, OX2_OPTION_FRAMES_QUEUE_SIZE, nullptr)) << row.name;
        // Counting needs the container behind the handle, because each id has to be asked for,
        // including those that the row does not list.
        auto* internal = dynamic_cast<options_container*>(block->block.get());
        size_t registered = 0;
        for (int id = 0; id < OX2_OPTION_COUNT; ++id)
            registered += internal->supports_option(static_cast<ox2_option>(id));
        // The extra one is the frames-queue size that was checked above and is not in the rows.
        // The point cloud, with two rows, must therefore report exactly three options; a new
        // option fails here until it gets a row.
        EXPECT_EQ(registered, row.options.size() + 1) << row.name;
        for (const auto& option : row.options) {
            float min, max, step, def;
            ox2_error* e = nullptr;
            ox2_get_option_range(options, option.id, &min, &max, &step, &def, &e);
            // An assertion and not an expectation, since the five numbers below are never written
            // when the call fails and comparing them would read uninitialised floats.
            ASSERT_EQ(e, nullptr) << row.name << " " << option.description;
            EXPECT_EQ(min, option.min) << option.description;
            EXPECT_EQ(max, option.max) << option.description;
            EXPECT_EQ(step, option.step) << option.description;
            EXPECT_EQ(def, option.def) << option.description;
            EXPECT_STREQ(ox2_get_option_description(options, option.id, nullptr), option.description);
            // The current value must equal the default for a fresh block. The texture source is
            // left out of this rule, as its default of -1 is no value within its own range.
            if (option.id != OX2_OPTION_TEXTURE_SOURCE) {
                EXPECT_EQ(ox2_get_option(options, option.id, nullptr), option.def) << option.description;
            }
            // Asks for the text of the default value, whatever the current value is. For the
            // temporal filter that is mode 3, which reads "Valid in 2/last 4".
            const char* text = ox2_get_option_value_description(options, option.id, option.def, nullptr);
            if (option.text_of_default) {
                EXPECT_STREQ(text, option.text_of_default) << option.description;
            } else {
                EXPECT_EQ(text, nullptr) << option.description;
            }
        }
        ox2_delete_processing_block(block);
    }
    // The disparity transform has no option at all, not even the frames-queue size.
    for (unsigned char direction : {0, 1, 2, 255}) {
        ox2_processing_block* block = ox2_create_disparity_transform_block(direction, nullptr);
        ASSERT_NE(block, nullptr);
        auto* internal = dynamic_cast<options_container*>(block->block.get());
        for (int id = 0; id < OX2_OPTION_COUNT; ++id)
            EXPECT_FALSE(internal->supports_option(static_cast<ox2_option>(id))) << id;
        ox2_delete_processing_block(block);
    }
}

// An option whose setting was refused after it stored the value's truncation: the block runs what
// the option now reads, as if that had been set directly, and no longer what was set before. Each
// block has streamed before the change, so settings the stream carries are not made afresh.
TEST(ProcessingBlockOptions, ARefusedSettingLeavesTheBlockRunningWhatItsOptionReads) {
    using run_frames = std::function<std::vector<uint8_t>(block_under_test&)>;
    // Returns a copy of the whole buffer, padding included, so two results can be compared after
    // later frames have replaced the last output. The reference cast throws if the output is not a
    // frame of that type.
    const auto bytes_of_last = [](const block_under_test& block) {
        return dynamic_cast<liborvix::frame&>(*block.last()).data;
    };
    // One Z16 frame of `width` x `height` per image, all of one stream; the last output's bytes.
    const auto depth_frames = [&](int width, int height, std::vector<std::vector<uint16_t>> images) -> run_frames {
        // The profile is made once per case and captured, so all three blocks and both runs of
        // each see the same stream. With a new profile per run a block could pick up its settings
        // afresh for the new stream, and the case would no longer test the change of setting.
        auto profile = depth_profile(width, height);
        return [=](block_under_test& block) {
            frame_maker frames;
            for (const auto& image : images) block.feed(frames.make(profile, image, width, height));
            return bytes_of_last(block);
        };
    };
    // A 4x1 depth stream and a colour camera 5 cm to its right: the near third point projects
    // left of the second, so occlusion removal hides its texture.
    const auto occluded_cloud = [&]() -> run_frames {
        // With depth in millimetres, the second point (2000) lies at x = -0.5 / 2 * 2 m = -0.5 m
        // and the third (50) at 0.5 / 2 * 0.05 m = 0.0125 m. After the shift by -0.05 m they land
        // in the colour image at column -0.55 / 2 * 4 + 3.5 = 2.4 and -0.0375 / 0.05 * 4 + 3.5 =
        // 0.5, so their order is reversed.
        auto depth = ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, ox2_test::pinhole(4, 1, 2, 1.5f, 0.5f));
        auto color = ox2_test::profile_with(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, ox2_test::pinhole(8, 4, 4, 3.5f, 1.5f));
        // The two cameras are related only through this registration; without the 5 cm offset both
        // points would keep their left-to-right order and nothing would be hidden.
        environment::get_instance().get_extrinsics_graph().register_extrinsics(*depth, *color,
                                                                                ox2_test::translation(-0.05f));
        return [=](block_under_test& block) {
            frame_maker frames;
            // The texture source is chosen by the unique id of the stream, so it can only be set
            // once the colour profile exists.
            block.set(OX2_OPTION_TEXTURE_SOURCE, static_cast<float>(color->get_unique_id()));
            for (int i = 0; i < 2; ++i)  // the mapping holds from the second set on
                block.feed(frames.set_of({frames.make(depth, std::vector<uint16_t>{2000, 2000, 50, 2000}, 4, 1),
                                          frames.make(color, std::vector<uint8_t>(8 * 4 * 3, 9), 8, 4,
                                                      OX2_EXTENSION_VIDEO_FRAME)}));
            return bytes_of_last(block);
        };
    };
    // Each case needs images for which the settings before and reads give different output;
    // otherwise the last check of the loop fails, as the case could not show which setting the
    // block runs.
    const struct {
        const char* block;
        ox2_processing_block* (*create)();
        ox2_option option;
        // The value set first, the value then refused, and what the option reads afterwards. The
        // third is the second without its fraction: 20.5 reads 20, 8.5 reads 8.
        float before, refused, reads;
        const char* refusal;  // null: the block takes the value as its option reads it
        // How the images tell settings apart: neighbours of 100 and 130 are smoothed at a spatial
        // delta of 50 but form an edge at 20. An 8x8 image gives 2x2 sevens inside a 4x4 output at
        // scale 4, and a full 4x4 of sevens at scale 2. The centre hole of the 3x3 image becomes 5
        // in mode 0 and 6 in mode 1.
        run_frames run;
    } cases[] = {
            {"pointcloud occlusion", [] { return ox2_create_pointcloud(nullptr); }, OX2_OPTION_FILTER_MAGNITUDE, 0, 1.5f,
             1, "Unsupported occlusion filtering requiested 1.5 is out of range.", occluded_cloud()},
            {"colorizer preset", [] { return ox2_create_colorizer(nullptr); }, OX2_OPTION_VISUAL_PRESET, 0, 2.5f, 2,
             nullptr, depth_frames(4, 1, {{3000, 9000, 0, 500}})},
            {"decimation scale", [] { return ox2_create_decimation_filter_block(nullptr); }, OX2_OPTION_FILTER_MAGNITUDE,
             4, 2.5f, 2, "Unsupported decimation scale 2.5 is out of range.",
             depth_frames(8, 8, {std::vector<uint16_t>(64, 7)})},
            {"spatial delta", [] { return ox2_create_spatial_filter_block(nullptr); }, OX2_OPTION_FILTER_SMOOTH_DELTA,
             50, 20.5f, 20, "Unsupported spatial delta: 20.5 is out of range.",
             depth_frames(8, 1, {{100, 130, 100, 130, 100, 130, 100, 130}})},
            {"spatial holes", [] { return ox2_create_spatial_filter_block(nullptr); }, OX2_OPTION_HOLES_FILL, 0, 2.5f, 2,
             "Unsupported mode for spatial holes filling selected: value 2.5 is out of range.",
             depth_frames(8, 1, {{100, 0, 0, 0, 0, 0, 0, 200}})},
            {"temporal persistence", [] { return ox2_create_temporal_filter_block(nullptr); }, OX2_OPTION_HOLES_FILL, 0,
             8.5f, 8, "Unsupported temporal persistence param 8 is out of range.",
             depth_frames(3, 1, {{5, 5, 5}, {0, 0, 0}})},
            {"temporal delta", [] { return ox2_create_temporal_filter_block(nullptr); }, OX2_OPTION_FILTER_SMOOTH_DELTA,
             50, 20.5f, 20, "Unsupported temporal delta: 20.5 is out of range.",
             depth_frames(3, 1, {{1000, 1000, 1000}, {1030, 1030, 1030}})},
            {"hole filling mode", [] { return ox2_create_hole_filling_filter_block(nullptr); }, OX2_OPTION_HOLES_FILL, 0,
             1.5f, 1, "Unsupported mode for hole filling selected: value 1.5 is out of range.",
             depth_frames(3, 3, {{3, 4, 1, 5, 0, 9, 6, 2, 1}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        // The three differ only in what follows the first run: one gets the refused value, one
        // gets the truncated value directly, and one keeps the old setting.
        block_under_test refused(c.create()), direct(c.create()), earlier(c.create());
        for (auto* block : {&refused, &direct, &earlier}) {
            block->set(c.option, c.before);
            // This first run gives each block its stream and, for the temporal filter, its history
            // before any setting changes.
            c.run(*block);
        }
        // The helper gives the message of the refusal, or an empty string when the value was
        // accepted, as the colorizer's preset of 2.5 is.
        EXPECT_EQ(refused.refusal(c.option, c.refused), c.refusal ? c.refusal : "");
        EXPECT_EQ(refused.get(c.option), c.reads);
        direct.set(c.option, c.reads);
        // Run once and kept, because running is not free of effects: a temporal filter adds the
        // frames to its history. This way each block has had the same images the same number of
        // times when the outputs are compared.
        const auto output = c.run(refused);
        EXPECT_EQ(output, c.run(direct));
        EXPECT_NE(output, c.run(earlier));  // the case tells the two settings apart
    }
}

// ---- decimation ---------------------------------------------------------------------------------

TEST(DecimationFilter, SizesArePaddedToMultiplesOfFourWithScaledIntrinsics) {
    frame_maker frames;
    block_under_test block(ox2_create_decimation_filter_block(nullptr));
    // The half-pixel principal point shows that the intrinsics are divided as floats: 320.5 / 2 =
    // 160.25 and 240.5 / 2 = 120.25, with no rounding.
    auto profile = ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, ox2_test::pinhole(640, 480, 600, 320.5f, 240.5f));
    block.feed(frames.make(profile, std::vector<uint16_t>(640 * 480, 7), 640, 480));
    auto out = dynamic_cast<video_frame*>(block.last());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->get_width(), 320);
    EXPECT_EQ(out->get_height(), 240);
    auto scaled = std::dynamic_pointer_cast<video_stream_profile_interface>(out->get_stream())->get_intrinsics();
    EXPECT_EQ(scaled.ppx, 160.25f);
    EXPECT_EQ(scaled.ppy, 120.25f);
    EXPECT_EQ(scaled.fx, 300);
    EXPECT_EQ(scaled.fy, 300);
    EXPECT_EQ(scaled.width, 320);
    // Kept to compare by pointer further down, after the scale has changed twice and come back.
    auto first_profile = out->get_stream();

    // 640 / 3 gives 213 whole columns, padded to 216; 480 / 3 gives 160 rows, already a multiple
    // of four.
    block.set(OX2_OPTION_FILTER_MAGNITUDE, 3);
    block.feed(frames.make(profile, std::vector<uint16_t>(640 * 480, 7), 640, 480));
    // The output has to be fetched again after each frame, since last() now gives a new frame and
    // the old pointer still shows the old size.
    out = dynamic_cast<video_frame*>(block.last());
    EXPECT_EQ(out->get_width(), 216);
    EXPECT_EQ(out->get_height(), 160);
    const auto* z = reinterpret_cast<const uint16_t*>(out->get_frame_data());
    for (int y = 0; y < 160; ++y) {
        // Column 212 is the last one computed from samples and 213 to 215 are padding, which must
        // be zero in every row. Zero is how depth marks a missing value, so the padding reads as
        // holes and not as surfaces.
        EXPECT_EQ(z[y * 216 + 212], 7);
        for (int x = 213; x < 216; ++x) ASSERT_EQ(z[y * 216 + x], 0);
    }
    // Scale 2, 4, then 2 again reuses the first output profile.
    block.set(OX2_OPTION_FILTER_MAGNITUDE, 4);
    block.feed(frames.make(profile, std::vector<uint16_t>(640 * 480, 7), 640, 480));
    block.set(OX2_OPTION_FILTER_MAGNITUDE, 2);
    block.feed(frames.make(profile, std::vector<uint16_t>(640 * 480, 7), 640, 480));
    EXPECT_EQ(block.last()->get_stream(), first_profile);

    // Two different refusals: 2.5 lies inside the range of 1 to 8 but is no whole scale, while 9
    // is outside the range and gets the general message. The missing space after the 9 is part of
    // the text being compared.
    EXPECT_EQ(block.refusal(OX2_OPTION_FILTER_MAGNITUDE, 2.5f), "Unsupported decimation scale 2.5 is out of range.");
    EXPECT_EQ(block.refusal(OX2_OPTION_FILTER_MAGNITUDE, 9), "Given value 9is outside valid range!");

    // Scale 1 combines no pixels but still pads: 1281 becomes 1284 and 721 becomes 724.
    block.set(OX2_OPTION_FILTER_MAGNITUDE, 1);
    auto odd = ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, ox2_test::pinhole(1281, 721, 600, 640, 360));
    block.feed(frames.make(odd, std::vector<uint16_t>(1281 * 721, 3), 1281, 721));
    out = dynamic_cast<video_frame*>(block.last());
    EXPECT_EQ(out->get_width(), 1284);
    EXPECT_EQ(out->get_height(), 724);
    z = reinterpret_cast<const uint16_t*>(out->get_frame_data());
    // The last real column of the first row, then the first padding column, then the first pixel
    // of the first padding row, which starts at 721 rows of the padded width.
    EXPECT_EQ(z[1280], 3);
    EXPECT_EQ(z[1281], 0);
    EXPECT_EQ(z[721 * 1284], 0);
}

// Sizes of very tall or wide images do not fit 16 bits; an image smaller than the scale gives no
// output size at all and passes through, as frames the filter cannot take do.
TEST(DecimationFilter, VeryLargeAndTooSmallImagesGetSizesThatFitThem) {
    // One input size and scale with the output size expected of it. The division by the scale
    // comes first and the padding to a multiple of four second.
    struct size_case {
        int width, height, scale;
        int padded_width, padded_height;  // 0: the input passes through
    };
    // Height 65533 pads to 65536, which would wrap to 0 in 16 bits. 2x131074 at scale 2 gives
    // 1x65537, padded to 4x65540. 17x1 at scale 8 has two whole columns but no whole row, and one
    // zero dimension is enough to pass the image through.
    const size_case cases[] = {
            {1, 65533, 1, 4, 65536}, {1, 65535, 1, 4, 65536},   {1, 65536, 1, 4, 65536}, {1, 70001, 1, 4, 70004},
            {70001, 1, 1, 70004, 4}, {2, 131074, 2, 4, 65540}, {1, 1, 8, 0, 0},         {17, 1, 8, 0, 0},
            {7, 70001, 8, 0, 0},     {1, 70001, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.scale));
        // Declared before the block and so destroyed after it: inputs that pass through are still
        // held among the block's outputs when the block goes.
        frame_maker frames;
        block_under_test block(ox2_create_decimation_filter_block(nullptr));
        block.set(OX2_OPTION_FILTER_MAGNITUDE, static_cast<float>(c.scale));
        const auto in = ox2_test::pinhole(c.width, c.height, 600, 10.5f, 20.5f);
        auto profile = ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, in);
        auto input = frames.make(profile, std::vector<uint16_t>(static_cast<size_t>(c.width) * c.height, 7), c.width,
                                 c.height);
        block.feed(input);
        // One output per input in both outcomes; passing through must not deliver the frame in
        // addition to a result.
        ASSERT_EQ(block.outputs.size(), 1u);
        if (c.padded_width == 0) {
            // Pointer equality: the very same frame comes out, not a copy with equal content.
            EXPECT_EQ(block.last(), input);
            continue;
        }
        auto out = dynamic_cast<video_frame*>(block.last());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->get_width(), c.padded_width);
        EXPECT_EQ(out->get_height(), c.padded_height);
        const auto scaled = std::dynamic_pointer_cast<video_stream_profile_interface>(out->get_stream())->get_intrinsics();
        EXPECT_EQ(scaled.width, c.padded_width);
        EXPECT_EQ(scaled.height, c.padded_height);
        // Exact comparison is fine here because the expectation is the same single float division.
        // The focal length and principal point follow the scale alone; the padding changes only
        // width and height.
        EXPECT_EQ(scaled.ppx, 10.5f / static_cast<float>(c.scale));
        EXPECT_EQ(scaled.fy, 600.0f / static_cast<float>(c.scale));
        // The computed pixels hold the samples; the padding columns and rows hold zeros.
        const int real_width = c.width / c.scale, real_height = c.height / c.scale;
        // Rows are addressed by the padded width, which is the row length of the output.
        const uint16_t* z = block.pixels<uint16_t>(0);
        // Counting replaces an expectation per pixel and still covers each one: the totals only
        // match if all pixels inside are 7 and all outside are 0. For 1x65533 at scale 1 that is
        // 65533 sevens and 4 * 65536 - 65533 = 196611 zeros.
        size_t computed = 0, zeros = 0;
        for (int y = 0; y < c.padded_height; ++y)
            for (int x = 0; x < c.padded_width; ++x) {
                const uint16_t v = z[static_cast<size_t>(y) * c.padded_width + x];
                const bool inside = x < real_width && y < real_height;
                computed += inside && v == 7;
                zeros += !inside && v == 0;
            }
        EXPECT_EQ(computed, static_cast<size_t>(real_width) * real_height);
        EXPECT_EQ(zeros, static_cast<size_t>(c.padded_width) * c.padded_height - static_cast<size_t>(real_width) * real_height);
    }
}

// Scales 2 and 3 take the median, larger ones the mean. Zeros mean no measurement and are dropped
// before either, so they neither pull the value down nor count in the divisor.
TEST(DecimationFilter, DepthBlocksTakeTheLowerMedianOrTheMeanOfTheirNonZeroSamples) {
    struct block_case {
        int scale;
        std::vector<uint16_t> samples;  // s x s, row by row
        uint16_t expected;
    };
    // Of 0, 0, 7, 3 the values 3 and 7 remain, and the lower of the two middle ones is 3. The four
    // values 1 to 4 at scale 3 give 2 in the same way. At scale 4, 1 and 2 have the mean 1.5,
    // truncated to 1; dividing by all 16 samples would give 0. A block of zeros stays 0.
    const block_case cases[] = {
            {2, {0, 0, 7, 3}, 3},
            {2, {5, 5, 9, 0}, 5},
            {2, {0, 0, 0, 0}, 0},
            {3, {9, 1, 8, 2, 7, 3, 6, 4, 5}, 5},
            {3, {0, 4, 0, 3, 0, 2, 0, 1, 0}, 2},
            {4, {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
            {1, {42}, 42},
    };
    for (const auto& c : cases) {
        frame_maker frames;
        block_under_test block(ox2_create_decimation_filter_block(nullptr));
        block.set(OX2_OPTION_FILTER_MAGNITUDE, static_cast<float>(c.scale));
        block.feed(frames.make(depth_profile(c.scale, c.scale), c.samples, c.scale, c.scale));
        ASSERT_NE(block.last(), nullptr);
        // The image is exactly one block, so only the first pixel is computed; the rest of the 4x4
        // output is padding.
        EXPECT_EQ(block.pixels<uint16_t>(0)[0], c.expected) << "scale " << c.scale;
    }
}

// Colour has no notion of a missing sample, so unlike in depth a zero counts in the mean.
TEST(DecimationFilter, ImagesTakeChannelMeansAndSetsGiveOneSet) {
    frame_maker frames;
    block_under_test block(ox2_create_decimation_filter_block(nullptr));
    auto color = ox2_test::profile_with(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, ox2_test::pinhole(2, 2, 1, 1, 1));
    block.feed(frames.make(color, std::vector<uint8_t>{0, 1, 2, 0, 3, 4, 255, 5, 6, 255, 7, 8}, 2, 2,
                           OX2_EXTENSION_VIDEO_FRAME, 24));
    // Red is (0 + 0 + 255 + 255) / 4 = 127.5, truncated to 127; green is 16 / 4 = 4 and blue 20 /
    // 4 = 5. The two zeros of red are part of its mean.
    EXPECT_EQ(values_of<uint8_t>(block, 0, 3), (std::vector<uint8_t>{127, 4, 5}));

    // YUYV: luminance per output pixel from its own block, chroma from the pair's left block.
    auto yuyv = ox2_test::profile_with(OX2_STREAM_COLOR, OX2_FORMAT_YUYV, ox2_test::pinhole(8, 2, 1, 4, 1));
    // Pair p of both rows holds luminance 10p and 10p + 4 with chroma 100 + p and 200 + p, so each
    // output byte tells which input pair it came from.
    std::vector<uint8_t> packed;
    for (int row = 0; row < 2; ++row)
        for (int pair = 0; pair < 4; ++pair)
            packed.insert(packed.end(), {static_cast<uint8_t>(10 * pair), static_cast<uint8_t>(100 + pair),
                                         static_cast<uint8_t>(10 * pair + 4), static_cast<uint8_t>(200 + pair)});
    block.feed(frames.make(yuyv, packed, 8, 2, OX2_EXTENSION_VIDEO_FRAME, 16));
    // Luminance is 10p + 2 for each of the four blocks. The first output pair takes its chroma
    // from pair 0 (100, 200), the second from pair 2 (102, 202); the chroma of pairs 1 and 3 does
    // not appear. This is the block's second output, hence index 1.
    EXPECT_EQ(values_of<uint8_t>(block, 1, 8), (std::vector<uint8_t>{2, 100, 12, 200, 22, 102, 32, 202}));

    // The last argument gives the stream index 1. The set below lists infrared before depth, so
    // the order checked afterwards comes from the filter and not from the input.
    auto ir = ox2_test::profile_with(OX2_STREAM_INFRARED, OX2_FORMAT_Y8, ox2_test::pinhole(4, 4, 1, 2, 2), 1);
    auto depth = frames.make(depth_profile(4, 4), std::vector<uint16_t>(16, 9), 4, 4);
    block.feed(frames.set_of({frames.make(ir, std::vector<uint8_t>(16, 5), 4, 4, OX2_EXTENSION_VIDEO_FRAME), depth}));
    auto set = dynamic_cast<composite_frame*>(block.last());
    ASSERT_NE(set, nullptr);
    // Depth first; the only infrared frame (index 1) once.
    ASSERT_EQ(set->get_embedded_frames_count(), 2u);
    EXPECT_EQ(set->get_frame(0)->get_stream()->get_stream_type(), OX2_STREAM_DEPTH);
    EXPECT_EQ(set->get_frame(1)->get_stream()->get_stream_type(), OX2_STREAM_INFRARED);

    // A set with none of the four streams passes through; so does a frame that is not its image.
    auto gyro_set = frames.set_of({frames.make(ox2_test::profile_with(OX2_STREAM_FISHEYE, OX2_FORMAT_Y8,
                                                                      ox2_test::pinhole(2, 2, 1, 1, 1)),
                                               std::vector<uint8_t>(4), 2, 2, OX2_EXTENSION_VIDEO_FRAME)});
    // Whatever its name says, this set holds a single fisheye image. Sets without a stream the
    // filter handles must come out as the same object and not as an empty set.
    block.feed(gyro_set);
    EXPECT_EQ(block.last(), gyro_set);
    // The profile states 4x4 while the frame has only 4x2 pixels. Reading it by the profile's size
    // would run past the eight samples.
    auto short_frame = frames.make(depth_profile(4, 4), std::vector<uint16_t>(8, 1), 4, 2);
    block.feed(short_frame);
    EXPECT_EQ(block.last(), short_frame);
}

// ---- disparity ----------------------------------------------------------------------------------

namespace {

// Stereo sensors of both kinds: one that is a stereo depth sensor, one that hands out such a
// capability object.
class stereo_sensor : public ox2_test::fake_sensor, public depth_stereo_sensor {
public:
    // These values agree with the options in software_stereo: a depth unit of 0.001 m, and a
    // baseline of 50 mm, which the option states as 0.05 m. The round-trip test relies on it,
    // since it expects one factor from all the sensors.
    float get_depth_scale() const override { return 0.001f; }
    float get_stereo_baseline_mm() const override { return 50; }
    using info_container::create_snapshot;
    using info_container::enable_recording;
    using options_container::create_snapshot;
    using options_container::enable_recording;
    // These overrides do nothing, so the pointer a caller passes in stays as it was. Declaring
    // them hides the functions of the same name from the two container bases, which is why the
    // using lines above bring those back.
    void create_snapshot(std::shared_ptr<depth_sensor>&) const override {}
    void enable_recording(std::function<void(const depth_sensor&)>) override {}
    void create_snapshot(std::shared_ptr<depth_stereo_sensor>&) const override {}
    void enable_recording(std::function<void(const depth_stereo_sensor&)>) override {}
};

// Not a stereo depth sensor itself: a direct cast to depth_stereo_sensor fails, and the capability
// is reached only through extend_to.
class extendable_sensor : public ox2_test::fake_sensor, public extendable_interface {
public:
    bool extend_to(ox2_extension kind, void** out) override {
        // For another kind *out is left untouched. For this one the cast to depth_stereo_sensor*
        // has to come before the conversion to void*: the class has several bases, so that base
        // may lie at another address than the whole object, and the receiver can only cast the
        // void* back to the interface type.
        if (kind != OX2_EXTENSION_DEPTH_STEREO_SENSOR) return false;
        *out = static_cast<depth_stereo_sensor*>(&stereo);
        return true;
    }
    // Held by value, so the pointer that extend_to hands out is valid as long as this sensor lives
    // and must not be deleted by the receiver.
    stereo_sensor stereo;
};

// Adds a new sensor to the device at each call, with the two read-only options from which the
// stereo factor can be found.
std::shared_ptr<software_sensor> software_stereo(software_device& device) {
    auto& sensor = device.add_software_sensor("Stereo");
    sensor.add_read_only_option(OX2_OPTION_DEPTH_UNITS, 0.001f);
    sensor.add_read_only_option(OX2_OPTION_STEREO_BASELINE, 0.05f);
    // The device hands out a reference, while the frame maker needs a shared owner;
    // shared_from_this gives one that shares ownership with the device's own.
    return std::dynamic_pointer_cast<software_sensor>(sensor.shared_from_this());
}

}  // namespace

TEST(DisparityTransform, EveryStereoSensorGivesTheSameFactorAndDepthSurvivesTheRoundTrip) {
    auto device = std::make_shared<software_device>();
    // Three ways to learn the baseline: from the options of a software sensor, from a sensor that
    // implements the stereo interface, and from one that extends to it.
    const std::vector<std::shared_ptr<sensor_interface>> sensors = {
            software_stereo(*device), std::make_shared<stereo_sensor>(), std::make_shared<extendable_sensor>()};
    // 256 x 256 is 65536 pixels, so one image holds each 16-bit depth exactly once and the round
    // trip is checked for the whole range, 0 included.
    std::vector<uint16_t> every_value(65536);
    for (size_t v = 0; v < every_value.size(); ++v) every_value[v] = static_cast<uint16_t>(v);
    auto profile = ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, ox2_test::pinhole(256, 256, 640, 128, 128));
    for (const auto& sensor : sensors) {
        frame_maker frames;
        frames.sensor = sensor;
        block_under_test to_disparity(ox2_create_disparity_transform_block(1, nullptr));
        block_under_test to_depth(ox2_create_disparity_transform_block(0, nullptr));
        to_disparity.feed(frames.make(profile, every_value, 256, 256));
        auto disparity = dynamic_cast<disparity_frame*>(to_disparity.last());
        ASSERT_NE(disparity, nullptr);
        EXPECT_EQ(disparity->get_stream()->get_format(), OX2_FORMAT_DISPARITY32);
        const float* d = to_disparity.pixels<float>(0);
        EXPECT_EQ(d[0], 0.0f);
        // Disparity is a factor divided by depth, so depth 1 shows the factor itself and depth
        // 1000 a thousandth of it. Depth 0 has no disparity and gives 0.0 and not infinity.
        EXPECT_EQ(d[1], 1023999.9375f);
        EXPECT_EQ(d[1000], 1023999.9375f / 1000);

        // Feeding a frame uses up one reference. The disparity frame still belongs to the outputs
        // of the first block and is read again below, so an extra reference is taken before each
        // feed.
        disparity->acquire();
        to_depth.feed(disparity);
        auto depth = dynamic_cast<depth_frame*>(to_depth.last());
        ASSERT_NE(depth, nullptr);
        EXPECT_EQ(dynamic_cast<disparity_frame*>(depth), nullptr);
        // The disparities are floats and the way back must land on the very integer it started
        // from, for each of the 65536 values.
        EXPECT_EQ(values_of<uint16_t>(to_depth, 0, 65536), every_value);

        // A frame already of the target kind comes out as itself.
        disparity->acquire();
        to_disparity.feed(disparity);
        EXPECT_EQ(to_disparity.last(), disparity);
    }
}

TEST(DisparityTransform, UnusableDisparitiesGiveZeroAndNonStereoFramesPass) {
    auto device = std::make_shared<software_device>();
    frame_maker frames;
    frames.sensor = software_stereo(*device);
    block_under_test to_depth(ox2_create_disparity_transform_block(0, nullptr));
    const float inf = std::numeric_limits<float>::infinity();
    // In turn: both zeros, a denormal, infinity, NaN and a negative, none of which gives a usable
    // depth. With the factor 1023999.9375 that the round-trip test finds for the same focal
    // length, baseline and units, 1.0 would mean a depth near 1024000, too large for 16 bits and
    // so also 0, while 1023.99994 gives 1000.
    const std::vector<float> disparities{0.0f, -0.0f, 1e-40f, inf, std::nanf(""), -5.0f, 1.0f, 1023.99994f};
    auto focal_640 = ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_DISPARITY32, ox2_test::pinhole(8, 1, 640, 4, 0.5f));
    to_depth.feed(frames.make(focal_640, disparities, 8, 1,
                              OX2_EXTENSION_DISPARITY_FRAME));
    EXPECT_EQ(values_of<uint16_t>(to_depth, 0, 8), (std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 0, 1000}));

    frame_maker plain;
    plain.sensor = std::make_shared<ox2_test::fake_sensor>();
    block_under_test to_disparity(ox2_create_disparity_transform_block(1, nullptr));
    // The sensor is no stereo sensor, so there is no factor to convert with, and the frame must
    // come out as the same object.
    auto lone = plain.make(depth_profile(2, 1), std::vector<uint16_t>{1, 2}, 2, 1);
    to_disparity.feed(lone);
    EXPECT_EQ(to_disparity.last(), lone);

    // A software sensor without a baseline gives no finite factor: its frames pass as well.
    auto& bare = device->add_software_sensor("Bare");
    bare.add_read_only_option(OX2_OPTION_DEPTH_UNITS, 0.001f);
    frame_maker no_baseline;
    no_baseline.sensor = bare.shared_from_this();
    auto passing = no_baseline.make(depth_profile(2, 1), std::vector<uint16_t>{1, 2}, 2, 1);
    to_disparity.feed(passing);
    EXPECT_EQ(to_disparity.last(), passing);

    // From a set only the converted depth frame comes out.
    auto color = ox2_test::profile_with(OX2_STREAM_COLOR, OX2_FORMAT_Y8, ox2_test::pinhole(2, 1, 1, 1, 1));
    to_depth.feed(frames.set_of({frames.make(color, std::vector<uint8_t>(2), 2, 1, OX2_EXTENSION_VIDEO_FRAME),
                                 frames.make(depth_profile(2, 1, OX2_FORMAT_DISPARITY32), std::vector<float>{1, 2}, 2,
                                             1, OX2_EXTENSION_DISPARITY_FRAME)}));
    auto set = dynamic_cast<composite_frame*>(to_depth.last());
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->get_embedded_frames_count(), 1u);
    EXPECT_EQ(set->get_frame(0)->get_stream()->get_format(), OX2_FORMAT_Z16);
}

// Depth whose sensor states no stereo baseline passes unchanged, with one warning for its stream;
// it does not borrow the baseline of the stereo stream before it.
TEST(DisparityTransform, DepthWithoutABaselinePassesWithOneWarningPerStream) {
    auto device = std::make_shared<software_device>();
    auto& bare = device->add_software_sensor("Bare");
    bare.add_read_only_option(OX2_OPTION_DEPTH_UNITS, 0.001f);
    const std::vector<std::pair<const char*, std::shared_ptr<sensor_interface>>> rows = {
            {"a sensor that is not stereo", std::make_shared<ox2_test::fake_sensor>()},
            {"a software sensor without a baseline", bare.shared_from_this()},
            {"no sensor", nullptr}};
    // Set up before the first frame is fed, so that no warning is missed. The counts below are
    // totals since this point and not counts per sensor.
    ox2_test::log_capture log;
    // Counts lines that contain both the warning level and the phrase, so other warnings that the
    // block may write do not disturb the count.
    auto warnings = [&log] {
        size_t n = 0;
        for (const auto& line : log.lines())
            n += line.find(" WARNING ") != std::string::npos && line.find("stereo baseline") != std::string::npos;
        return n;
    };
    block_under_test to_disparity(ox2_create_disparity_transform_block(1, nullptr));
    frame_maker stereo;
    stereo.sensor = software_stereo(*device);
    size_t told = 0;
    for (const auto& [what, sensor] : rows) {
        SCOPED_TRACE(what);
        // A stereo frame goes first in each round, so the block has just held a valid factor when
        // the frames without a baseline arrive. If it kept that factor, they would come out as
        // disparity.
        to_disparity.feed(stereo.make(depth_profile(2, 1), std::vector<uint16_t>{1, 2}, 2, 1));
        EXPECT_NE(dynamic_cast<disparity_frame*>(to_disparity.last()), nullptr);
        frame_maker frames;
        frames.sensor = sensor;
        // Made once outside the inner loop: the three frames belong to one stream and may cause
        // one warning together. The next row makes a new profile and so must be warned about
        // again.
        const auto profile = depth_profile(2, 1);
        for (int n = 0; n < 3; ++n) {
            auto lone = frames.make(profile, std::vector<uint16_t>{1, 2}, 2, 1);
            to_disparity.feed(lone);
            EXPECT_EQ(to_disparity.last(), lone);
        }
        // The total must be 1, 2 and 3 after the rows. This also shows that the stereo frames in
        // between add no warning.
        EXPECT_EQ(warnings(), ++told);
        to_disparity.outputs.clear();  // before their pool goes
    }
}

// ---- spatial ------------------------------------------------------------------------------------

TEST(SpatialFilter, DisparityPassesSmoothWithinTheThresholdOnly) {
    // Left to right, 110 becomes 0.25 * 110 + 0.75 * 100 = 102.5. Right to left, 100 then becomes
    // 0.25 * 100 + 0.75 * 102.5 = 101.875. The second pass works on the result of the first, so
    // the two ends are not treated alike.
    std::vector<float> row{100, 110};
    spatial_filter::recursive_filter_horizontal_fp(row.data(), 2, 1, 0.25f, 20);
    EXPECT_EQ(row, (std::vector<float>{101.875f, 102.5f}));

    std::vector<float> step{100, 130, 130};
    spatial_filter::recursive_filter_horizontal_fp(step.data(), 3, 1, 0.25f, 20);
    // The step of 30 exceeds the threshold of 20, so nothing crosses it in either direction and
    // 100 stays exact.
    EXPECT_EQ(step[0], 100);
    // An alpha of 1 gives the neighbour no weight, so the values must come back bit for bit
    // although they lie within the threshold.
    std::vector<float> unchanged{100, 110, 90, 95};
    auto copy = unchanged;
    spatial_filter::recursive_filter_horizontal_fp(copy.data(), 4, 1, 1, 20);
    EXPECT_EQ(copy, unchanged);

    // Only +0.0 is empty: -0.0 and negatives are neither smoothed nor filled.
    std::vector<float> holes{5, 0.0f, -0.0f, -1.0f, 0.0f, 7};
    // The second hole could be filled from either side; it gets -1 from the left and not 7 from
    // the right, because the left neighbour is taken first and the pixel is then no longer empty.
    spatial_filter::intertial_holes_fill(holes.data(), 6, 1, 255);
    EXPECT_EQ(holes[1], 5);
    EXPECT_TRUE(std::signbit(holes[2]));
    EXPECT_EQ(holes[3], -1);
    EXPECT_EQ(holes[4], -1);  // from its left neighbour, which is a value
}

TEST(SpatialFilter, DepthPassesFillHolesWithinTheirRadius) {
    // Mode 1 (radius 2): one hole next to a valid pixel per direction.
    std::vector<uint16_t> row{100, 0, 0, 0, 0, 200, 200};
    // 100 is carried into index 1 from the left and 200 into index 4 from the right. Indices 2 and
    // 3 are further from a valid pixel than the radius allows and stay empty.
    spatial_filter::recursive_filter_horizontal(row.data(), 7, 1, 0.5f, 20, 2);
    EXPECT_EQ(row, (std::vector<uint16_t>{100, 100, 0, 0, 200, 200, 200}));
    std::vector<uint16_t> no_fill{100, 0, 0, 0, 0, 200, 200};
    // A radius of 0 turns filling off, and the smoothing itself must not carry values into holes
    // either.
    spatial_filter::recursive_filter_horizontal(no_fill.data(), 7, 1, 0.5f, 20, 0);
    EXPECT_EQ(no_fill, (std::vector<uint16_t>{100, 0, 0, 0, 0, 200, 200}));
    // A 1 left of a valid pixel counts as a hole right to left.
    std::vector<uint16_t> one{0, 1, 300, 300};
    // The radius of 4 is large enough for the fill, so the result depends on whether the 1 is seen
    // as a hole. Taken as a value, it would be 299 away from its neighbour and stay as it is.
    spatial_filter::recursive_filter_horizontal(one.data(), 4, 1, 0.5f, 20, 4);
    EXPECT_EQ(one[1], 300);
    // Top to bottom: 10 under a hole blends with it (5.5 truncated).
    std::vector<uint16_t> column{0, 10};
    spatial_filter::recursive_filter_vertical(column.data(), 1, 2, 0.5f, 20);
    EXPECT_EQ(column[1], 5);
    std::vector<uint16_t> flat{7};
    // A single row has no neighbour above or below; the pass must leave it alone and not read
    // outside the image.
    spatial_filter::recursive_filter_vertical(flat.data(), 1, 1, 0.5f, 20);
    EXPECT_EQ(flat[0], 7);
}

// Neighbours exactly the threshold apart are an edge, in both vertical directions; a disparity
// hole run is filled radius - 1 pixels deep from each side.
TEST(SpatialFilter, VerticalPassesStopAtTheThresholdAndHoleFillsAtTheRadius) {
    // For 100 over 119, going down gives 109.5, plus a half and truncated 110; going back up gives
    // (100 + 110) / 2 = 105. The other two pairs are 20 apart, one rising and one falling, and
    // show that equality already counts as an edge.
    const struct {
        std::vector<uint16_t> column;
        std::vector<uint16_t> smoothed;
    } depth_cases[] = {
            {{100, 120}, {100, 120}},  // top down 20 apart: the threshold
            {{120, 100}, {120, 100}},
            {{100, 119}, {105, 110}},  // within: down, then back up
    };
    for (const auto& c : depth_cases) {
        auto column = c.column;
        spatial_filter::recursive_filter_vertical(column.data(), 1, 2, 0.5f, 20);
        EXPECT_EQ(column, c.smoothed) << c.column[0] << " over " << c.column[1];
    }

    // The disparity pass through the block (delta 20, alpha 0.5): 1 x 2 images, columns only.
    const struct {
        // The same rule without rounding: 110 becomes 105 on the way down, then 100 becomes (100 +
        // 105) / 2 = 102.5 on the way up.
        std::vector<float> column;
        std::vector<float> smoothed;
    } disparity_cases[] = {
            {{100, 120}, {100, 120}},
            {{120, 100}, {120, 100}},
            {{100, 110}, {102.5f, 105}},  // within: down, then back up
    };
    for (const auto& c : disparity_cases) {
        frame_maker frames;
        block_under_test block(ox2_create_spatial_filter_block(nullptr));
        // One iteration, because with the default of two the values would be smoothed a second
        // time and no longer match the hand count.
        block.set(OX2_OPTION_FILTER_MAGNITUDE, 1);
        block.feed(frames.make(depth_profile(1, 2, OX2_FORMAT_DISPARITY32), c.column, 1, 2, OX2_EXTENSION_DISPARITY_FRAME));
        EXPECT_EQ(values_of<float>(block, 0, 2), c.smoothed) << c.column[0] << " over " << c.column[1];
    }

    // Between 5 and 7 lie eight holes. Radius 4 fills three from each side, indices 1 to 3 and 6
    // to 8, and leaves 4 and 5 empty; radius 2 fills only indices 1 and 8.
    const struct {
        uint8_t radius;
        std::vector<float> filled;
    } radius_cases[] = {
            {2, {5, 5, 0, 0, 0, 0, 0, 0, 7, 7}},
            {4, {5, 5, 5, 5, 0, 0, 7, 7, 7, 7}},
    };
    for (const auto& c : radius_cases) {
        std::vector<float> row{5, 0, 0, 0, 0, 0, 0, 0, 0, 7};
        spatial_filter::intertial_holes_fill(row.data(), row.size(), 1, c.radius);
        EXPECT_EQ(row, c.filled) << "radius " << static_cast<int>(c.radius);
    }
}

// The refusals come first and leave traces: the hole mode now reads 2, as the test of refused
// settings shows. This does not touch the numbers below, since the image has no holes.
TEST(SpatialFilter, OptionsRefuseOffGridValuesAndSetsGiveOnlyTheResult) {
    frame_maker frames;
    block_under_test block(ox2_create_spatial_filter_block(nullptr));
    EXPECT_EQ(block.refusal(OX2_OPTION_FILTER_SMOOTH_DELTA, 20.5f), "Unsupported spatial delta: 20.5 is out of range.");
    // 20 is the truncation of 20.5 and also the default, so this line alone does not tell the two
    // apart; the test of refused settings does, as it starts from 50.
    EXPECT_EQ(block.get(OX2_OPTION_FILTER_SMOOTH_DELTA), 20);
    EXPECT_EQ(block.refusal(OX2_OPTION_HOLES_FILL, 2.5f),
              "Unsupported mode for spatial holes filling selected: value 2.5 is out of range.");
    block.set(OX2_OPTION_FILTER_SMOOTH_ALPHA, 0.25f);
    // With one iteration and an alpha of 0.25 the block must give the same numbers as the direct
    // call of the horizontal pass, 101.875 and 102.5. The image is one row high, so the vertical
    // pass adds nothing.
    block.set(OX2_OPTION_FILTER_MAGNITUDE, 1);
    auto color = ox2_test::profile_with(OX2_STREAM_COLOR, OX2_FORMAT_Y8, ox2_test::pinhole(2, 1, 1, 1, 1));
    block.feed(frames.set_of({frames.make(color, std::vector<uint8_t>(2), 2, 1, OX2_EXTENSION_VIDEO_FRAME),
                              frames.make(depth_profile(2, 1, OX2_FORMAT_DISPARITY32), std::vector<float>{100, 110},
                                          2, 1, OX2_EXTENSION_DISPARITY_FRAME)}));
    auto set = dynamic_cast<composite_frame*>(block.last());
    ASSERT_NE(set, nullptr);
    // The colour frame is dropped from the result; what comes out is a set that holds just the
    // filtered frame.
    ASSERT_EQ(set->get_embedded_frames_count(), 1u);
    auto result = dynamic_cast<disparity_frame*>(set->get_frame(0));
    ASSERT_NE(result, nullptr);
    const float* values = reinterpret_cast<const float*>(result->get_frame_data());
    EXPECT_EQ(values[0], 101.875f);
    EXPECT_EQ(values[1], 102.5f);
}

// ---- temporal -----------------------------------------------------------------------------------

TEST(TemporalFilter, PersistenceMapMatchesACountOfEveryRule) {
    // Mode -> (how many of the most recent frames, how many of them must be valid).
    const std::pair<int, int> rules[] = {{8, 9}, {8, 8}, {3, 2}, {4, 2}, {8, 2}, {2, 1}, {5, 1}, {8, 1}, {8, 0}};
    // Two rules are the limits: mode 0 asks for nine valid frames out of eight, which cannot
    // happen, so it never fills; mode 8 asks for none, so it fills in every case.
    for (int mode = 0; mode <= 8; ++mode) {
        block_under_test block(ox2_create_temporal_filter_block(nullptr));
        block.set(OX2_OPTION_HOLES_FILL, static_cast<float>(mode));
        auto& filter = dynamic_cast<temporal_filter&>(*block.block->block);
        // A history is one byte with a bit per frame, used in turn, so 256 histories and 8
        // positions cover the whole map.
        for (int history = 0; history < 256; ++history) {
            for (int index = 0; index < 8; ++index) {
                // While frame `index` is processed, frame index - 1 is the most recent one.
                int valid = 0;
                // Walks back from the most recent frame around the ring of eight bits. Adding 16
                // keeps the number positive: position 0 and one step back give 15 % 8 = 7. Eight
                // steps back reach the bit at index itself, which still holds the frame from eight
                // frames ago.
                for (int back = 1; back <= rules[mode].first; ++back) valid += (history >> ((index - back + 16) % 8)) & 1;
                const bool expected = valid >= rules[mode].second;
                // The map is looked up by history, and the bit at index answers for the current
                // position. In mode 3 with history 00000011 and index 2, both previous frames were
                // valid, so the bit must be set.
                ASSERT_EQ(((filter.persistence_map()[history] >> index) & 1) != 0, expected)
                        << "mode " << mode << " history " << history << " index " << index;
            }
        }
    }
}

TEST(TemporalFilter, BlendsCloseValuesAndFillsHolesByPersistence) {
    frame_maker frames;
    auto profile = depth_profile(3, 1);
    block_under_test block(ox2_create_temporal_filter_block(nullptr));
    // Feeds one frame of three pixels and returns the newest output. The block keeps its memory
    // between calls, so the order of the calls below is part of the test.
    auto feed = [&](std::vector<uint16_t> values) {
        block.feed(frames.make(profile, values, 3, 1));
        return values_of<uint16_t>(block, block.outputs.size() - 1, 3);
    };
    EXPECT_EQ(feed({1010, 1010, 500}), (std::vector<uint16_t>{1010, 1010, 500}));
    // With an alpha of 0.4, 0.4 * 1000 + 0.6 * 1010 = 1006 and 0.4 * 505 + 0.6 * 500 = 502. The
    // middle pixel moved by exactly 20, the threshold, so it is taken as new and its history
    // starts again. That is why it has just one valid frame in the next step and stays a hole
    // there.
    EXPECT_EQ(feed({1000, 1030, 505}), (std::vector<uint16_t>{1006, 1030, 502}));
    // Mode 3: the third pixel was valid in the last two frames, so its hole is filled.
    EXPECT_EQ(feed({0, 0, 0}), (std::vector<uint16_t>{1006, 0, 502}));

    block.set(OX2_OPTION_HOLES_FILL, 8);
    EXPECT_EQ(feed({5, 5, 5}), (std::vector<uint16_t>{5, 5, 5}));  // memory reset: first frame as given
    // Mode 8 fills from the memory without asking how often the pixel was valid.
    EXPECT_EQ(feed({0, 0, 0}), (std::vector<uint16_t>{5, 5, 5}));
    block.set(OX2_OPTION_HOLES_FILL, 0);
    // Needed because the change of mode has cleared the memory: without this frame the holes below
    // would stay empty in every mode, and the test would say nothing about mode 0.
    feed({5, 5, 5});
    EXPECT_EQ(feed({0, 0, 0}), (std::vector<uint16_t>{0, 0, 0}));

    EXPECT_EQ(block.refusal(OX2_OPTION_FILTER_SMOOTH_DELTA, 20.5f), "Unsupported temporal delta: 20.5 is out of range.");
    // The message shows 2 and not 2.5, as the value was already truncated when the text was made.
    EXPECT_EQ(block.refusal(OX2_OPTION_HOLES_FILL, 2.5f), "Unsupported temporal persistence param 2 is out of range.");

    // Disparity: -0.0 is a value, a NaN restarts the history.
    auto disparity = depth_profile(3, 1, OX2_FORMAT_DISPARITY32);
    block.set(OX2_OPTION_HOLES_FILL, 8);
    block.feed(frames.make(disparity, std::vector<float>{-0.0f, 4, 4}, 3, 1, OX2_EXTENSION_DISPARITY_FRAME));
    // A positive zero is a hole and takes the remembered value. The first pixel therefore gets
    // back the -0.0 stored before, which shows only in the sign bit, and the third gets back 4.
    // The NaN is no hole and comes out as NaN.
    block.feed(frames.make(disparity, std::vector<float>{0.0f, std::nanf(""), 0.0f}, 3, 1, OX2_EXTENSION_DISPARITY_FRAME));
    const float* out = block.pixels<float>(block.outputs.size() - 1);
    EXPECT_TRUE(std::signbit(out[0]));
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_EQ(out[2], 4);
}

// ---- hole filling -------------------------------------------------------------------------------

TEST(HoleFillingFilter, EachModeFillsByItsRule) {
    // Each hole takes the last value to its left. The first two have none and stay empty, while a
    // hole at the end is filled like the others.
    std::vector<uint16_t> row{0, 0, 5, 0, 0, 7, 0};
    hole_filling_filter::holes_fill_left(row.data(), 7, 1);
    EXPECT_EQ(row, (std::vector<uint16_t>{0, 0, 5, 5, 5, 7, 7}));

    // 3x3 around the centre hole: up-left 3, up 4, left 5, down-left 6, down 2, right 9.
    const std::vector<uint16_t> around{3, 4, 1, 5, 0, 9, 6, 2, 1};
    auto farest = around;
    hole_filling_filter::holes_fill_farest(farest.data(), 3, 3);
    // The largest of the five listed neighbours is 6. The 9 to the right is larger but is not
    // looked at.
    EXPECT_EQ(farest[4], 6);
    auto nearest = around;
    hole_filling_filter::holes_fill_nearest(nearest.data(), 3, 3);
    // The smallest of the same five is 2. The ones in the two right-hand corners are smaller but
    // do not take part.
    EXPECT_EQ(nearest[4], 2);
    auto empty_above = around;
    // An empty pixel above is not skipped in this mode: its 0 is the smallest value, so the hole
    // stays open although four neighbours hold a depth.
    empty_above[1] = 0;
    hole_filling_filter::holes_fill_nearest(empty_above.data(), 3, 3);
    EXPECT_EQ(empty_above[4], 0);

    // Two rows are both edge rows, which this mode leaves alone, so even the hole right beside the
    // 4 is not filled.
    std::vector<uint16_t> flat{0, 0, 4, 0};
    hole_filling_filter::holes_fill_farest(flat.data(), 2, 2);
    EXPECT_EQ(flat, (std::vector<uint16_t>{0, 0, 4, 0}));
    std::vector<float> signed_zero{1, -0.0f, 0.0f};
    hole_filling_filter::holes_fill_left(signed_zero.data(), 3, 1);
    EXPECT_TRUE(std::signbit(signed_zero[1]));
    EXPECT_TRUE(std::signbit(signed_zero[2]));  // filled from the -0.0 beside it
}

TEST(HoleFillingFilter, VectorScansAndTheBlockGiveTheScalarFillForEveryMode) {
    // The seed is fixed and the generator's sequence is laid down by the C++ standard, so a
    // failure comes back with the same image on each run.
    std::mt19937 random(17);
    using fill = void (*)(uint16_t*, size_t, size_t);
    // The position in this array equals the value of the block's holes-fill option, which the loop
    // below relies on when it sets the mode.
    const fill modes[] = {hole_filling_filter::holes_fill_left<uint16_t>, hole_filling_filter::holes_fill_farest<uint16_t>,
                          hole_filling_filter::holes_fill_nearest<uint16_t>};
    // A 256-bit register holds 16 pixels of 16 bits. The widths give exactly one register, one
    // pixel more, and longer rows with remainders of different lengths.
    for (size_t width : {16u, 17u, 33u, 70u, 203u}) {
        for (int holes_in_ten : {2, 5, 9}) {  // scattered holes, runs of every length, long runs
            std::vector<uint16_t> image(width * 6);
            for (auto& v : image) {
                const unsigned kind = random() % 10;
                // Of the ten kinds, the lowest are holes and 9 is always 65535, a value that a
                // signed 16-bit comparison would take for -1. With nine holes in ten no ordinary
                // depth is left, only holes and 65535.
                v = static_cast<uint16_t>(kind < static_cast<unsigned>(holes_in_ten) ? 0 : kind == 9 ? 65535 : 1 + random() % 3000);
            }
            for (size_t mode = 0; mode < 3; ++mode) {
                auto run = [&](simd_path path) {
                    // The limit holds for the whole program and not just for this call, so it is
                    // put back to avx2 before the result is returned.
                    limit_simd_path(path);
                    auto copy = image;
                    modes[mode](copy.data(), width, 6);
                    limit_simd_path(simd_path::avx2);
                    return copy;
                };
                const auto scalar = run(simd_path::scalar);
                ASSERT_EQ(scalar, run(simd_path::avx2)) << "mode " << mode << " width " << width;
                // Makes sure that the image had something to fill; two paths that both do nothing
                // would agree as well.
                ASSERT_NE(scalar, image);
                // The block fills from the input frame into its result in one pass.
                frame_maker frames;
                // A new block per mode, whose first output is compared with the scalar result of
                // the direct call, so the block and the plain functions must keep to one rule.
                block_under_test block(ox2_create_hole_filling_filter_block(nullptr));
                block.set(OX2_OPTION_HOLES_FILL, static_cast<float>(mode));
                block.feed(frames.make(depth_profile(static_cast<int>(width), 6), image, static_cast<int>(width), 6));
                ASSERT_EQ(values_of<uint16_t>(block, 0, image.size()), scalar) << "mode " << mode << " width " << width;
            }
        }
    }
}


TEST(SoftwareSensorDepthUnits, DepthFramesOfASoftwareSensorMeasureInItsUnits) {
    auto device = std::make_shared<software_device>();
    auto& sensor = device->add_software_sensor("Depth");
    frame_maker frames;
    frames.sensor = sensor.shared_from_this();
    auto with_units = frames.make(depth_profile(2, 1), std::vector<uint16_t>{1500, 0}, 2, 1);
    // The units come from the sensor's option. Before the option exists they read 0 and not some
    // default scale.
    EXPECT_EQ(dynamic_cast<depth_frame*>(with_units)->get_units(), 0);  // no units stated yet
    // This frame is never fed to a block, so the test gives back its reference itself.
    with_units->release();
    sensor.add_read_only_option(OX2_OPTION_DEPTH_UNITS, 0.00025f);
    // A new frame is made after the option was added; the first one is not reused to look for the
    // change.
    auto f = frames.make(depth_profile(2, 1), std::vector<uint16_t>{1500, 0}, 2, 1);
    EXPECT_EQ(dynamic_cast<depth_frame*>(f)->get_units(), 0.00025f);
    // The distance is the stored value times the units, 1500 * 0.00025 = 0.375 m. The same float
    // product is used on both sides, so the comparison can be exact.
    EXPECT_EQ(dynamic_cast<depth_frame*>(f)->get_distance(0, 0), 1500 * 0.00025f);
    f->release();
}

TEST(DecimationFilter, DepthOfRandomBlocksMatchesASortedReferenceOnEveryPath) {
    std::mt19937 random(5);
    for (int scale = 1; scale <= 8; ++scale) {
        // Rows longer than the vector loops take, with a remainder, and leftover input columns.
        const int out_width = 37, out_height = 5;
        // From scale 2 on the extra row and column do not fill a block and must be dropped: 75 / 2
        // is still 37. At scale 1 they are real pixels that the loops below do not look at; 37 and
        // 38 columns both pad to 40, so the row length stays right there too.
        const int width = out_width * scale + 1, height = out_height * scale + 1;
        std::vector<uint16_t> depth(static_cast<size_t>(width * height));
        // A third are holes, and a quarter of the rest are 65534 or 65535, the others 0 to 8. At
        // scale 8 up to 64 such large samples are added, about 4.19 million, far beyond 16 bits.
        // The small numbers give many equal samples for the median.
        for (auto& d : depth) d = static_cast<uint16_t>(random() % 3 == 0 ? 0 : (random() % 4 == 0 ? 65535 - random() % 2 : random() % 9));
        for (simd_path path : {simd_path::scalar, simd_path::avx2}) {
            limit_simd_path(path);
            frame_maker frames;
            block_under_test block(ox2_create_decimation_filter_block(nullptr));
            block.set(OX2_OPTION_FILTER_MAGNITUDE, static_cast<float>(scale));
            block.feed(frames.make(depth_profile(width, height), depth, width, height));
            // Put back right after the frame, before the assertions: a failed one leaves the test
            // at once, and later tests would then run on the lower path.
            limit_simd_path(simd_path::avx2);
            ASSERT_NE(block.last(), nullptr);
            const uint16_t* out = block.pixels<uint16_t>(0);
            const int padded_width = (out_width + 3) & ~3;
            for (int y = 0; y < out_height; ++y)
                for (int x = 0; x < out_width; ++x) {
                    // The reference applies the rule in the plainest way: collect the non-zero
                    // samples of the block, sort them, and pick or average.
                    std::vector<uint16_t> present;
                    for (int j = 0; j < scale; ++j)
                        for (int i = 0; i < scale; ++i)
                            if (uint16_t v = depth[static_cast<size_t>((y * scale + j) * width + x * scale + i)])
                                present.push_back(v);
                    std::sort(present.begin(), present.end());
                    uint64_t sum = 0;
                    for (uint16_t v : present) sum += v;
                    // The index (size - 1) / 2 is the lower middle: with four samples it is 1,
                    // with three also 1, with one it is 0. The empty case must be taken out first,
                    // since size - 1 would wrap and the mean would divide by zero.
                    const uint16_t expected = present.empty()              ? 0
                                              : scale == 2 || scale == 3 ? present[(present.size() - 1) / 2]
                                                                         : static_cast<uint16_t>(sum / present.size());
                    ASSERT_EQ(out[y * padded_width + x], expected)
                            << "scale " << scale << " at " << x << "," << y << " path " << static_cast<int>(path);
                }
        }
    }
}

TEST(DisparityTransform, VectorLanesGiveTheScalarValues) {
    auto device = std::make_shared<software_device>();
    frame_maker frames;
    frames.sensor = software_stereo(*device);
    std::mt19937 random(3);
    // 1027 is 128 * 8 + 3, so a loop of eight lanes leaves three values for the code after it.
    std::vector<uint16_t> depth(1027);
    for (auto& d : depth) d = static_cast<uint16_t>(random() % 5 == 0 ? 0 : random());
    std::vector<float> disparity(1027);
    const float specials[] = {0.0f, -0.0f, 1e-40f, std::numeric_limits<float>::infinity(), std::nanf(""), -3.0f, 1e-3f, 15.0f};
    // As i goes through the multiples of 3, i % 8 reaches all eight special values within 24
    // entries, so they fall on different lanes. Of these, 15.0 stands for a depth of about 68267,
    // just above the 16-bit range.
    for (size_t i = 0; i < disparity.size(); ++i)
        disparity[i] = i % 3 == 0 ? specials[i % 8] : static_cast<float>(random() % 100000) / 7.0f;
    auto z_profile = ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, ox2_test::pinhole(1027, 1, 640, 500, 0));
    auto d_profile = ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_DISPARITY32, ox2_test::pinhole(1027, 1, 640, 500, 0));
    auto run = [&](simd_path path) {
        limit_simd_path(path);
        block_under_test to_disparity(ox2_create_disparity_transform_block(1, nullptr));
        block_under_test to_depth(ox2_create_disparity_transform_block(0, nullptr));
        to_disparity.feed(frames.make(z_profile, depth, 1027, 1));
        to_depth.feed(frames.make(d_profile, disparity, 1027, 1, OX2_EXTENSION_DISPARITY_FRAME));
        limit_simd_path(simd_path::avx2);
        auto floats = values_of<float>(to_disparity, 0, 1027);
        // Compared as bytes, since == on floats treats -0.0 and 0.0 as equal and would miss a
        // difference between the paths. The depth values are appended, so one comparison covers
        // both directions.
        std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(floats.data()),
                                   reinterpret_cast<const uint8_t*>(floats.data() + floats.size()));
        const auto z = values_of<uint16_t>(to_depth, 0, 1027);
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(z.data()), reinterpret_cast<const uint8_t*>(z.data() + z.size()));
        return bytes;
    };
    EXPECT_EQ(run(simd_path::scalar), run(simd_path::avx2));
}

TEST(TemporalFilter, VectorLanesGiveTheScalarFramesForEveryMode) {
    std::mt19937 random(9);
    const int width = 29, height = 3;  // not a multiple of either lane count
    // Twenty frames go more than twice around the eight-frame history, so the paths are also
    // compared after its oldest bits have been reused.
    std::vector<std::vector<uint16_t>> sequence(20, std::vector<uint16_t>(width * height));
    // A quarter are holes. Of the rest, one column group takes arbitrary values, one takes values
    // of 30 and less, and the others stay within 40 of each other, so steps on both sides of the
    // default threshold of 20 occur.
    for (auto& frame : sequence)
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<uint16_t>(random() % 4 == 0 ? 0
                                             : i % 7 == 0   ? random()
                                             : i % 5 == 0   ? 1 + random() % 30  // below delta, also after a hole
                                                            : 1000 + random() % 40);
    for (int mode = 0; mode <= 8; ++mode) {
        auto run = [&](simd_path path) {
            limit_simd_path(path);
            frame_maker frames;
            auto profile = depth_profile(width, height);
            // A fresh block for each path, as the filter's output depends on the frames it has
            // seen before.
            block_under_test block(ox2_create_temporal_filter_block(nullptr));
            block.set(OX2_OPTION_HOLES_FILL, static_cast<float>(mode));
            // An uneven alpha gives blends with fractions, so the lanes also have to truncate as
            // the scalar code does.
            block.set(OX2_OPTION_FILTER_SMOOTH_ALPHA, 0.37f);
            std::vector<uint16_t> all;
            for (const auto& frame : sequence) {
                block.feed(frames.make(profile, frame, width, height));
                const auto out = values_of<uint16_t>(block, block.outputs.size() - 1, frame.size());
                all.insert(all.end(), out.begin(), out.end());
            }
            limit_simd_path(simd_path::avx2);
            return all;
        };
        // All the frames are compared and not just the last, because a difference in an early
        // frame could be gone from the output later.
        const auto scalar = run(simd_path::scalar);
        for (simd_path path : {simd_path::sse41, simd_path::avx2})
            EXPECT_EQ(scalar, run(path)) << "mode " << mode << " path " << static_cast<int>(path);
    }
}

TEST(SpatialFilter, RowsInLockStepGiveTheScalarPass) {
    std::mt19937 random(21);
    // Heights below, at and above four, together with widths down to a single pixel, cover rows
    // left over from a group and rows too short to have neighbours.
    for (size_t height : {1u, 3u, 4u, 9u}) {
        for (size_t width : {1u, 2u, 3u, 17u, 40u}) {
            std::vector<uint16_t> image(width * height);
            for (auto& v : image) {
                const unsigned kind = random() % 6;
                // Includes the values that the pass treats in a special way: 0 is a hole and 1
                // counts as one from right to left. The last group stays within 30, so some
                // neighbours lie inside the threshold of 20 and some do not.
                v = static_cast<uint16_t>(kind == 0 ? 0 : kind == 1 ? 1 : kind == 2 ? random() : 1000 + random() % 30);
            }
            // 0 is no filling, 2 fills one pixel deep, and 255 is the largest radius the type can
            // hold.
            for (uint8_t radius : {uint8_t{0}, uint8_t{2}, uint8_t{255}}) {
                auto run = [&](simd_path path) {
                    limit_simd_path(path);
                    auto copy = image;
                    spatial_filter::recursive_filter_horizontal(copy.data(), width, height, 0.43f, 20, radius);
                    limit_simd_path(simd_path::avx2);
                    return copy;
                };
                ASSERT_EQ(run(simd_path::scalar), run(simd_path::avx2))
                        << width << "x" << height << " radius " << int(radius);
            }
            std::vector<float> disparity(width * height);
            // Of these only 0.0 is empty. The NaN makes each comparison false, so it shows whether
            // the vector code tests the threshold in the same sense as the scalar code.
            const float specials[] = {0.0f, -0.0f, -2.0f, std::nanf(""), 1e-40f};
            for (size_t i = 0; i < disparity.size(); ++i)
                disparity[i] = random() % 5 == 0 ? specials[random() % 5] : 100 + static_cast<float>(random() % 400) / 10;
            auto run_fp = [&](simd_path path) {
                limit_simd_path(path);
                auto copy = disparity;
                spatial_filter::recursive_filter_horizontal_fp(copy.data(), width, height, 0.43f, 20);
                limit_simd_path(simd_path::avx2);
                // The result is returned as bytes because a NaN is not equal to itself: comparing
                // the floats would fail even for identical results.
                return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(copy.data()),
                                            reinterpret_cast<const uint8_t*>(copy.data() + copy.size()));
            };
            ASSERT_EQ(run_fp(simd_path::scalar), run_fp(simd_path::avx2)) << width << "x" << height;
        }
    }
}

TEST(DepthFilters, FramesTheyCannotReadAndSetsWithoutDepthPassThrough) {
    frame_maker frames;
    ox2_processing_block* (*creators[])(ox2_error**) = {ox2_create_spatial_filter_block, ox2_create_temporal_filter_block,
                                                         ox2_create_hole_filling_filter_block};
    for (auto create : creators) {
        // One block takes all three inputs in turn, so a frame that passes through must not keep
        // the block from handling the next one.
        block_under_test block(create(nullptr));
        // The profile says 4x4 but the image has 4x2 pixels, so a filter that went by the profile
        // would read past the end.
        auto short_frame = frames.make(depth_profile(4, 4), std::vector<uint16_t>(8, 1), 4, 2);
        block.feed(short_frame);
        EXPECT_EQ(block.last(), short_frame);
        // The stream type is depth, but the format is neither Z16 nor disparity: the type alone
        // must not be enough for a filter to take the frame.
        auto wrong_format = frames.make(depth_profile(2, 1, OX2_FORMAT_Y16), std::vector<uint16_t>{1, 2}, 2, 1);
        block.feed(wrong_format);
        EXPECT_EQ(block.last(), wrong_format);
        auto color = ox2_test::profile_with(OX2_STREAM_COLOR, OX2_FORMAT_Y8, ox2_test::pinhole(2, 1, 1, 1, 1));
        auto no_depth = frames.set_of({frames.make(color, std::vector<uint8_t>(2), 2, 1, OX2_EXTENSION_VIDEO_FRAME)});
        block.feed(no_depth);
        EXPECT_EQ(block.last(), no_depth);
    }
}

TEST(DecimationFilter, DisparityTakesTheDepthRuleAndUnknownFormatsComeOutBlack) {
    frame_maker frames;
    // The scale stays at its default of 2, so each of the 2x2 images below is a single block.
    block_under_test block(ox2_create_decimation_filter_block(nullptr));
    block.feed(frames.make(depth_profile(2, 2, OX2_FORMAT_DISPARITY32), std::vector<float>{0, 8.5f, 2.25f, 0}, 2, 2,
                           OX2_EXTENSION_DISPARITY_FRAME));
    EXPECT_NE(dynamic_cast<disparity_frame*>(block.last()), nullptr);
    EXPECT_EQ(block.pixels<float>(0)[0], 2.25f);  // lower median of the two non-zero samples
    auto raw = ox2_test::profile_with(OX2_STREAM_COLOR, OX2_FORMAT_RAW16, ox2_test::pinhole(2, 2, 1, 1, 1));
    block.feed(frames.make(raw, std::vector<uint16_t>{9, 9, 9, 9}, 2, 2, OX2_EXTENSION_VIDEO_FRAME));
    // The image was all 9, so a zero in the first pixel shows that its content was not used. The
    // other three values are the padding of the row, which is zero in any case.
    EXPECT_EQ(values_of<uint16_t>(block, 1, 4), (std::vector<uint16_t>{0, 0, 0, 0}));
}

TEST(DecimationFilter, PackedChromaAtScaleTwoMatchesThePerPixelRuleOnEveryPath) {
    // A hand count on random bytes: each output pair's luminance from its own 2x2 blocks, its
    // chroma from its left block (one input pair, counted twice per row). Rows of ten output
    // pairs: eight in the vector loop, two after it.
    std::mt19937 random(8);
    for (ox2_format format : {OX2_FORMAT_YUYV, OX2_FORMAT_UYVY}) {
        // Byte positions inside a group of four: YUYV is laid out as Y U Y V, UYVY as U Y V Y. The
        // second luminance lies two bytes after the first in both.
        const size_t y_at = format == OX2_FORMAT_YUYV ? 0 : 1, u_at = format == OX2_FORMAT_YUYV ? 1 : 0,
                     v_at = format == OX2_FORMAT_YUYV ? 3 : 2;
        // 40 input columns give 20 output pixels, already a multiple of four, so a row takes 40
        // bytes.
        const int width = 40, height = 4, out_row = 2 * ((width / 2 + 3) & ~3);
        std::vector<uint8_t> packed(width * height * 2);
        for (auto& b : packed) b = static_cast<uint8_t>(random());
        for (simd_path path : {simd_path::scalar, simd_path::avx2}) {
            limit_simd_path(path);
            frame_maker frames;
            block_under_test block(ox2_create_decimation_filter_block(nullptr));
            auto profile = ox2_test::profile_with(OX2_STREAM_COLOR, format, ox2_test::pinhole(width, height, 1, 8, 2));
            block.feed(frames.make(profile, packed, width, height, OX2_EXTENSION_VIDEO_FRAME, 16));
            limit_simd_path(simd_path::avx2);
            const uint8_t* out = block.pixels<uint8_t>(0);
            for (int y = 0; y < 2; ++y)
                for (int pair = 0; pair < width / 4; ++pair) {
                    // Two columns share four bytes: dividing the column by two finds the pair, and
                    // the offset picks the byte within it. Columns 4 and 5 both start at byte 8 of
                    // the row.
                    auto at = [&](int row, int column, size_t offset) {
                        return packed[static_cast<size_t>(row * width * 2 + (column / 2) * 4) + offset];
                    };
                    // An odd column takes the second luminance of its pair, two bytes after the
                    // first.
                    auto luma = [&](int row, int column) { return at(row, column, column % 2 ? y_at + 2 : y_at); };
                    // An output pair covers four input columns, its left block starting at l and
                    // its right block at r. For pair 1 these are columns 4 and 6.
                    const int l = 4 * pair, r = 4 * pair + 2;
                    const uint8_t* q = out + y * out_row + pair * 4;
                    // The four bytes are added as int, so sums up to 1020 fit, and the division
                    // truncates; rounding to the nearest in the vector code would fail here.
                    ASSERT_EQ(q[y_at], (luma(2 * y, l) + luma(2 * y, l + 1) + luma(2 * y + 1, l) + luma(2 * y + 1, l + 1)) / 4);
                    ASSERT_EQ(q[y_at + 2], (luma(2 * y, r) + luma(2 * y, r + 1) + luma(2 * y + 1, r) + luma(2 * y + 1, r + 1)) / 4);
                    ASSERT_EQ(q[u_at], (2 * at(2 * y, l, u_at) + 2 * at(2 * y + 1, l, u_at)) / 4);
                    ASSERT_EQ(q[v_at], (2 * at(2 * y, l, v_at) + 2 * at(2 * y + 1, l, v_at)) / 4);
                }
        }
    }
}

TEST(DecimationFilter, ThreeChannelMeansAtScaleTwoMatchAHandCountOnEveryPath) {
    // Rows of 21 outputs: the vector loop's eight at a time, and the pixels it leaves.
    std::mt19937 random(12);
    // 43 columns give 21 outputs with one column left over, and 5 rows give 2 with one row left
    // over. The padded row has 24 pixels, 72 bytes, which must be used to step down the output and
    // not 3 * 21 = 63.
    const int width = 43, height = 5, out_width = 21, out_row = 3 * ((out_width + 3) & ~3);
    std::vector<uint8_t> rgb(width * height * 3);
    for (auto& b : rgb) b = static_cast<uint8_t>(random());
    for (simd_path path : {simd_path::scalar, simd_path::avx2}) {
        limit_simd_path(path);
        frame_maker frames;
        block_under_test block(ox2_create_decimation_filter_block(nullptr));
        auto profile = ox2_test::profile_with(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, ox2_test::pinhole(width, height, 1, 8, 2));
        block.feed(frames.make(profile, rgb, width, height, OX2_EXTENSION_VIDEO_FRAME, 24));
        limit_simd_path(simd_path::avx2);
        const uint8_t* out = block.pixels<uint8_t>(0);
        // The input has no padding, so its rows follow each other every 43 pixels, unlike those of
        // the output.
        auto in = [&](int row, int column, int c) { return rgb[static_cast<size_t>((row * width + column) * 3 + c)]; };
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < out_width; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(out[y * out_row + 3 * x + c], (in(2 * y, 2 * x, c) + in(2 * y, 2 * x + 1, c) +
                                                             in(2 * y + 1, 2 * x, c) + in(2 * y + 1, 2 * x + 1, c)) / 4)
                            << x << "," << y << " channel " << c << " path " << static_cast<int>(path);
    }
}
