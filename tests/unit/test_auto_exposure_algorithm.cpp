// The fisheye software auto-exposure controller: image scores, targets, the three step modes and
// the rounding to camera values, checked against exact single-precision results.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "frame.h"
#include "kt7/auto-exposure-algorithm.h"
#include "unit/frame-fakes.h"

namespace {

using liborvix::auto_exposure_algorithm;
using liborvix::auto_exposure_modes;
using liborvix::auto_exposure_state;
using liborvix::frame_holder;
using rounding = auto_exposure_algorithm::rounding_mode_type;

// The defaults give 60 Hz and steps of 50 %. Options not set here stay as auto_exposure_state
// leaves them.
auto_exposure_state settings(auto_exposure_modes mode, unsigned rate = 60, float step = 0.5f) {
    auto_exposure_state state;
    state.set_auto_exposure_mode(mode);
    state.set_auto_exposure_antiflicker_rate(rate);
    state.set_auto_exposure_step(step);
    return state;
}

// 8-bit images of a given size, filled with one grey level, from a frame source of their own.
struct images {
    // Declared before the frames in each test, so that the source is destroyed after them.
    std::unique_ptr<liborvix::frame_source> source = ox2_test::make_source();

    frame_holder make(int width, int height, uint8_t grey, int bpp = 8, size_t bytes = 0) {
        // Zero bytes means "work it out": 64 x 48 at 8 bits gives 3072. The division is a
        // whole-number one, so a depth below 8 bits would give 0 and such callers must pass the
        // size themselves.
        if (!bytes) bytes = static_cast<size_t>(width) * height * (bpp / 8);
        frame_holder f(source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, bytes, {}, true));
        auto* video = static_cast<liborvix::video_frame*>(f.frame);
        // Here the multiplication comes first, so 64 pixels at 4 bits make a row of 32 bytes and
        // not 0.
        video->assign(width, height, width * bpp / 8, bpp);
        // Fills the buffer by its own size, which may differ on purpose from what the dimensions
        // call for.
        std::memset(video->data.data(), grey, video->data.size());
        return f;
    }
    static void set_pixel(const frame_holder& f, int x, int y, uint8_t grey) {
        auto* video = static_cast<liborvix::video_frame*>(f.frame);
        // Holds only for 8-bit images without row padding, and does not check the range. Pixel
        // (10, 20) of a 640-wide image is byte 20 x 640 + 10 = 12810.
        video->data[static_cast<size_t>(y) * video->get_width() + x] = grey;
    }
};

// Analysis turns the image into a score and the score into a target, and its result says whether a
// change is called for. All black gives (1.650588 + 1) x 20 = 53.01176, while all white gives a
// negative product, raised to 0.4.
TEST(AutoExposureAlgorithm, ImageScoresMoveTheTargetFromTheControllersOwnEstimates) {
    struct case_t {
        const char* name;
        uint8_t grey;
        bool modify;
        float target;
    };
    // Estimates start at 10 ms x gain 2: the target is (score + 1) x 20, capped at 300, floored at 0.4.
    const case_t cases[] = {
            {"mid-grey scores 0: target stays 20, within the hysteresis", 128, false, 20.f},
            {"all black scores 1.650588", 0, true, 53.01176f},
            {"all 255 scores -1.649412: floored", 255, true, 0.4f},
            {"grey 5 is under-exposed; the mean then takes every bin", 5, true, 52.894115f},
            {"grey 250 counts as over-exposed", 250, true, 0.4f},
    };
    images img;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each case, because the target is computed from the controller's
        // current estimates.
        auto_exposure_algorithm algo(settings(auto_exposure_modes::auto_exposure_hybrid));
        auto frame = img.make(64, 48, c.grey);
        EXPECT_EQ(algo.analyze_image(frame.frame), c.modify);
        EXPECT_FLOAT_EQ(algo.get_target_exposure(), c.target);
        // Analysis sets only the target. The estimates stay at 10 and 2 until modify_exposure() is
        // called.
        EXPECT_FLOAT_EQ(algo.get_exposure(), 10.f);
        EXPECT_FLOAT_EQ(algo.get_gain(), 2.f);
    }
}

