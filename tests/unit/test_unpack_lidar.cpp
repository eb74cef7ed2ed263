// The lidar-type camera's quarter turn and confidence layout.
#include "unpack_test_support.h"

using namespace unpack_test;

namespace {

// Output (row r, column c) of the turned image is native (row c, column w - 1 - r); the output
// is h wide.
size_t turned_from(size_t r, size_t c, size_t w) { return c * w + (w - 1 - r); }

// B is the pixel size in bytes. The output has w rows of h pixels, so a row starts at r * h, and
// the innermost loop moves the B bytes of a pixel together to keep their order.
template <size_t B> routine_case rotation_case() {
    return {"rotate " + std::to_string(B), liborvix::rotate_270_degrees_clockwise<B>,
            liborvix::rotate_270_degrees_clockwise_source_bytes<B>,
            [](int w, int h) { return std::vector<size_t>{B * pixels(w, h)}; },
            [](const bytes& src, int w, int h) {
                bytes out(B * pixels(w, h));
                for (size_t r = 0; r < size_t(w); ++r)
                    for (size_t c = 0; c < size_t(h); ++c)
                        for (size_t k = 0; k < B; ++k) out[B * (r * h + c) + k] = src[B * turned_from(r, c, w) + k];
                return std::vector<bytes>{out};
            }};
}

// Each source byte holds two confidence values and gives two output bytes, so the output has 2 * w
// rows of h bytes.
routine_case confidence_case() {
    return {"confidence", liborvix::unpack_confidence, liborvix::unpack_confidence_source_bytes,
            [](int w, int h) { return std::vector<size_t>{2 * pixels(w, h)}; },
            [](const bytes& src, int w, int h) {
                // Turned row r becomes output rows 2r (low nibble moved up) and 2r + 1 (high nibble).
                bytes out(2 * pixels(w, h));
                for (size_t r = 0; r < size_t(w); ++r)
                    for (size_t c = 0; c < size_t(h); ++c) {
                        const uint8_t b = src[turned_from(r, c, w)];
                        // The remainder cuts off the high nibble after the shift: 0xA5 becomes
                        // 0xA50, then 0x50. The row below keeps 0xA0.
                        out[2 * r * h + c] = static_cast<uint8_t>((b << 4) % 256);
                        out[(2 * r + 1) * h + c] = b & 0xF0;
                    }
                return std::vector<bytes>{out};
            }};
}

}  // namespace

TEST(LidarUnpack, RotationAndConfidenceMatchOnEverySize) {
    expect_matches_reference(rotation_case<1>());
    expect_matches_reference(rotation_case<2>());
    expect_matches_reference(confidence_case());
}

// A worked example by hand, independent of turned_from. The native rows are 1 2 3 and 4 5 6; the
// last column, 3 6, comes out first, then 2 5 and 1 4.
TEST(LidarUnpack, LastNativeColumnBecomesTheFirstRow) {
    const bytes native{1, 2, 3, 4, 5, 6};  // 3 wide, 2 tall
    const auto out = run_unpack(liborvix::rotate_270_degrees_clockwise<1>, native, 3, 2, {6}, liborvix::simd_path::scalar);
    EXPECT_EQ(out[0], (bytes{3, 6, 2, 5, 1, 4}));
}

// The low nibble 5 goes to the first row and the high nibble A to the second, both in the upper
// half of their byte.
TEST(LidarUnpack, ConfidenceSplitsEachByteIntoTwoRows) {
    const auto out = run_unpack(liborvix::unpack_confidence, bytes{0xA5}, 1, 1, {2}, liborvix::simd_path::scalar);
    EXPECT_EQ(out[0], (bytes{0x50, 0xA0}));
}

// Tries a zero height with one routine and a zero width with the other. All 8 canary bytes must
// survive.
TEST(LidarUnpack, EmptyDimensionWritesNothing) {
    bytes out(8, canary);
    uint8_t* dest[] = {out.data()};
    const bytes src(8, 1);
    liborvix::rotate_270_degrees_clockwise<2>(dest, src.data(), 4, 0);
    liborvix::unpack_confidence(dest, src.data(), 0, 4);
    EXPECT_EQ(out, bytes(8, canary));
}
