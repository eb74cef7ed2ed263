// The coded-light cameras' depth-and-infrared layouts.
#include "unpack_test_support.h"

using namespace unpack_test;

namespace {

// mq110: 3 bytes per pixel, depth then one infrared byte.
routine_case mq110_case(bool wide_infrared) {
    // The case holds, in order: a name, the routine under test, the source size, the sizes of both
    // outputs and a plain reference version. The lambdas copy wide_infrared because they run after
    // this function has returned.
    return {wide_infrared ? "mq110 INZI to Z16 + Y16" : "mq110 INZI to Z16 + Y8",
            wide_infrared ? liborvix::unpack_z16_y16_from_mq110_inzi : liborvix::unpack_z16_y8_from_mq110_inzi,
            liborvix::unpack_mq110_inzi_source_bytes,
            [=](int w, int h) { return std::vector<size_t>{2 * pixels(w, h), (wide_infrared ? 2 : 1) * pixels(w, h)}; },
            [=](const bytes& src, int w, int h) {
                const size_t n = pixels(w, h);
                std::vector<bytes> out{bytes(2 * n), bytes((wide_infrared ? 2 : 1) * n)};
                for (size_t i = 0; i < n; ++i) {
                    // Depth is stored low byte first, so bytes 0x34 0x12 make 0x1234.
                    put_le16(out[0], i, src[3 * i] | (src[3 * i + 1] << 8));
                    // Multiplying by 257 repeats the byte in both halves, 0xAB to 0xABAB, so that
                    // 255 reaches the full 65535.
                    if (wide_infrared)
                        put_le16(out[1], i, src[3 * i + 2] * 257u);
                    else
                        out[1][i] = src[3 * i + 2];
                }
                return out;
            }};
}

// mq210: an infrared plane of 16-bit samples, then the depth plane.
routine_case mq210_case(bool wide_infrared) {
    return {wide_infrared ? "mq210 INZI to Z16 + Y16" : "mq210 INZI to Z16 + Y8",
            wide_infrared ? liborvix::unpack_z16_y16_from_mq210_inzi : liborvix::unpack_z16_y8_from_mq210_inzi,
            liborvix::unpack_mq210_inzi_source_bytes,
            [=](int w, int h) { return std::vector<size_t>{2 * pixels(w, h), (wide_infrared ? 2 : 1) * pixels(w, h)}; },
            [=](const bytes& src, int w, int h) {
                const size_t n = pixels(w, h);
                // Depth needs no conversion and is copied from byte 2 * n to the end. This relies
                // on src being exactly 4 * n bytes long.
                std::vector<bytes> out{bytes(src.begin() + static_cast<long>(2 * n), src.end()),
                                       bytes((wide_infrared ? 2 : 1) * n)};
                for (size_t i = 0; i < n; ++i) {
                    // The samples use 10 bits: 0x3FF becomes 0xFFC0 when widened and 0xFF when
                    // narrowed. The remainders drop any higher bits, so 0x400 gives 0 in both.
                    const unsigned v = get_le16(src, i);
                    if (wide_infrared)
                        put_le16(out[1], i, (v * 64) % 65536);
                    else
                        out[1][i] = static_cast<uint8_t>((v >> 2) % 256);
                }
                return out;
            }};
}

}  // namespace

TEST(CodedLightUnpack, InziLayoutsMatchOnEveryPathAndSize) {
    for (bool wide : {false, true}) {
        expect_matches_reference(mq110_case(wide));
        expect_matches_reference(mq210_case(wide));
    }
}

TEST(CodedLightUnpack, SourceBytes) {
    // Two depth bytes and one infrared byte per pixel.
    EXPECT_EQ(liborvix::unpack_mq110_inzi_source_bytes(640, 480), 640u * 480u * 3u);
    // Two planes of 2 bytes per pixel, whichever infrared output is chosen.
    EXPECT_EQ(liborvix::unpack_mq210_inzi_source_bytes(640, 480), 640u * 480u * 4u);
}
