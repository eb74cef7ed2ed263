// The spatial and temporal filters' vector paths against their scalar paths, byte for byte,
// through the blocks and their options: every configuration on images whose holes come in runs
// and whose neighbours differ by exactly the edge threshold, one below and one above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "simd.h"
#include "unit/proc-test-support.h"

using namespace liborvix;
using ox2_test::block_under_test;
using ox2_test::frame_maker;

namespace {

struct shape {
    int width, height;
};

std::string name_of(const shape& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }
void PrintTo(const shape& s, std::ostream* out) { *out << name_of(s); }

const int widths[] = {1, 2, 7, 8, 9, 15, 16, 17, 33, 640, 1280};
const int heights[] = {1, 2, 7, 8, 9, 720};

std::vector<shape> every_shape() {
    std::vector<shape> shapes;
    for (int h : heights)
        for (int w : widths) shapes.push_back({w, h});
    return shapes;
}

// An image as raw values: each pixel is its left or upper neighbour plus a step that lands on the
// threshold, next to it, on no change or far away; then runs of 1 to 20 holes along rows and
// columns (and one of 300 where the row is long enough). `hole` is what a hole holds; `extras`
// are sprinkled singly, and a quarter of the runs hold the first of them (for depth a 1, which
// one direction takes for a hole; for disparity -0.0, invalid without being empty).
template <class T>
std::vector<T> scene(const shape& s, int delta, uint32_t seed, T hole, const std::vector<T>& extras) {
    std::mt19937 random(seed);
    const size_t w = static_cast<size_t>(s.width), h = static_cast<size_t>(s.height);
    std::vector<double> walk(w * h);
    const double steps[] = {0, 1, -1, delta - 1.0, 1.0 - delta, double(delta), -double(delta), delta + 1.0, -1.0 - delta};
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const bool from_left = x > 0 && (y == 0 || random() % 2 == 0);
            const double anchor = from_left ? walk[y * w + x - 1] : y > 0 ? walk[(y - 1) * w + x] : 3000.0;
            const double step = random() % 10 == 0 ? double(random() % 2000) - 1000.0 : steps[random() % 9];
            walk[y * w + x] = std::clamp(anchor + step, 2.0, 60000.0);
        }
    std::vector<T> image(walk.begin(), walk.end());
    const size_t runs = std::max<size_t>(1, w * h / 40);
    for (size_t r = 0; r < runs; ++r) {
        const size_t length = 1 + random() % 20;
        const size_t x = random() % w, y = random() % h;
        const bool along_row = random() % 2 == 0;
        const T fill = !extras.empty() && random() % 4 == 0 ? extras[0] : hole;
        for (size_t k = 0; k < length; ++k) {
            const size_t px = along_row ? x + k : x, py = along_row ? y : y + k;
            if (px < w && py < h) image[py * w + px] = fill;
        }
    }
    if (w > 320) std::fill_n(image.begin() + static_cast<ptrdiff_t>((h / 2) * w + 10), 300, hole);
    for (size_t i = 0; !extras.empty() && i < w * h / 50; ++i) image[random() % (w * h)] = extras[random() % extras.size()];
    return image;
}

template <class T>
std::vector<uint8_t> bytes_of(const T* values, size_t count) {
    const auto* p = reinterpret_cast<const uint8_t*>(values);
    return {p, p + count * sizeof(T)};
}

// Runs `body` with the vector paths capped at `path`, restoring the widest afterwards.
template <class Body>
auto on_path(simd_path path, Body body) {
    limit_simd_path(path);
    auto result = body();
    limit_simd_path(simd_path::avx2);
    return result;
}

// ---- spatial ------------------------------------------------------------------------------------

struct spatial_settings {
    float alpha;
    int delta, magnitude, holes;
};

std::string describe(const spatial_settings& s) {
    return "alpha " + std::to_string(s.alpha) + " delta " + std::to_string(s.delta) + " magnitude " +
           std::to_string(s.magnitude) + " holes " + std::to_string(s.holes);
}

