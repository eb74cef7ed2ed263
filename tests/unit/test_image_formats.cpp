// The native pixel-format records, bits per pixel and image sizes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "exceptions.h"
#include "image.h"

using namespace liborvix;

namespace {

// What one output should be. The resolution rule is checked by its result for a 640x480 source.
struct output_spec {
    ox2_stream stream;
    int index;
    ox2_format format;
    resolution size_for_640x480;
};

// What one unpacker should be. The routine is identified by comparing function pointers, which is
// why template instances are named with their full arguments.
struct unpacker_spec {
    unpack_function unpack;
    bool requires_processing;
    size_t source_bytes_640x480;
    std::vector<output_spec> outputs;
};

// One expected record beside the real one. The fourcc is given both as text and as a number, so
// the constant and the conversion from text are checked against each other.
struct record_spec {
    const char* name;
    // A reference, so the record is inspected in place and has to outlive the table.
    const native_pixel_format& record;
    const char* fourcc;
    uint32_t value;
    int planes;
    size_t bytes_per_pixel;
    std::vector<unpacker_spec> unpackers;
};

// A rotated image swaps its sides. The confidence image is swapped as well and has twice the
// height: 640x480 becomes 480x1280.
constexpr resolution native{640, 480}, turned{480, 640}, confidence_split{480, 1280};
// Pixels in a 640x480 image, 307200; source sizes below are multiples of it, so 2 * n is 614400
// bytes.
constexpr size_t n = 640 * 480;

// Shared by the YUY2 and YUYV records, which must offer the same conversions in the same order.
// Only the plain copy to YUYV is marked as needing no processing.
std::vector<unpacker_spec> colour_unpackers(ox2_stream s) {
    return {{unpack_yuy2<OX2_FORMAT_RGB8>, true, 2 * n, {{s, 0, OX2_FORMAT_RGB8, native}}},
            {unpack_yuy2<OX2_FORMAT_Y16>, true, 2 * n, {{s, 0, OX2_FORMAT_Y16, native}}},
            {copy_pixels<2>, false, 2 * n, {{s, 0, OX2_FORMAT_YUYV, native}}},
            {unpack_yuy2<OX2_FORMAT_RGBA8>, true, 2 * n, {{s, 0, OX2_FORMAT_RGBA8, native}}},
            {unpack_yuy2<OX2_FORMAT_BGR8>, true, 2 * n, {{s, 0, OX2_FORMAT_BGR8, native}}},
            {unpack_yuy2<OX2_FORMAT_BGRA8>, true, 2 * n, {{s, 0, OX2_FORMAT_BGRA8, native}}}};
}

// A motion sample has a fixed size: the sources are 10 and 24 bytes even when asked for 640x480.
// The axes routine is passed in because it is the one part that differs between accel and gyro.
std::vector<unpacker_spec> motion_unpackers(unpack_function axes, ox2_stream s) {
    return {{axes, true, 10, {{s, 0, OX2_FORMAT_MOTION_XYZ32F, native}}},
            {unpack_hid_raw_data, false, 24, {{s, 0, OX2_FORMAT_MOTION_RAW, native}}}};
}

// The 26 records in the order they are built.
std::vector<record_spec> all_records() {
    const auto D = OX2_STREAM_DEPTH, C = OX2_STREAM_COLOR, I = OX2_STREAM_INFRARED, F = OX2_STREAM_FISHEYE,
               K = OX2_STREAM_CONFIDENCE, G = OX2_STREAM_GPIO;
    // The number holds the characters from the highest byte down: "RAW8" is 0x52, 0x41, 0x57,
    // 0x38. Codes with fewer characters are padded with spaces, so "Z16 " ends in 0x20. Packed
    // 10-bit sources take 640 * 480 * 10 / 8 = 384000 bytes, which is why the source size is
    // stated apart from the bytes per pixel.
    return {
        {"pf_fe_raw8_unpatched_kernel", pf_fe_raw8_unpatched_kernel, "RAW8", 0x52415738, 1, 1,
         {{copy_pixels<1>, false, n, {{F, 0, OX2_FORMAT_RAW8, native}}}}},
        {"pf_raw8", pf_raw8, "GREY", 0x47524559, 1, 1, {{copy_pixels<1>, false, n, {{F, 0, OX2_FORMAT_RAW8, native}}}}},
        {"pf_rw16", pf_rw16, "RW16", 0x52573136, 1, 2, {{copy_pixels<2>, false, 2 * n, {{C, 0, OX2_FORMAT_RAW16, native}}}}},
        {"pf_bayer16", pf_bayer16, "BYR2", 0x42595232, 1, 2,
         {{copy_pixels<2>, false, 2 * n, {{C, 0, OX2_FORMAT_RAW16, native}}}}},
        {"pf_rw10", pf_rw10, "pRAA", 0x70524141, 1, 1, {{copy_raw10, false, 384000, {{C, 0, OX2_FORMAT_RAW10, native}}}}},
        {"pf_w10", pf_w10, "W10 ", 0x57313020, 1, 1, {{unpack_y8_from_rw10, true, 384000, {{I, 1, OX2_FORMAT_Y8, native}}}}},
        {"pf_yuy2", pf_yuy2, "YUY2", 0x59555932, 1, 2, colour_unpackers(C)},
        {"pf_confidence_p900", pf_confidence_p900, "C   ", 0x43202020, 1, 1,
         {{unpack_confidence, true, n, {{K, 0, OX2_FORMAT_RAW8, confidence_split}}},
          {copy_pixels<1>, true, n, {{K, 0, OX2_FORMAT_RAW8, native}}}}},
        {"pf_z16_p900", pf_z16_p900, "Z16 ", 0x5A313620, 1, 2,
         {{rotate_270_degrees_clockwise<2>, true, 2 * n, {{D, 0, OX2_FORMAT_Z16, turned}}},
          {copy_pixels<2>, true, 2 * n, {{D, 0, OX2_FORMAT_Z16, native}}}}},
        {"pf_y8_p900", pf_y8_p900, "GREY", 0x47524559, 1, 1,
         {{rotate_270_degrees_clockwise<1>, true, n, {{I, 0, OX2_FORMAT_Y8, turned}}},
          {copy_pixels<1>, true, n, {{I, 0, OX2_FORMAT_Y8, native}}}}},
        {"pf_y8", pf_y8, "GREY", 0x47524559, 1, 1, {{copy_pixels<1>, true, n, {{I, 1, OX2_FORMAT_Y8, native}}}}},
        {"pf_y16", pf_y16, "Y16 ", 0x59313620, 1, 2,
         {{unpack_y16_from_y16_10, true, 2 * n, {{I, 1, OX2_FORMAT_Y16, native}}}}},
        {"pf_y8i", pf_y8i, "Y8I ", 0x59384920, 1, 2,
         {{unpack_y8_y8_from_y8i, true, 2 * n, {{I, 1, OX2_FORMAT_Y8, native}, {I, 2, OX2_FORMAT_Y8, native}}}}},
        {"pf_y12i", pf_y12i, "Y12I", 0x59313249, 1, 3,
         {{unpack_y16_y16_from_y12i_10, true, 3 * n, {{I, 1, OX2_FORMAT_Y16, native}, {I, 2, OX2_FORMAT_Y16, native}}}}},
        {"pf_z16", pf_z16, "Z16 ", 0x5A313620, 1, 2, {{copy_pixels<2>, true, 2 * n, {{D, 0, OX2_FORMAT_Z16, native}}}}},
        {"pf_invz", pf_invz, "Z16 ", 0x5A313620, 1, 2, {{copy_pixels<2>, true, 2 * n, {{D, 0, OX2_FORMAT_Z16, native}}}}},
        {"pf_mq110_invi", pf_mq110_invi, "INVI", 0x494E5649, 1, 1,
         {{copy_pixels<1>, true, n, {{I, 1, OX2_FORMAT_Y8, native}}},
          {unpack_y16_from_y8, true, n, {{I, 1, OX2_FORMAT_Y16, native}}}}},
        {"pf_mq110_inzi", pf_mq110_inzi, "INZI", 0x494E5A49, 1, 3,
         {{unpack_z16_y8_from_mq110_inzi, true, 3 * n, {{D, 0, OX2_FORMAT_Z16, native}, {I, 1, OX2_FORMAT_Y8, native}}},
          {unpack_z16_y16_from_mq110_inzi, true, 3 * n, {{D, 0, OX2_FORMAT_Z16, native}, {I, 1, OX2_FORMAT_Y16, native}}}}},
        {"pf_mq210_invi", pf_mq210_invi, "INVI", 0x494E5649, 1, 2,
         {{unpack_y8_from_y16_10, true, 2 * n, {{I, 1, OX2_FORMAT_Y8, native}}},
          {unpack_y16_from_y16_10, true, 2 * n, {{I, 1, OX2_FORMAT_Y16, native}}}}},
        {"pf_mq210_inzi", pf_mq210_inzi, "INZI", 0x494E5A49, 2, 2,
         {{unpack_z16_y8_from_mq210_inzi, true, 4 * n, {{D, 0, OX2_FORMAT_Z16, native}, {I, 1, OX2_FORMAT_Y8, native}}},
          {unpack_z16_y16_from_mq210_inzi, true, 4 * n, {{D, 0, OX2_FORMAT_Z16, native}, {I, 1, OX2_FORMAT_Y16, native}}}}},
        {"pf_uyvyl", pf_uyvyl, "UYVY", 0x55595659, 1, 2,
         {{unpack_uyvy<OX2_FORMAT_RGB8>, true, 2 * n, {{I, 0, OX2_FORMAT_RGB8, native}}},
          {copy_pixels<2>, false, 2 * n, {{I, 0, OX2_FORMAT_UYVY, native}}},
          {unpack_uyvy<OX2_FORMAT_RGBA8>, true, 2 * n, {{I, 0, OX2_FORMAT_RGBA8, native}}},
          {unpack_uyvy<OX2_FORMAT_BGR8>, true, 2 * n, {{I, 0, OX2_FORMAT_BGR8, native}}},
          {unpack_uyvy<OX2_FORMAT_BGRA8>, true, 2 * n, {{I, 0, OX2_FORMAT_BGRA8, native}}}}},
        {"pf_rgb888", pf_rgb888, "RGB2", 0x52474232, 1, 2,
         {{unpack_rgb_from_bgr, true, 3 * n, {{I, 0, OX2_FORMAT_RGB8, native}}}}},
        {"pf_yuyv", pf_yuyv, "YUYV", 0x59555956, 1, 2, colour_unpackers(C)},
        {"pf_accel_axes", pf_accel_axes, "ACCL", 0x4143434C, 1, 1, motion_unpackers(unpack_accel_axes, OX2_STREAM_ACCEL)},
        {"pf_gyro_axes", pf_gyro_axes, "GYRO", 0x4759524F, 1, 1, motion_unpackers(unpack_gyro_axes, OX2_STREAM_GYRO)},
        {"pf_gpio_timestamp", pf_gpio_timestamp, "GPIO", 0x4750494F, 1, 1,
         {{unpack_input_reports_data, false, 24,
           {{G, 1, OX2_FORMAT_GPIO_RAW, native},
            {G, 2, OX2_FORMAT_GPIO_RAW, native},
            {G, 3, OX2_FORMAT_GPIO_RAW, native},
            {G, 4, OX2_FORMAT_GPIO_RAW, native}}}}},
    };
}

}  // namespace

