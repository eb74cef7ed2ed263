// YUY2 and UYVY colour conversion: every output format against the integer formula, on every
// vector path, for every size; fixed colours; the run-time path choice.
#include <cmath>

#include "liborvix2/ox2.h"
#include "unpack_test_support.h"

using namespace unpack_test;
using liborvix::simd_path;

namespace {

// The formula, written with real division and floor.
int scaled_floor(int value, int factor) { return static_cast<int>(std::floor(value * 16.0 * factor / 65536.0)); }
uint8_t clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

struct rgb {
    uint8_t r, g, b;
};

// Each product is floored by itself before the terms are added, and floor rounds towards minus
// infinity. With u = 127 the blue term is -8256 / 4096 = -2.02, which becomes -3, where plain
// truncation would give -2. Flooring the sum once instead can change the resulting byte.
rgb reference_rgb(int y, int u, int v) {
    // The 16 inside scaled_floor() makes each factor a fraction of 4096, so luma is scaled by 4768
    // / 4096, about 1.164. For y = 235 that is 219 x 1.164 = 254.9, floored to 254.
    const int luma = scaled_floor(y - 16, 4768);
    return {clamp(luma + scaled_floor(v - 128, 6544)),
            clamp(luma - scaled_floor(u - 128, 1600) - scaled_floor(v - 128, 3328)),
            clamp(luma + scaled_floor(u - 128, 8256))};
}

enum class layout { yuy2, uyvy };

struct format_case {
    layout source;
    ox2_format format;
    liborvix::unpack_function unpack;
};

// Three bytes is the fallback, so a format of another size must be named here or the reference
// image gets the wrong length.
size_t output_pixel_bytes(ox2_format f) {
    return f == OX2_FORMAT_Y16 ? 2 : (f == OX2_FORMAT_RGBA8 || f == OX2_FORMAT_BGRA8) ? 4 : 3;
}

// Pixel i takes its group's (Y0 or Y1, U, V).
bytes reference_image(layout source, ox2_format format, const bytes& src, size_t n) {
    bytes out(n * output_pixel_bytes(format));
    for (size_t i = 0; i < n; ++i) {
        // The division comes first on purpose: pixels 4 and 5 both give 4 / 2 * 4 = 5 / 2 * 4 = 8,
        // the start of the third four-byte group, and so share its chroma.
        const uint8_t* g = &src[i / 2 * 4];
        // The two luma bytes of a group are two apart, at 0 and 2 in YUY2 and at 1 and 3 in UYVY.
        const int y = source == layout::yuy2 ? g[i % 2 * 2] : g[1 + i % 2 * 2];
        const int u = source == layout::yuy2 ? g[1] : g[0];
        const int v = source == layout::yuy2 ? g[3] : g[2];
        uint8_t* o = &out[i * output_pixel_bytes(format)];
        const rgb c = reference_rgb(y, u, v);
        switch (format) {
            case OX2_FORMAT_RGB8: o[0] = c.r, o[1] = c.g, o[2] = c.b; break;
            case OX2_FORMAT_BGR8: o[0] = c.b, o[1] = c.g, o[2] = c.r; break;
            case OX2_FORMAT_RGBA8: o[0] = c.r, o[1] = c.g, o[2] = c.b, o[3] = 255; break;
            case OX2_FORMAT_BGRA8: o[0] = c.b, o[1] = c.g, o[2] = c.r, o[3] = 255; break;
            default: o[0] = 0, o[1] = static_cast<uint8_t>(y); break;  // Y16: Y x 256
        }
    }
    return out;
}

// The order matters: EveryYuvTripleMatchesTheFormula takes entry 2 as the YUY2 to RGBA8
// conversion. Y16 is listed for YUY2 only.
const std::vector<format_case>& all_conversions() {
    static const std::vector<format_case> cases{
        {layout::yuy2, OX2_FORMAT_RGB8, liborvix::unpack_yuy2<OX2_FORMAT_RGB8>},
        {layout::yuy2, OX2_FORMAT_BGR8, liborvix::unpack_yuy2<OX2_FORMAT_BGR8>},
        {layout::yuy2, OX2_FORMAT_RGBA8, liborvix::unpack_yuy2<OX2_FORMAT_RGBA8>},
        {layout::yuy2, OX2_FORMAT_BGRA8, liborvix::unpack_yuy2<OX2_FORMAT_BGRA8>},
        {layout::yuy2, OX2_FORMAT_Y16, liborvix::unpack_yuy2<OX2_FORMAT_Y16>},
        {layout::uyvy, OX2_FORMAT_RGB8, liborvix::unpack_uyvy<OX2_FORMAT_RGB8>},
        {layout::uyvy, OX2_FORMAT_BGR8, liborvix::unpack_uyvy<OX2_FORMAT_BGR8>},
        {layout::uyvy, OX2_FORMAT_RGBA8, liborvix::unpack_uyvy<OX2_FORMAT_RGBA8>},
        {layout::uyvy, OX2_FORMAT_BGRA8, liborvix::unpack_uyvy<OX2_FORMAT_BGRA8>},
    };
    return cases;
}

// The lambdas capture the format and the case by value, so the returned routine_case does not
// depend on the lifetime of the argument.
routine_case as_routine(const format_case& c) {
    return {std::string(c.source == layout::yuy2 ? "YUY2 to " : "UYVY to ") + ox2_format_to_string(c.format),
            c.unpack, liborvix::unpack_yuv422_source_bytes,
            [f = c.format](int w, int h) { return std::vector<size_t>{pixels(w, h) * output_pixel_bytes(f)}; },
            [c](const bytes& src, int w, int h) { return std::vector<bytes>{reference_image(c.source, c.format, src, pixels(w, h))}; }};
}

// One YUY2 group (two pixels) converted on the default path.
bytes convert_group(liborvix::unpack_function unpack, bytes group, size_t out_bytes) {
    // The caller gives the size for two pixels: 4 bytes for Y16, 6 for RGB8 or BGR8, 8 with alpha.
    bytes out(out_bytes);
    uint8_t* dest[] = {out.data()};
    unpack(dest, group.data(), 2, 1);
    return out;
}

}  // namespace

