// The lossy run-length codec of recorded frames.
#include <gtest/gtest.h>

#include <random>

#include "mock/compression.h"

using liborvix::platform::compression_algorithm;
using bytes = std::vector<uint8_t>;

namespace {

// 110 is the squared distance at which a pixel no longer joins a run, and 32 is the longest run in
// pixels. Encoder and decoder are built with the same pair.
bytes encode(const bytes& frame) { return compression_algorithm(110, 32).encode(frame.data(), frame.size()); }
bytes decode(const bytes& encoded) { return compression_algorithm(110, 32).decode(encoded); }

bytes repeat(const bytes& pixel, int times) {
    bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

}  // namespace

TEST(FrameCompression, EncodesRunsAgainstTheRunsFirstPixel) {
    struct example {
        const char* name;
        bytes frame;
        bytes encoded;
        bytes decoded;
    };
    // A record is five bytes: the four of the run's first pixel, then the number of pixels. The
    // distance is the sum of squared byte differences: 3*3 three times is 27 and joins, while
    // 10*10 + 3*3 + 1*1 is 110 and does not.
    const example examples[] = {
            {"two equal pixels then another", {10, 20, 30, 40, 10, 20, 30, 40, 100, 0, 0, 0},
             {10, 20, 30, 40, 2, 100, 0, 0, 0, 1}, {10, 20, 30, 40, 10, 20, 30, 40, 100, 0, 0, 0}},
            {"distance 27 joins the run", {10, 10, 10, 10, 13, 13, 13, 10}, {10, 10, 10, 10, 2},
             {10, 10, 10, 10, 10, 10, 10, 10}},
            {"distance exactly 110 starts a run", {0, 0, 0, 0, 10, 3, 1, 0}, {0, 0, 0, 0, 1, 10, 3, 1, 0, 1},
             {0, 0, 0, 0, 10, 3, 1, 0}},
            {"one pixel", {1, 2, 3, 4}, {1, 2, 3, 4, 1}, {1, 2, 3, 4}},
            {"empty frame", {}, {}, {}},
            {"trailing bytes form a padded final record", {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 1, 5, 6, 7, 0, 1},
             {1, 2, 3, 4, 5, 6, 7, 0}},
            {"only trailing bytes", {9, 8}, {9, 8, 0, 0, 1}, {9, 8, 0, 0}},
    };
    for (const auto& e : examples) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(encode(e.frame), e.encoded);
        EXPECT_EQ(decode(e.encoded), e.decoded);
    }
}

TEST(FrameCompression, RunsStopAt32Pixels) {
    const bytes pixel = {7, 7, 7, 7};
    // 40 equal pixels split into a full run of 32 and one of 8.
    EXPECT_EQ(encode(repeat(pixel, 40)), (bytes{7, 7, 7, 7, 32, 7, 7, 7, 7, 8}));
    // A drift that stays close to the previous pixel but moves away from the run's first one.
    bytes drift;
    // The pixels are 0, 3, 6 and 9 in every byte. From 0, the 3 is 4*9 = 36 away and joins, but
    // the 6 is 4*36 = 144 away and starts a run, which the 9 joins at 36.
    for (uint8_t v = 0; v < 12; v += 3) drift.resize(drift.size() + 4, v);
    EXPECT_EQ(encode(drift), (bytes{0, 0, 0, 0, 2, 6, 6, 6, 6, 2}));
}

TEST(FrameCompression, DecodesWholeRecordsOnly) {
    // A count of zero yields no pixel, and bytes after the last full record are ignored.
    EXPECT_EQ(decode({1, 2, 3, 4, 0}), bytes{});
    EXPECT_EQ(decode({1, 2, 3, 4, 2, 9, 9}), (bytes{1, 2, 3, 4, 1, 2, 3, 4}));
    EXPECT_EQ(decode({1, 2, 3, 4}), bytes{});
    // The counts 255 and 1 add up to 256 pixels of 4 bytes, which is 1024. The decoder takes
    // counts above the encoder's limit of 32, and the stray 7 adds nothing.
    EXPECT_EQ(compression_algorithm::decoded_size({1, 2, 3, 4, 255, 0, 0, 0, 0, 1, 7}), 1024u);
}

TEST(FrameCompression, RandomFramesDecodeWithinTheDistanceBound) {
    // The fixed seed gives the same frame on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255), step(-6, 6), coin(0, 9);
    bytes frame(4 * 20000);
    int value = 128;
    for (size_t i = 0; i < frame.size(); ++i) {
        // Mostly small steps (long runs), sometimes a jump (a new run).
        value = coin(random) == 0 ? byte(random) : std::min(255, std::max(0, value + step(random)));
        frame[i] = static_cast<uint8_t>(value);
    }
    const auto encoded = encode(frame);
    EXPECT_EQ(encoded.size() % 5, 0u);
    const auto decoded = decode(encoded);
    // The frame is a whole number of pixels, so no padding is added. The loop below indexes both
    // vectors and must not start if their sizes differ.
    ASSERT_EQ(decoded.size(), frame.size());
    for (size_t p = 0; p < frame.size(); p += 4) {
        int squared = 0;
        for (size_t b = p; b < p + 4; ++b) {
            const int d = int(decoded[b]) - int(frame[b]);
            // One byte can be off by at most 10, since 11*11 = 121 alone would already reach the
            // bound of 110.
            ASSERT_LE(std::abs(d), 10) << "byte " << b;
            squared += d * d;
        }
        ASSERT_LT(squared, 110) << "pixel " << p / 4;
    }
}