TEST(AutoExposureAlgorithm, HistogramScoreWeighsMidTonesOnlyWhenThereAreAny) {
    auto_exposure_algorithm algo(auto_exposure_state{});
    // The index is the grey level and the entry is the number of pixels with it; the second
    // argument of histogram_score() is their total, here 10 + 10 + 2 + 2.
    uint32_t histogram[256] = {};
    histogram[0] = 10;    // under
    histogram[255] = 10;  // over
    histogram[100] = 2;
    histogram[200] = 2;
    auto metric = algo.histogram_score(histogram, 24);
    EXPECT_EQ(metric.under_exposure_count, 10);
    EXPECT_EQ(metric.over_exposure_count, 10);
    // With the extremes counted in, the mean would be 3150 / 24 = 131.25.
    EXPECT_FLOAT_EQ(metric.main_mean, 150.f);  // (200 + 400) / 4

    // No pixel lies in the mid-tones, so a mean over them alone would divide by zero.
    uint32_t only_extremes[256] = {};
    only_extremes[2] = 3;
    only_extremes[252] = 1;
    metric = algo.histogram_score(only_extremes, 4);
    EXPECT_FLOAT_EQ(metric.main_mean, 64.5f);  // every bin counts: (6 + 252) / 4
}

// Increase and decrease take the same step in the static and anti-flicker modes.
void expect_both_steps(auto_exposure_algorithm& algo, float target, float expected_exposure, float expected_gain) {
    for (bool increase : {true, false}) {
        SCOPED_TRACE(increase ? "increase" : "decrease");
        // Neither 1 is an expected result in any case, so a step that left its outputs untouched
        // would fail.
        float exposure = 1, gain = 1;
        if (increase)
            algo.increase_exposure_gain(target, target, exposure, gain);
        else
            algo.decrease_exposure_gain(target, target, exposure, gain);
        EXPECT_FLOAT_EQ(exposure, expected_exposure);
        EXPECT_FLOAT_EQ(gain, expected_gain);
    }
}

// Exposure is tried at the lowest gain, 2, and gain rises only once exposure has reached its limit
// of 20 ms.
TEST(AutoExposureAlgorithm, StaticStepRaisesExposureFirstAndGainTakesTheRest) {
    struct case_t {
        float target0, exposure, gain;
    };
    // 30 / 2 = 15 ms fits. 60 / 2 = 30 is cut to 20 ms, and 60 / 20 gives gain 3. 0.2 / 2 = 0.1 is
    // raised to the shortest exposure, 0.2 ms. 400 needs gain 20 at 20 ms and is cut to 15.
    const case_t cases[] = {{30.f, 15.f, 2.f}, {60.f, 20.f, 3.f}, {0.2f, 0.2f, 2.f}, {400.f, 20.f, 15.f}};
    auto_exposure_algorithm algo(settings(auto_exposure_modes::static_auto_exposure));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target0);
        expect_both_steps(algo, c.target0, c.exposure, c.gain);
    }
}