TEST(Yuv422Unpack, EveryConversionMatchesTheFormulaOnEveryPathAndSize) {
    for (const auto& c : all_conversions()) expect_matches_reference(as_routine(c));
}

// Every luma and chroma value, so no corner of the clamp is left to chance.
TEST(Yuv422Unpack, EveryYuvTripleMatchesTheFormula) {
    // One group carries the luma pair y and y + 1, so 128 groups cover all 256 luma values for a
    // given U and V. That is 512 bytes, or one row of 256 pixels, and the 65536 chroma pairs make
    // 65536 rows.
    bytes src;
    for (int u = 0; u < 256; ++u)
        for (int v = 0; v < 256; ++v)
            for (int y = 0; y < 256; y += 2) src.insert(src.end(), {uint8_t(y), uint8_t(u), uint8_t(y + 1), uint8_t(v)});
    const int width = 256, height = static_cast<int>(src.size() / 2 / 256);
    const auto& rgba = all_conversions()[2];
    const auto expected = reference_image(layout::yuy2, OX2_FORMAT_RGBA8, src, pixels(width, height));
    for (auto path : available_paths()) {
        SCOPED_TRACE(path_name(path));
        // The images are 64 MiB each, so they are compared as a plain condition; a failure names
        // the path through the trace and prints no pixel data.
        EXPECT_TRUE(run_unpack(rgba.unpack, src, width, height, {expected.size()}, path)[0] == expected);
    }
}

TEST(Yuv422Unpack, NarrowAndWidePathsWriteIdenticalBytes) {
    if (!liborvix::has_avx()) GTEST_SKIP() << "no AVX2 on this processor";
    const int width = 1280, height = 721;  // an odd row count: the tail is not a whole group
    // Both paths and all conversions read the same source bytes, so a difference can come only
    // from the routine.
    const bytes src = random_bytes(liborvix::unpack_yuv422_source_bytes(width, height), 424240);
    for (const auto& c : all_conversions()) {
        SCOPED_TRACE(as_routine(c).name);
        const std::vector<size_t> size{pixels(width, height) * output_pixel_bytes(c.format)};
        EXPECT_TRUE(run_unpack(c.unpack, src, width, height, size, simd_path::sse41) ==
                    run_unpack(c.unpack, src, width, height, size, simd_path::avx2));
    }
}