// Unpackers and outputs are compared by position, so a changed order fails just as a missing entry
// does.
TEST(NativePixelFormats, EveryRecordHasItsLayoutUnpackersAndOutputsInOrder) {
    const auto records = all_records();
    // Guards the table itself: a row lost from it would otherwise go unnoticed.
    EXPECT_EQ(records.size(), 26u);
    for (const auto& spec : records) {
        SCOPED_TRACE(spec.name);
        const native_pixel_format& r = spec.record;
        EXPECT_EQ(r.fourcc, spec.value);
        // make_fourcc takes an array of five, four characters and the terminator, but the table
        // holds a plain pointer. The cast restores the length and is valid only because every code
        // in the table is exactly four characters long.
        EXPECT_EQ(make_fourcc(*reinterpret_cast<const char(*)[5]>(spec.fourcc)), spec.value);
        EXPECT_EQ(r.plane_count, spec.planes);
        EXPECT_EQ(r.bytes_per_pixel, spec.bytes_per_pixel);
        // Has to stop the test on a mismatch: the loop below indexes the real list by the expected
        // count and could run past its end.
        ASSERT_EQ(r.unpackers.size(), spec.unpackers.size());
        for (size_t u = 0; u < spec.unpackers.size(); ++u) {
            SCOPED_TRACE("unpacker " + std::to_string(u));
            const auto& actual = r.unpackers[u];
            const auto& expected = spec.unpackers[u];
            EXPECT_EQ(actual.unpack, expected.unpack);
            EXPECT_EQ(actual.requires_processing, expected.requires_processing);
            EXPECT_EQ(actual.source_bytes(640, 480), expected.source_bytes_640x480);
            ASSERT_EQ(actual.outputs.size(), expected.outputs.size());
            for (size_t o = 0; o < expected.outputs.size(); ++o) {
                EXPECT_EQ(actual.outputs[o].stream_desc.type, expected.outputs[o].stream);
                EXPECT_EQ(actual.outputs[o].stream_desc.index, expected.outputs[o].index);
                EXPECT_EQ(actual.outputs[o].format, expected.outputs[o].format);
                EXPECT_TRUE(actual.outputs[o].stream_resolution(native) == expected.outputs[o].size_for_640x480);
            }
        }
    }
}

