// The stereo infrared pair layouts: Y8I (interleaved bytes) and Y12I (two 12-bit fields).
#include "unpack_test_support.h"

using namespace unpack_test;

namespace {

// A ten-bit sample is shifted to the top of the word and its own upper six bits refill the low
// six, so 0x3FF gives 0xFFC0 | 0x3F = 0xFFFF and full scale stays full scale. The field is twelve
// bits wide, so a value above 0x3FF shifts past bit 15, and the modulo drops that part.
unsigned widened(unsigned field) { return ((field << 6) | (field >> 4)) % 65536; }

routine_case y8i_case() {
    return {"Y8I", liborvix::unpack_y8_y8_from_y8i, liborvix::unpack_y8_y8_from_y8i_source_bytes,
            [](int w, int h) { return std::vector<size_t>{pixels(w, h), pixels(w, h)}; },
            [](const bytes& src, int w, int h) {
                std::vector<bytes> out{bytes(pixels(w, h)), bytes(pixels(w, h))};
                // Each pixel is a byte pair: the even byte goes to the first image, the odd byte
                // to the second.
                for (size_t i = 0; i < pixels(w, h); ++i) out[0][i] = src[2 * i], out[1][i] = src[2 * i + 1];
                return out;
            }};
}

routine_case y12i_case() {
    return {"Y12I", liborvix::unpack_y16_y16_from_y12i_10, liborvix::unpack_y16_y16_from_y12i_10_source_bytes,
            [](int w, int h) { return std::vector<size_t>{2 * pixels(w, h), 2 * pixels(w, h)}; },
            [](const bytes& src, int w, int h) {
                std::vector<bytes> out{bytes(2 * pixels(w, h)), bytes(2 * pixels(w, h))};
                for (size_t i = 0; i < pixels(w, h); ++i) {
                    // Three bytes, lowest first, hold one pixel of both images. The upper twelve
                    // bits feed the first output and the lower twelve the second, so the order of
                    // the two writes below fixes which image is which.
                    const unsigned v = src[3 * i] | (src[3 * i + 1] << 8) | (src[3 * i + 2] << 16);
                    put_le16(out[0], i, widened(v >> 12));
                    put_le16(out[1], i, widened(v & 0xFFF));
                }
                return out;
            }};
}

}  // namespace

TEST(StereoUnpack, Y8iAndY12iMatchTheirLayoutOnEveryPathAndSize) {
    expect_matches_reference(y8i_case());
    expect_matches_reference(y12i_case());
}

TEST(StereoUnpack, Y12iFieldsWidenTenBitSamples) {
    // v = 0x4003FF: the high field 0x400 wraps to 0x0040, the low field 0x3FF becomes 0xFFFF.
    const bytes src{0xFF, 0x03, 0x40};
    // One pixel needs two bytes in each output image.
    const auto out = run_unpack(liborvix::unpack_y16_y16_from_y12i_10, src, 1, 1, {2, 2}, liborvix::simd_path::scalar);
    EXPECT_EQ(get_le16(out[0], 0), 0x0040u);
    EXPECT_EQ(get_le16(out[1], 0), 0xFFFFu);
}

TEST(StereoUnpack, SourceBytes) {
    EXPECT_EQ(liborvix::unpack_y8_y8_from_y8i_source_bytes(848, 480), 848u * 480u * 2u);
    EXPECT_EQ(liborvix::unpack_y16_y16_from_y12i_10_source_bytes(848, 480), 848u * 480u * 3u);
    EXPECT_EQ(liborvix::unpack_y16_y16_from_y12i_10_source_bytes(0, 480), 0u);
}