std::vector<spatial_settings> every_spatial_setting() {
    std::vector<spatial_settings> all;
    for (float alpha : {0.25f, 0.5f, 1.0f})
        for (int delta : {1, 20, 50})
            for (int magnitude = 1; magnitude <= 5; ++magnitude)
                for (int holes = 0; holes <= 5; ++holes) all.push_back({alpha, delta, magnitude, holes});
    return all;
}

// The settings one image shape runs: all of them on small images; on large ones an even share,
// taken from a different offset for each shape so the large shapes together still meet them all.
std::vector<spatial_settings> settings_for(const shape& s, const std::vector<spatial_settings>& all) {
    constexpr size_t pixel_budget = 3'000'000;
    const size_t pixels = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
    const size_t stride = std::max<size_t>(1, pixels * all.size() / pixel_budget);
    std::vector<spatial_settings> chosen;
    for (size_t i = static_cast<size_t>(s.width + s.height) % stride; i < all.size(); i += stride) chosen.push_back(all[i]);
    return chosen;
}

class SpatialFilterLanes : public ::testing::TestWithParam<shape> {
protected:
    template <class T>
    std::vector<uint8_t> filtered(const std::vector<T>& image, const spatial_settings& settings, simd_path path) {
        const shape s = GetParam();
        const bool disparity = std::is_floating_point_v<T>;
        return on_path(path, [&] {
            block_under_test block(ox2_create_spatial_filter_block(nullptr));
            block.set(OX2_OPTION_FILTER_SMOOTH_ALPHA, settings.alpha);
            block.set(OX2_OPTION_FILTER_SMOOTH_DELTA, static_cast<float>(settings.delta));
            block.set(OX2_OPTION_FILTER_MAGNITUDE, static_cast<float>(settings.magnitude));
            block.set(OX2_OPTION_HOLES_FILL, static_cast<float>(settings.holes));
            auto profile = ox2_test::profile_with(
                    OX2_STREAM_DEPTH, disparity ? OX2_FORMAT_DISPARITY32 : OX2_FORMAT_Z16,
                    ox2_test::pinhole(s.width, s.height, 600, s.width / 2.0f, s.height / 2.0f));
            block.feed(frames_.make(profile, image, s.width, s.height,
                                    disparity ? OX2_EXTENSION_DISPARITY_FRAME : OX2_EXTENSION_DEPTH_FRAME));
            return bytes_of(block.pixels<T>(0), image.size());
        });
    }

    template <class T>
    void expect_scalar_bytes(T hole, const std::vector<T>& extras) {
        if (!has_avx()) GTEST_SKIP() << "no AVX2 on this processor";
        const shape s = GetParam();
        for (const auto& settings : settings_for(s, every_spatial_setting())) {
            const auto image = scene<T>(s, settings.delta, static_cast<uint32_t>(settings.delta + s.width), hole, extras);
            ASSERT_EQ(filtered(image, settings, simd_path::scalar), filtered(image, settings, simd_path::avx2))
                    << name_of(s) << " " << describe(settings);
        }
    }

    frame_maker frames_;
};

TEST_P(SpatialFilterLanes, DepthGivesTheScalarBytes) { expect_scalar_bytes<uint16_t>(0, {1, 1, 65535}); }

TEST_P(SpatialFilterLanes, DisparityGivesTheScalarBytes) {
    expect_scalar_bytes<float>(0.0f, {-0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity(), 1e-40f});
}

INSTANTIATE_TEST_SUITE_P(EveryShape, SpatialFilterLanes, ::testing::ValuesIn(every_shape()),
                         [](const ::testing::TestParamInfo<shape>& info) { return name_of(info.param); });

// ---- temporal -----------------------------------------------------------------------------------

struct temporal_settings {
    int mode;
    float alpha;
    int delta;
};

std::vector<temporal_settings> every_temporal_setting() {
    std::vector<temporal_settings> all;
    for (int mode = 0; mode <= 8; ++mode)
        for (float alpha : {0.0f, 0.4f, 1.0f})
            for (int delta : {1, 20, 100}) all.push_back({mode, alpha, delta});
    return all;
}