// A video frame is allocated by get_image_size of its output's format and advertised size; every
// routine must fill exactly that much from exactly source_bytes of input (a sanitizer build
// checks both ends; the canary checks writes in any build).
TEST(NativePixelFormats, VideoUnpackersFillTheirFramesFromTheirSourceBytes) {
    // The sides differ, so mixing up width and height can show. The width is a multiple of 4, as
    // packed 10-bit pixels come in groups of four, and 36 * 22 * 10 / 8 = 990 is a whole number of
    // bytes. It is no multiple of 16, so a routine working in blocks of 16 pixels has a remainder
    // to handle.
    const int w = 36, h = 22;
    for (const auto& spec : all_records()) {
        if (spec.record.fourcc == make_fourcc("ACCL") || spec.record.fourcc == make_fourcc("GYRO") ||
            spec.record.fourcc == make_fourcc("GPIO"))
            continue;  // motion samples are sized by their sensor, not as images
        SCOPED_TRACE(spec.name);
        for (const auto& u : spec.record.unpackers) {
            // Exactly as long as the unpacker claims to need, so reading any further leaves the
            // buffer.
            std::vector<uint8_t> source(u.source_bytes(w, h), 0x3C);
            std::vector<std::vector<uint8_t>> frames;
            std::vector<size_t> sizes;
            for (const auto& out : u.outputs) {
                // The frame follows the output's own size: a rotated output is 22x36 here, and the
                // confidence one 22x44.
                const resolution size = out.stream_resolution({w, h});
                sizes.push_back(get_image_size(static_cast<int>(size.width), static_cast<int>(size.height), out.format));
                // The 16 extra bytes hold a pattern different from the source bytes, so copying
                // too much of the source changes them.
                frames.emplace_back(sizes.back() + 16, 0xA5);
            }
            std::vector<uint8_t*> dest;
            // One pointer per output in output order; an unpacker with two outputs fills both in a
            // single call.
            for (auto& f : frames) dest.push_back(f.data());
            // Receives the source dimensions even when the output is turned.
            u.unpack(dest.data(), source.data(), w, h);
            for (size_t i = 0; i < frames.size(); ++i)
                EXPECT_EQ(std::vector<uint8_t>(frames[i].begin() + static_cast<long>(sizes[i]), frames[i].end()),
                          std::vector<uint8_t>(16, 0xA5));
        }
    }
}