TEST(Yuv422Unpack, FixedColours) {
    using liborvix::unpack_yuy2;
    // Black and the brightest studio-range white (254, not 255).
    EXPECT_EQ(convert_group(unpack_yuy2<OX2_FORMAT_RGB8>, {16, 128, 235, 128}, 6), (bytes{0, 0, 0, 254, 254, 254}));
    EXPECT_EQ(convert_group(unpack_yuy2<OX2_FORMAT_RGB8>, {255, 128, 255, 128}, 6),
              (bytes{255, 255, 255, 255, 255, 255}));
    // Red, traced: luma is floor(65 x 1.164) = 75 and the V term is floor(112 x 6544 / 4096) =
    // 178, which gives 253. Green is 75 + 15 - 91 = -1 and blue is 75 - 77 = -2; both clamp to 0.
    EXPECT_EQ(convert_group(unpack_yuy2<OX2_FORMAT_RGB8>, {81, 90, 81, 240}, 6), (bytes{253, 0, 0, 253, 0, 0}));
    // Green sums to 150 + 29 + 77 = 256 and clamps to 255, while red (150 - 151) and blue (150 -
    // 150) end at 0.
    EXPECT_EQ(convert_group(unpack_yuy2<OX2_FORMAT_RGB8>, {145, 54, 145, 34}, 6), (bytes{0, 255, 0, 0, 255, 0}));
    EXPECT_EQ(convert_group(unpack_yuy2<OX2_FORMAT_BGRA8>, {81, 90, 81, 240}, 8), (bytes{0, 0, 253, 255, 0, 0, 253, 255}));
    // The same red as above with its bytes in U, Y0, V, Y1 order.
    EXPECT_EQ(convert_group(liborvix::unpack_uyvy<OX2_FORMAT_RGBA8>, {90, 81, 240, 81}, 8),
              (bytes{253, 0, 0, 255, 253, 0, 0, 255}));
    // Y16 keeps luma in the high byte; chroma has no effect.
    EXPECT_EQ(convert_group(unpack_yuy2<OX2_FORMAT_Y16>, {0x80, 0x12, 0x81, 0xFE}, 4), (bytes{0x00, 0x80, 0x00, 0x81}));
}

TEST(Yuv422Unpack, OddPixelCountReadsTheWholeLastGroup) {
    // Three pixels need two groups, since the third pixel's chroma lies in the second group: 2 x 4
    // = 8 bytes, not 6.
    EXPECT_EQ(liborvix::unpack_yuv422_source_bytes(3, 1), 8u);
    EXPECT_EQ(liborvix::unpack_yuv422_source_bytes(640, 480), 640u * 480u * 2u);
    EXPECT_EQ(liborvix::unpack_yuv422_source_bytes(0, 480), 0u);
    EXPECT_EQ(liborvix::unpack_yuv422_source_bytes(-2, 480), 0u);
}

// The output is filled with the canary value first, so a single stray write shows up in the final
// comparison. Both a zero and a negative width are tried with a positive height.
TEST(Yuv422Unpack, NonPositiveSizesWriteNothing) {
    bytes out(16, canary);
    uint8_t* dest[] = {out.data()};
    const bytes src(16, 0x55);
    liborvix::unpack_yuy2<OX2_FORMAT_RGB8>(dest, src.data(), 0, 5);
    liborvix::unpack_yuy2<OX2_FORMAT_RGB8>(dest, src.data(), -4, 5);
    EXPECT_EQ(out, bytes(16, canary));
}

TEST(SimdPath, WidestSupportedPathIsChosenAndCanBeCapped) {
    const simd_path widest = liborvix::has_avx() ? simd_path::avx2
                             : liborvix::has_sse41() ? simd_path::sse41
                                                     : simd_path::scalar;
    EXPECT_EQ(liborvix::selected_simd_path(), widest);
    {
        scoped_simd_limit narrow(simd_path::sse41);
        // A limit only lowers the choice: a processor with no vector path stays on scalar even
        // when SSE4.1 is allowed.
        EXPECT_EQ(liborvix::selected_simd_path(), widest == simd_path::scalar ? simd_path::scalar : simd_path::sse41);
        scoped_simd_limit none(simd_path::scalar);
        EXPECT_EQ(liborvix::selected_simd_path(), simd_path::scalar);
    }
    // Both limits have gone out of scope here, innermost first, so the choice must be back to the
    // widest path. A limit that leaked would also narrow the tests that run later.
    EXPECT_EQ(liborvix::selected_simd_path(), widest);
}

TEST(SimdPath, CpuidReportsTheVendorLeaf) {
    int info[4] = {};
    liborvix::cpuid(info, 0);
    EXPECT_GE(info[0], 1);  // the highest standard leaf
    // The vendor text is spread over three registers, so one non-zero bit in any of them is
    // enough, whatever the vendor.
    EXPECT_NE(info[1] | info[2] | info[3], 0);  // the vendor text
}
