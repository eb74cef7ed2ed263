// Per-sample conversions and the packed 10-bit layouts.
#include "unpack_test_support.h"

using namespace unpack_test;

namespace {

// A routine with one output whose pixel i depends only on source pixel i.
template <class Convert>
routine_case per_pixel_case(std::string name, liborvix::unpack_function unpack, liborvix::source_size_function source,
                            size_t in_bytes, size_t out_bytes, Convert convert) {
    // The lambdas capture by copy, since they are called after this function's parameters are
    // gone. The sizes are bytes per pixel.
    return {std::move(name), unpack, source,
            [out_bytes](int w, int h) { return std::vector<size_t>{out_bytes * pixels(w, h)}; },
            [=](const bytes& src, int w, int h) {
                bytes out(out_bytes * pixels(w, h));
                // convert gets pointers to the start of one source pixel and one output pixel, and
                // must stay within in_bytes and out_bytes.
                for (size_t i = 0; i < pixels(w, h); ++i) convert(&src[in_bytes * i], &out[out_bytes * i]);
                return std::vector<bytes>{out};
            }};
}

// The low byte comes first: 0xFF 0x03 gives 0x3FF.
unsigned le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
// The inverse of le16. The first cast drops everything above the low byte.
void put16(uint8_t* p, unsigned v) { p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8); }

// Pixel i of a RAW10 image: its high byte is byte i % 4 of group i / 4 (5 bytes per group).
size_t raw10_high_byte(size_t i) { return i / 4 * 5 + i % 4; }

}  // namespace

TEST(SampleUnpack, ConversionsMatchTheirFormulaOnEveryPathAndSize) {
    // 257 is 0x101, so the byte appears twice: 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF.
    expect_matches_reference(per_pixel_case("Y16 from Y8", liborvix::unpack_y16_from_y8,
                                            liborvix::unpack_y16_from_y8_source_bytes, 1, 2,
                                            [](const uint8_t* s, uint8_t* d) { put16(d, s[0] * 257u); }));
    // Moves the 10-bit value up by 6 bits to fill the top of the 16; bits pushed past the top are
    // dropped by the remainder.
    expect_matches_reference(per_pixel_case("Y16 from 10-bit Y16", liborvix::unpack_y16_from_y16_10,
                                            liborvix::unpack_y16_from_y16_10_source_bytes, 2, 2,
                                            [](const uint8_t* s, uint8_t* d) { put16(d, (le16(s) * 64) % 65536); }));
    // Drops the two lowest of the 10 bits, then anything above 8 bits. The result wraps and is not
    // clamped.
    expect_matches_reference(per_pixel_case(
        "Y8 from 10-bit Y16", liborvix::unpack_y8_from_y16_10, liborvix::unpack_y8_from_y16_10_source_bytes, 2, 1,
        [](const uint8_t* s, uint8_t* d) { d[0] = static_cast<uint8_t>((le16(s) >> 2) % 256); }));
    // The first and third bytes change places; green stays in the middle.
    expect_matches_reference(per_pixel_case("RGB from BGR", liborvix::unpack_rgb_from_bgr,
                                            liborvix::unpack_rgb_from_bgr_source_bytes, 3, 3,
                                            [](const uint8_t* s, uint8_t* d) { d[0] = s[2], d[1] = s[1], d[2] = s[0]; }));
}

// 0x3FF is the largest 10-bit value: times 64 it is 0xFFC0, shifted right by 2 it is 0xFF. 0x400
// has only bit 10 set, which lies outside the sample, so its Y8 result is 0 and not 255.
TEST(SampleUnpack, TenBitEdgeValues) {
    const bytes src{0xFF, 0x03, 0x00, 0x04};  // 0x3FF, 0x400
    const auto y16 = run_unpack(liborvix::unpack_y16_from_y16_10, src, 2, 1, {4}, liborvix::simd_path::scalar)[0];
    EXPECT_EQ(get_le16(y16, 0), 0xFFC0u);
    const auto y8 = run_unpack(liborvix::unpack_y8_from_y16_10, src, 2, 1, {2}, liborvix::simd_path::scalar)[0];
    EXPECT_EQ(y8, (bytes{0xFF, 0x00}));
}

// Four pixels share a group of five bytes, and the fifth byte is skipped. Pixel 5, for example, is
// in group 1 at position 1, so its high byte is 1 * 5 + 1 = 6.
TEST(Raw10Unpack, HighBytesMatchTheLayoutOnEveryPathAndSize) {
    expect_matches_reference({"Y8 from RAW10", liborvix::unpack_y8_from_rw10, liborvix::unpack_y8_from_rw10_source_bytes,
                              [](int w, int h) { return std::vector<size_t>{pixels(w, h)}; },
                              [](const bytes& src, int w, int h) {
                                  bytes out(pixels(w, h));
                                  for (size_t i = 0; i < out.size(); ++i) out[i] = src[raw10_high_byte(i)];
                                  return std::vector<bytes>{out};
                              }});
}

// The frame stays packed, at 10 bits per pixel, so the size is pixels * 10 / 8 rounded down: 3
// pixels make 30 / 8 = 3 bytes. The reference returns src whole, which means the source must have
// exactly the output's size.
TEST(Raw10Unpack, CopyTakesTheWholeFrameIncludingAPartialGroup) {
    expect_matches_reference({"RAW10 copy", liborvix::copy_raw10, liborvix::copy_raw10_source_bytes,
                              [](int w, int h) { return std::vector<size_t>{pixels(w, h) * 10 / 8}; },
                              [](const bytes& src, int, int) { return std::vector<bytes>{src}; }});
    EXPECT_EQ(liborvix::copy_raw10_source_bytes(640, 480), 384000u);
    EXPECT_EQ(liborvix::copy_raw10_source_bytes(3, 1), 3u);
}

// A full group counts as five bytes and a remaining pixel as one. 640 * 480 pixels are 76800
// groups, or 384000 bytes; 5 pixels need 5 + 1 = 6, and 3 pixels need 3. No pixels need no bytes.
TEST(Raw10Unpack, SourceBytesEndAtTheLastHighByte) {
    EXPECT_EQ(liborvix::unpack_y8_from_rw10_source_bytes(640, 480), 384000u);
    EXPECT_EQ(liborvix::unpack_y8_from_rw10_source_bytes(5, 1), 6u);
    EXPECT_EQ(liborvix::unpack_y8_from_rw10_source_bytes(3, 1), 3u);
    EXPECT_EQ(liborvix::unpack_y8_from_rw10_source_bytes(0, 1), 0u);
}

// Source and output are the same size, 1 or 2 bytes per pixel, so the reference is the source
// itself.
TEST(CopyUnpack, CopiesExactlyTheFrame) {
    expect_matches_reference({"copy 1", liborvix::copy_pixels<1>, liborvix::copy_pixels_source_bytes<1>,
                              [](int w, int h) { return std::vector<size_t>{pixels(w, h)}; },
                              [](const bytes& src, int, int) { return std::vector<bytes>{src}; }});
    expect_matches_reference({"copy 2", liborvix::copy_pixels<2>, liborvix::copy_pixels_source_bytes<2>,
                              [](int w, int h) { return std::vector<size_t>{2 * pixels(w, h)}; },
                              [](const bytes& src, int, int) { return std::vector<bytes>{src}; }});
}