TEST(NativePixelFormats, FourccsSharedOnlyByVariantsOfOneLayout) {
    // A multiset, because the number of records under one code is what is being checked.
    std::multiset<uint32_t> fourccs;
    for (const auto& spec : all_records()) fourccs.insert(spec.record.fourcc);
    // GREY and "Z16 " stand on three records each, INVI and INZI on two, so the code alone does
    // not identify a record.
    for (const char* shared : {"GREY", "Z16 ", "INVI", "INZI"})
        EXPECT_GT(fourccs.count(make_fourcc(*reinterpret_cast<const char(*)[5]>(shared))), 1u) << shared;
    // YUY2 stays unique although another record has the same unpackers, because that one is listed
    // under YUYV.
    EXPECT_EQ(fourccs.count(make_fourcc("YUY2")), 1u);
}

TEST(ImageFormats, BitsPerPixel) {
    // The last two entries are values outside the known formats, one past the listed ones and one
    // negative. They give 0, as OX2_FORMAT_ANY does, and do not throw.
    const std::vector<std::pair<ox2_format, int>> table{
        {OX2_FORMAT_ANY, 0},         {OX2_FORMAT_Z16, 16},          {OX2_FORMAT_DISPARITY16, 16},
        {OX2_FORMAT_XYZ32F, 96},     {OX2_FORMAT_YUYV, 16},         {OX2_FORMAT_RGB8, 24},
        {OX2_FORMAT_BGR8, 24},       {OX2_FORMAT_RGBA8, 32},        {OX2_FORMAT_BGRA8, 32},
        {OX2_FORMAT_Y8, 8},          {OX2_FORMAT_Y16, 16},          {OX2_FORMAT_RAW10, 10},
        {OX2_FORMAT_RAW16, 16},      {OX2_FORMAT_RAW8, 8},          {OX2_FORMAT_UYVY, 16},
        {OX2_FORMAT_MOTION_RAW, 1},  {OX2_FORMAT_MOTION_XYZ32F, 1}, {OX2_FORMAT_GPIO_RAW, 1},
        {OX2_FORMAT_6DOF, 1},        {OX2_FORMAT_DISPARITY32, 32},  {static_cast<ox2_format>(20), 0},
        {static_cast<ox2_format>(-1), 0}};
    for (const auto& [format, bits] : table) EXPECT_EQ(get_image_bpp(format), bits) << format;
}