// Frames of one stream: each pixel moves from its value in the frame before by a step on, next to
// or far from the threshold, and holes come in runs of 1 to 20 pixels.
template <class T>
std::vector<std::vector<T>> stream_of(size_t pixels, int delta, T hole, const std::vector<T>& extras) {
    std::mt19937 random(static_cast<uint32_t>(pixels * 131 + static_cast<size_t>(delta)));
    const double steps[] = {0, 1, -1, delta - 1.0, 1.0 - delta, double(delta), -double(delta), delta + 1.0, -1.0 - delta};
    std::vector<double> value(pixels, 3000.0);
    std::vector<std::vector<T>> frames;
    for (int f = 0; f < 12; ++f) {
        for (auto& v : value) v = std::clamp(v + (random() % 8 == 0 ? double(random() % 600) - 300.0 : steps[random() % 9]), 1.0, 60000.0);
        std::vector<T> frame(value.begin(), value.end());
        for (size_t at = random() % 7; at < pixels; at += 5 + random() % 40)
            for (size_t k = 0, length = 1 + random() % 20; k < length && at + k < pixels; ++k) frame[at + k] = hole;
        for (size_t i = 0; !extras.empty() && i < pixels / 16 + 1; ++i) frame[random() % pixels] = extras[random() % extras.size()];
        frames.push_back(std::move(frame));
    }
    return frames;
}

class TemporalFilterLanes : public ::testing::TestWithParam<shape> {
protected:
    template <class T>
    void expect_scalar_bytes(T hole, const std::vector<T>& extras) {
        if (!has_avx()) GTEST_SKIP() << "no AVX2 on this processor";
        const shape s = GetParam();
        const bool disparity = std::is_floating_point_v<T>;
        const size_t pixels = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
        for (const auto& settings : every_temporal_setting()) {
            const auto frames = stream_of<T>(pixels, settings.delta, hole, extras);
            auto run = [&](simd_path path) {
                return on_path(path, [&] {
                    frame_maker maker;
                    auto profile = ox2_test::profile_with(
                            OX2_STREAM_DEPTH, disparity ? OX2_FORMAT_DISPARITY32 : OX2_FORMAT_Z16,
                            ox2_test::pinhole(s.width, s.height, 600, s.width / 2.0f, s.height / 2.0f));
                    block_under_test block(ox2_create_temporal_filter_block(nullptr));
                    block.set(OX2_OPTION_HOLES_FILL, static_cast<float>(settings.mode));
                    block.set(OX2_OPTION_FILTER_SMOOTH_ALPHA, settings.alpha);
                    block.set(OX2_OPTION_FILTER_SMOOTH_DELTA, static_cast<float>(settings.delta));
                    std::vector<uint8_t> all;
                    for (const auto& frame : frames) {
                        block.feed(maker.make(profile, frame, s.width, s.height,
                                              disparity ? OX2_EXTENSION_DISPARITY_FRAME : OX2_EXTENSION_DEPTH_FRAME));
                        const auto out = bytes_of(block.pixels<T>(block.outputs.size() - 1), pixels);
                        all.insert(all.end(), out.begin(), out.end());
                    }
                    return all;
                });
            };
            const auto scalar = run(simd_path::scalar);
            for (simd_path path : {simd_path::sse41, simd_path::avx2})
                ASSERT_EQ(scalar, run(path)) << name_of(s) << " mode " << settings.mode << " alpha " << settings.alpha
                                             << " delta " << settings.delta << " path " << static_cast<int>(path);
        }
    }
};

TEST_P(TemporalFilterLanes, DepthGivesTheScalarBytes) { expect_scalar_bytes<uint16_t>(0, {65535, 1}); }

TEST_P(TemporalFilterLanes, DisparityGivesTheScalarBytes) {
    expect_scalar_bytes<float>(0.0f, {-0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity(), 1e-40f});
}

// Lengths around the 32 pixels the widest lanes take at once, and a frame of many of them.
INSTANTIATE_TEST_SUITE_P(SeveralSizes, TemporalFilterLanes,
                         ::testing::Values(shape{1, 1}, shape{7, 1}, shape{31, 1}, shape{33, 2}, shape{17, 9},
                                           shape{640, 9}),
                         [](const ::testing::TestParamInfo<shape>& info) { return name_of(info.param); });

}  // namespace