// Light flickers at twice the mains frequency, so a half period is 8.333333 ms at 60 Hz and 10 ms
// at 50 Hz. Exposure sits on such multiples and gain alone makes up the target: 50 / 8.333333 = 6.
// Gain stays within 2 and 15: target 10 at 60 Hz would need 1.2 and gets 2.
TEST(AutoExposureAlgorithm, AntiFlickerHoldsExposureAtWholeHalfPeriods) {
    struct case_t {
        unsigned rate;
        float target, exposure, gain;
    };
    const case_t cases[] = {
            {60, 50.f, 8.333333f, 6.f},  // ties with 16.666666 ms x 3: the shorter exposure wins
            {60, 400.f, 16.666666f, 15.f},
            {60, 10.f, 8.333333f, 2.f},
            {50, 50.f, 10.f, 5.f},
            {50, 400.f, 10.f, 15.f},
            {50, 10.f, 10.f, 2.f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, target " << c.target);
        // The rate is part of the controller's state, so each case builds its own controller.
        auto_exposure_algorithm algo(settings(auto_exposure_modes::auto_exposure_anti_flicker, c.rate));
        expect_both_steps(algo, c.target, c.exposure, c.gain);
    }
}

// The regime is remembered between calls, so the order of the steps below matters. In this
// sequence only a decrease to below the threshold leaves anti-flicker, and only an increase to
// above it returns.
TEST(AutoExposureAlgorithm, HybridSwitchesRegimeAtTheFlickerThreshold) {
    // 60 Hz: the threshold is 8.333333 x 2 x 0.99, just below 16.5. The controller starts in the
    // anti-flicker regime.
    auto_exposure_algorithm algo(settings(auto_exposure_modes::auto_exposure_hybrid, 60));
    ASSERT_TRUE(algo.is_anti_flicker_mode());
    float exposure = 0, gain = 0;
    algo.increase_exposure_gain(10.f, 10.f, exposure, gain);
    EXPECT_FLOAT_EQ(exposure, 8.333333f);  // anti-flicker, even below the threshold
    EXPECT_TRUE(algo.is_anti_flicker_mode());

    algo.decrease_exposure_gain(17.f, 17.f, exposure, gain);  // above the threshold: stays
    EXPECT_TRUE(algo.is_anti_flicker_mode());
    EXPECT_FLOAT_EQ(exposure, 8.333333f);

    algo.decrease_exposure_gain(16.5f, 16.5f, exposure, gain);  // still above it
    EXPECT_TRUE(algo.is_anti_flicker_mode());

    // The static step divides by the lowest gain: 16.4 / 2 = 8.2 ms.
    algo.decrease_exposure_gain(16.4f, 16.4f, exposure, gain);  // below: static from now on
    EXPECT_FALSE(algo.is_anti_flicker_mode());
    EXPECT_FLOAT_EQ(exposure, 8.2f);
    EXPECT_FLOAT_EQ(gain, 2.f);

    algo.increase_exposure_gain(16.f, 16.f, exposure, gain);  // below: static
    EXPECT_FALSE(algo.is_anti_flicker_mode());
    EXPECT_FLOAT_EQ(exposure, 8.f);

    // 30 / 8.333333 gives the gain of 3.6. The static regime would have chosen 15 ms at gain 2.
    algo.increase_exposure_gain(30.f, 30.f, exposure, gain);  // above: back to anti-flicker
    EXPECT_TRUE(algo.is_anti_flicker_mode());
    EXPECT_FLOAT_EQ(exposure, 8.333333f);
    EXPECT_FLOAT_EQ(gain, 3.6f);
}

TEST(AutoExposureAlgorithm, UnknownModeLeavesExposureAndGain) {
    // A value that none of the step modes handles: neither call may write to its outputs. The
    // comparisons are exact because nothing should have been computed.
    auto_exposure_algorithm algo(settings(static_cast<auto_exposure_modes>(7)));
    float exposure = 3, gain = 4;
    algo.increase_exposure_gain(30.f, 30.f, exposure, gain);
    algo.decrease_exposure_gain(30.f, 30.f, exposure, gain);
    EXPECT_EQ(exposure, 3.f);
    EXPECT_EQ(gain, 4.f);
}

// Exposure is expressed in whole lines of about 0.0193333 ms: 10 ms is 517.24 lines, hence 517 or
// 518 depending on the mode. 0.2 ms is 10.34 lines, hence 10 or 11.
TEST(AutoExposureAlgorithm, RoundsToWholeLineTimesAndEighthsOfGain) {
    auto_exposure_algorithm algo(auto_exposure_state{});
    struct exposure_case {
        float ms;
        rounding mode;
        float value;
    };
    const exposure_case exposures[] = {
            {10.f, rounding::round, 9.995334f},   // 517 lines
            {10.f, rounding::ceil, 10.014667f},   // 518 lines
            {10.f, rounding::floor, 9.995334f},
            {0.2f, rounding::round, 0.19333334f},  // 10 lines
            {0.2f, rounding::ceil, 0.21266668f},   // 11 lines
    };
    for (const auto& c : exposures) {
        SCOPED_TRACE(testing::Message() << c.ms << " ms, mode " << static_cast<int>(c.mode));
        EXPECT_FLOAT_EQ(algo.exposure_to_value(c.ms, c.mode), c.value);
    }
    struct gain_case {
        float gain;
        rounding mode;
        float value;
    };
    // 2.3 is 18.4 eighths, so 19 / 8 = 2.375 going up and 18 / 8 = 2.25 going down. 2.0625 is 16.5
    // eighths, and the half goes up to 17. 1.5 and 16.5 are already whole eighths; their results
    // show the limits of 2 and 16.
    const gain_case gains[] = {
            {2.3f, rounding::ceil, 2.375f},  {2.3f, rounding::floor, 2.25f}, {2.3f, rounding::round, 2.25f},
            {2.0625f, rounding::round, 2.125f}, {1.5f, rounding::ceil, 2.f}, {16.5f, rounding::floor, 16.f},
    };
    for (const auto& c : gains) {
        SCOPED_TRACE(testing::Message() << "gain " << c.gain << ", mode " << static_cast<int>(c.mode));
        // Eighths are exact in binary floating point, so plain equality is enough here.
        EXPECT_EQ(algo.gain_to_value(c.gain, c.mode), c.value);
    }
}

// Chains analysis, one step and the rounding. The step is limited by the step option, so a far
// target is only approached: 20 x 1.5 = 30 on the way up and 20 / 1.5 = 13.333333 on the way down.
TEST(AutoExposureAlgorithm, ModifyExposureStepsTowardTheTargetAndRoundsTheResults) {
    images img;
    auto black = img.make(64, 48, 0);
    auto white = img.make(64, 48, 255);

    struct case_t {
        const char* name;
        auto_exposure_modes mode;
        unsigned rate;
        const frame_holder* image;
        bool exposure_modified;
        float exposure;
        bool gain_modified;
        float gain;
    };
    // Rounding follows the direction of the step. Going up, 8.333333 ms is 431.03 lines and
    // becomes 432, or 8.352 ms, and gain 3.6 becomes 3.625. Going down, 13.333333 / 2 = 6.666667
    // ms is 344.83 lines and becomes 344, or 6.650667 ms. A value that did not change is left
    // unrounded: at 50 Hz exposure stays at exactly 10.
    const case_t cases[] = {
            // target 53.01176, one step of 50 %: 30
            {"black, hybrid 60 Hz", auto_exposure_modes::auto_exposure_hybrid, 60, &black, true, 8.352f, true, 3.625f},
            {"black, static", auto_exposure_modes::static_auto_exposure, 60, &black, true, 15.002667f, false, 2.f},
            {"black, anti-flicker 50 Hz", auto_exposure_modes::auto_exposure_anti_flicker, 50, &black, false, 10.f,
             true, 3.f},
            // target 0.4, one step down: 13.333333, static below the threshold
            {"white, hybrid 60 Hz", auto_exposure_modes::auto_exposure_hybrid, 60, &white, true, 6.650667f, false, 2.f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto_exposure_algorithm algo(settings(c.mode, c.rate));
        // Must come before modify_exposure(), which steps toward the target set here.
        ASSERT_TRUE(algo.analyze_image(c.image->frame));
        float exposure = 10.f, gain = 2.f;
        bool exposure_modified = false, gain_modified = false;
        algo.modify_exposure(exposure, exposure_modified, gain, gain_modified);
        EXPECT_EQ(exposure_modified, c.exposure_modified);
        EXPECT_FLOAT_EQ(exposure, c.exposure);
        EXPECT_EQ(gain_modified, c.gain_modified);
        EXPECT_FLOAT_EQ(gain, c.gain);
    }
}

TEST(AutoExposureAlgorithm, ModifyExposureLeavesEverythingWhenTheTargetIsReached) {
    images img;
    auto grey = img.make(64, 48, 128);
    auto_exposure_algorithm algo(auto_exposure_state{});
    EXPECT_FALSE(algo.analyze_image(grey.frame));  // target = total = 20
    // Run with both starting values, since flags that are merely cleared would go unnoticed if
    // they began as false.
    for (bool flags : {false, true}) {
        // Different from the controller's own 10 and 2, so copying the estimates into the
        // arguments would be noticed.
        float exposure = 7.f, gain = 9.f;
        bool exposure_modified = flags, gain_modified = flags;
        algo.modify_exposure(exposure, exposure_modified, gain, gain_modified);
        EXPECT_EQ(exposure_modified, flags);
        EXPECT_EQ(gain_modified, flags);
        EXPECT_EQ(exposure, 7.f);
        EXPECT_EQ(gain, 9.f);
    }
}

// A step of 0.25 limits the total to 20 x 1.25 = 25, although the target is 53.01176. The same
// controller then goes on with a step of 1, which allows doubling.
TEST(AutoExposureAlgorithm, StepOptionBoundsEachChange) {
    images img;
    auto black = img.make(64, 48, 0);
    auto_exposure_algorithm algo(settings(auto_exposure_modes::static_auto_exposure, 60, 0.25f));
    ASSERT_TRUE(algo.analyze_image(black.frame));
    float exposure = 10.f, gain = 2.f;
    bool exposure_modified = false, gain_modified = false;
    algo.modify_exposure(exposure, exposure_modified, gain, gain_modified);
    // The controller keeps its unrounded estimate. Only the values passed back by reference are
    // rounded to whole lines.
    EXPECT_FLOAT_EQ(algo.get_exposure(), 12.5f);  // 20 x 1.25 / 2

    // New options do not reset the estimates: the next step starts from 12.5 x 2 = 25.
    algo.update_options(settings(auto_exposure_modes::static_auto_exposure, 60, 1.f));
    // The target has to be computed again from the new total: 2.650588 x 25 is about 66.3, so the
    // doubled total of 50 still lies below it and the step is what limits the change.
    ASSERT_TRUE(algo.analyze_image(black.frame));
    algo.modify_exposure(exposure, exposure_modified, gain, gain_modified);
    EXPECT_FLOAT_EQ(algo.get_exposure(), 20.f);  // 25 x 2 = 50, capped at 20 ms ...
    EXPECT_FLOAT_EQ(algo.get_gain(), 2.5f);      // ... gain takes the rest
}

TEST(AutoExposureAlgorithm, RegionIsCountedClippedToTheFrame) {
    images img;
    struct case_t {
        const char* name;
        // Given as minimum x and y, then maximum x and y. Both ends are included, so equal corners
        // select one pixel.
        liborvix::region_of_interest roi;
        // What analyze_image() returns. False goes with a target still at 0, its value before any
        // successful analysis.
        bool analysed;
        float target;
    };
    // A black 640x480 image whose pixel (10, 20) and bottom-right 10x10 corner are white.
    const case_t cases[] = {
            {"one pixel", {10, 20, 10, 20}, true, 0.4f},
            {"reaching past the frame's corner", {630, 470, 900, 700}, true, 0.4f},
            {"wholly outside the frame", {640, 0, 700, 10}, false, 0.f},
            {"negative minimum", {-5, -5, 5, 5}, true, 53.01176f},
    };
    // Each region gives away which pixels were counted. The corner region is cut to x 630 to 639
    // and y 470 to 479, all white, so the target falls to 0.4. The one with a negative minimum is
    // cut to start at 0, where all pixels are black, and gives the all-black target.
    auto frame = img.make(640, 480, 0);
    images::set_pixel(frame, 10, 20, 255);
    for (int y = 470; y < 480; ++y)
        for (int x = 630; x < 640; ++x) images::set_pixel(frame, x, y, 255);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto_exposure_algorithm algo(auto_exposure_state{});
        algo.update_roi(c.roi);
        EXPECT_EQ(algo.analyze_image(frame.frame), c.analysed);
        EXPECT_FLOAT_EQ(algo.get_target_exposure(), c.target);
    }
}

// Each frame breaks one condition only. The first has 3008 bytes where 3072 are needed. The second
// has enough bytes but only 4 bits per pixel. The third has no pixels; its one byte is passed
// because zero would mean a computed size.
TEST(AutoExposureAlgorithm, FramesThatCannotBeReadWhollyAreNotAnalysed) {
    images img;
    struct case_t {
        const char* name;
        frame_holder frame;
    };
    case_t cases[] = {
            {"fewer bytes than width x height", img.make(64, 48, 0, 8, 64 * 47)},
            {"no whole byte per pixel", img.make(64, 48, 0, 4, 64 * 48)},
            {"empty", img.make(0, 0, 0, 8, 1)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto_exposure_algorithm algo(auto_exposure_state{});
        EXPECT_FALSE(algo.analyze_image(c.frame.frame));
        // A refused frame leaves the target at its initial 0, so no half-finished result is left
        // behind.
        EXPECT_EQ(algo.get_target_exposure(), 0.f);
    }
    // 16-bit frames are read one byte per column, rows of width x 2 bytes.
    auto wide = img.make(64, 48, 0, 16);
    // The buffer holds 64 x 48 x 2 = 6144 zero bytes, so the score is the same as for the black
    // 8-bit image.
    auto_exposure_algorithm algo(auto_exposure_state{});
    EXPECT_TRUE(algo.analyze_image(wide.frame));
    EXPECT_FLOAT_EQ(algo.get_target_exposure(), 53.01176f);
}

}  // namespace