// The total is taken in bits and divided by 8 once at the end. Three 10-bit pixels are 30 bits and
// give 3 bytes, and a single 1-bit pixel gives 0. Rounding per pixel would give 1 byte for each
// 10-bit pixel and 307200 instead of 384000.
TEST(ImageFormats, ImageSizeRoundsBitsDownToBytes) {
    EXPECT_EQ(get_image_size(640, 480, OX2_FORMAT_RAW10), 384000u);
    EXPECT_EQ(get_image_size(3, 1, OX2_FORMAT_RAW10), 3u);
    EXPECT_EQ(get_image_size(1, 1, OX2_FORMAT_MOTION_RAW), 0u);
    EXPECT_EQ(get_image_size(1920, 1080, OX2_FORMAT_RGBA8), 1920u * 1080u * 4u);
    // A zero side or a format without a size gives 0 rather than an error.
    EXPECT_EQ(get_image_size(0, 480, OX2_FORMAT_Z16), 0u);
    EXPECT_EQ(get_image_size(640, 480, OX2_FORMAT_ANY), 0u);
}

// Sizes from a device or a recording are outside input: large modes must not wrap around.
TEST(ImageFormats, ImageSizeRefusesModesBeyondTwoGigabytes) {
    // 2^15 * 2^14 pixels of 4 bytes make 2^31 bytes, the largest size accepted. One more row adds
    // 131072 bytes and is refused.
    EXPECT_EQ(get_image_size(32768, 16384, OX2_FORMAT_RGBA8), size_t{1} << 31);  // exactly 2^31: allowed
    EXPECT_THROW(get_image_size(32768, 16385, OX2_FORMAT_RGBA8), invalid_value_exception);
    // 65536 * 65536 is 2^32, which 32-bit arithmetic would turn into 0 and so into an acceptable
    // size.
    EXPECT_THROW(get_image_size(65536, 65536, OX2_FORMAT_RGB8), invalid_value_exception);  // wraps in 32 bits
    // The pixel count alone is close to 2^62; at 12 bytes each the total no longer fits 64 bits
    // either, so multiplying in 64 bits and comparing afterwards would not be enough.
    EXPECT_THROW(get_image_size(2147483647, 2147483647, OX2_FORMAT_XYZ32F), invalid_value_exception);
    // A negative side is refused, unlike a zero one; converted to unsigned it would become a huge
    // width.
    EXPECT_THROW(get_image_size(-640, 480, OX2_FORMAT_Z16), invalid_value_exception);
}

TEST(ImageFormats, ResolutionRules) {
    EXPECT_TRUE(identity_resolution({640, 480}) == (resolution{640, 480}));
    EXPECT_TRUE(rotate_resolution({640, 480}) == (resolution{480, 640}));
    EXPECT_TRUE(p900_confidence_resolution({640, 480}) == (resolution{480, 1280}));
    // An output built without a resolution rule keeps the source size.
    EXPECT_TRUE(stream_output({OX2_STREAM_DEPTH, 0}, OX2_FORMAT_Z16).stream_resolution({7, 9}) == (resolution{7, 9}));
}
