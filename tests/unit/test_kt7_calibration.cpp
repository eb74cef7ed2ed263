// Stereo calibration tables: header and CRC checks, layout bounds, and the derived intrinsics and
// extrinsics.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exceptions.h"
#include "kt7/kt7-calibration.h"
#include "unit/exception-message.h"
#include "unit/kt7-test-support.h"
#include "unit/log-capture.h"

using namespace liborvix;
using ox2_test::message_of;
namespace k = ox2_test::kt7;

namespace {

// A table of `size` bytes of type `type`, with `fill` writing the fields behind the header.
std::vector<uint8_t> table_of(size_t size, uint16_t type, const std::function<void(std::vector<uint8_t>&)>& fill = {}) {
    // Starts with zeros, so a field that `fill` does not write reads as 0. The size has to cover
    // the 16-byte header.
    std::vector<uint8_t> table(size, 0);
    write_le16(table.data() + 2, type);
    write_le32(table.data() + 4, static_cast<uint32_t>(size));
    if (fill) fill(table);
    // Sealed last, because the checksum covers what `fill` wrote; a later change behind the header
    // would make the table invalid.
    k::seal(table);
    return table;
}

// Writes four elements of the matrix that starts at byte 16, four bytes each: element 2 lands at
// 24, element 4 at 32 and element 5 at 36. The others stay 0.
std::vector<uint8_t> rgb_table(float m0, float m2, float m4, float m5, float direction, float translation_mm) {
    return table_of(232, 32, [&](std::vector<uint8_t>& t) {
        k::put_float(t, 16, m0);
        k::put_float(t, 16 + 8, m2);
        k::put_float(t, 16 + 16, m4);
        k::put_float(t, 16 + 20, m5);
        // Five distortion coefficients, 0.1 to 0.5, all different so that a shifted read is
        // noticed.
        for (int i = 0; i < 5; ++i) k::put_float(t, 52 + 4 * i, 0.1f * (i + 1));
        k::put_float(t, 84, direction);
        k::put_float(t, 184, 1.f);
        // With 15 the translation is 15, 30, 45. The last float starts at 228 and ends at 232,
        // exactly the size of the table.
        for (int i = 0; i < 3; ++i) k::put_float(t, 220 + 4 * i, translation_mm * (i + 1));
    });
}

}  // namespace

TEST(Kt7Calibration, HeaderAndCrcChecks) {
    // One byte short of the header. The size has to be checked before any header field is read.
    EXPECT_EQ(message_of([] { kt::check_calib<kt::coefficients_table>(std::vector<uint8_t>(15)); }),
              "Calibration data invald, buffer too small : expected 16 , actual: 15");
    EXPECT_NO_THROW(kt::check_calib<kt::coefficients_table>(std::vector<uint8_t>(16)));  // CRC of nothing is 0

    auto table = k::coefficients_table(-50.f);
    auto flipped = table;
    // One changed bit behind the header is enough to make the checksum fail.
    flipped[300] ^= 0x04;
    EXPECT_EQ(message_of([&] { kt::check_calib<kt::coefficients_table>(flipped); }),
              "Calibration data CRC error, parsing aborted!");
    auto header_changed = table;
    header_changed[8] ^= 0xFF;  // the header's own bytes are not guarded
    EXPECT_NO_THROW(kt::check_calib<kt::coefficients_table>(header_changed));
    // The result points into the caller's buffer and is no copy, so it is valid only as long as
    // the vector lives unchanged.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(kt::check_calib<kt::coefficients_table>(table)), table.data());
}

TEST(Kt7Calibration, LogsTheVersionOfAValidTable) {
    // Has to exist before the check runs, or the line would not be captured.
    ox2_test::log_capture log;
    kt::check_calib<kt::coefficients_table>(k::coefficients_table(1.f));
    bool found = false;
    // The search text stops before the checksum value, so the test does not depend on the table's
    // contents.
    for (const auto& line : log.lines())
        found = found || line.find("Loaded Valid Table: version [mjr.mnr]: 0x0210, type 25, size 512, CRC: ") !=
                                 std::string::npos;
    EXPECT_TRUE(found);
}

TEST(Kt7Calibration, ATableShorterThanItsLayoutIsRefused) {
    // `layout` is the size the message must name as expected, `size` the number of bytes really
    // supplied.
    struct row {
        size_t layout, size;
        std::function<void(const std::vector<uint8_t>&)> derive;
    };
    // A valid header and checksum do not suffice: each function also compares the buffer with its
    // own layout. The sizes range from one byte short, such as 231 of 232, down to the bare header
    // of 16.
    const std::vector<row> rows = {
            {512, 300, [](const auto& t) { kt::get_intrinsic_by_resolution_coefficients_table(t, 1280, 720); }},
            {512, 161, [](const auto& t) { kt::get_stereo_baseline_mm(t); }},
            {232, 231, [](const auto& t) { kt::get_color_stream_intrinsic(t, 1920, 1080); }},
            {232, 100, [](const auto& t) { kt::get_color_stream_extrinsic(t); }},
            {76, 75, [](const auto& t) { kt::get_intrinsic_fisheye_table(t, 800, 800); }},
            {80, 16, [](const auto& t) { kt::get_fisheye_extrinsics_data(t); }},
    };
    for (const auto& r : rows) {
        // Sealed like a good table, so the checksum passes and the length is what causes the
        // error.
        const auto table = table_of(r.size, 25);
        EXPECT_EQ(message_of([&] { r.derive(table); }),
                  "Calibration data invald, buffer too small : expected " + std::to_string(r.layout) +
                          " , actual: " + std::to_string(r.size));
    }
}

TEST(Kt7Calibration, CoefficientsIntrinsicsByRectifiedResolution) {
    // Each entry is a slot number with the four values stored there, in the order fx, fy, ppx,
    // ppy. Slot 0 holds a NaN, and slots not named here have no values given.
    const auto table = k::coefficients_table(
            50.f, {{3, {421.f, 422.f, 423.f, 240.f}},
                   {12, {312.f, 313.f, 320.5f, 200.5f}},
                   {15, {900.f, 901.f, 576.f, 576.5f}},
                   {13, {600.f, 600.f, 288.f, 288.f}},  // square pixels: kept
                   {0, {std::numeric_limits<float>::quiet_NaN(), 1.f, 2.f, 3.f}}});
    struct row {
        uint32_t width, height;
        float fx, fy, ppx, ppy;
    };
    // The first four rows return their slot unchanged. The last two have no usable values and get
    // computed ones: fx and fy are 1.5 times the width, and the centre is half of each side. For
    // 1280x720 that is 1920, 1920, 640 and 360.
    const std::vector<row> rows = {
            {848, 480, 421.f, 422.f, 423.f, 240.f},         {640, 400, 312.f, 313.f, 320.5f, 200.5f},
            {1152, 1152, 900.f, 901.f, 576.f, 576.5f},      {576, 576, 600.f, 600.f, 288.f, 288.f},
            {1280, 720, 1920.f, 1920.f, 640.f, 360.f},      {1920, 1080, 2880.f, 2880.f, 960.f, 540.f},
    };
    for (const auto& r : rows) {
        const auto i = kt::get_intrinsic_by_resolution(table, kt::coefficients_table_id, r.width, r.height);
        EXPECT_EQ(i.width, static_cast<int>(r.width));
        EXPECT_EQ(i.height, static_cast<int>(r.height));
        EXPECT_FLOAT_EQ(i.fx, r.fx) << r.width << "x" << r.height;
        EXPECT_FLOAT_EQ(i.fy, r.fy) << r.width << "x" << r.height;
        EXPECT_FLOAT_EQ(i.ppx, r.ppx) << r.width << "x" << r.height;
        EXPECT_FLOAT_EQ(i.ppy, r.ppy) << r.width << "x" << r.height;
        // Model and zero coefficients are the same for stored and computed values.
        EXPECT_EQ(i.model, OX2_DISTORTION_BROWN_CONRADY);
        for (float c : i.coeffs) EXPECT_EQ(c, 0.f);
    }
    // The computed values are no substitute for an unknown size: 1280x960 is refused.
    EXPECT_EQ(message_of([&] { kt::get_intrinsic_by_resolution(table, kt::coefficients_table_id, 1280, 960); }),
              "resolution not found.");
    EXPECT_EQ(message_of([&] {
                  // The table itself is good; the type passed in decides how it is parsed, and 31
                  // has no parser.
                  kt::get_intrinsic_by_resolution(table, static_cast<kt::calibration_table_id>(31), 1280, 720);
              }),
              "Parsing Calibration table type 31 is not supported");
}

TEST(Kt7Calibration, ColourIntrinsicsScaleForTheAspectRatio) {
    // The stored values are relative to half the image size, with the centre at 0, so they fit
    // different resolutions.
    const auto table = rgb_table(0.5f, 0.1f, 0.8f, -0.2f, 0.f, 15.f);
    const auto full = kt::get_intrinsic_by_resolution(table, kt::rgb_calibration_id, 1920, 1080);
    // At 16:9 the aspect factor is 1. fx is 960 * 0.5 = 480 and ppx is 960 * (0.1 + 1) = 1056; ppy
    // is 540 * (1 - 0.2) = 432.
    EXPECT_FLOAT_EQ(full.fx, 960.f * 0.5f);
    EXPECT_FLOAT_EQ(full.ppx, 960.f * 1.1f);
    EXPECT_FLOAT_EQ(full.fy, 540.f * 0.8f);
    EXPECT_FLOAT_EQ(full.ppy, 540.f * 0.8f);
    EXPECT_FLOAT_EQ(full.coeffs[4], 0.5f);

    const auto vga = kt::get_color_stream_intrinsic(table, 640, 480);
    // For 4:3 the horizontal values grow by 0.75 * 1.7777778, about 1.3333. fx becomes 640 *
    // 0.6667 / 2, about 213.3, and ppx 640 * 1.1333 / 2, about 362.7. The factor applies before
    // the 1 is added, so it stretches the offset from the centre and not the centre itself.
    const float s = (480.f / 640.f) * 1.7777778f;
    EXPECT_FLOAT_EQ(s, 1.3333334f);
    EXPECT_FLOAT_EQ(vga.fx, 640.f * (0.5f * s) * 0.5f);
    EXPECT_FLOAT_EQ(vga.ppx, 640.f * (0.1f * s + 1.f) * 0.5f);
    EXPECT_EQ(vga.width, 640);
}

TEST(Kt7Calibration, ColourExtrinsicsTurnMillimetresIntoMetres) {
    // A direction of 1 reverses the translation: the stored 15 and 45 become -0.015 and -0.045.
    const auto towards = kt::get_color_stream_extrinsic(rgb_table(1, 0, 1, 0, 1.f, 15.f));
    EXPECT_FLOAT_EQ(towards.translation[0], -0.015f);
    EXPECT_FLOAT_EQ(towards.translation[2], -0.045f);
    EXPECT_FLOAT_EQ(towards.rotation[0], 1.f);
    // With direction 0 the stored sign is kept and just the unit changes.
    const auto away = kt::get_color_stream_extrinsic(rgb_table(1, 0, 1, 0, 0.f, 15.f));
    EXPECT_FLOAT_EQ(away.translation[0], 0.015f);
}

TEST(Kt7Calibration, FisheyeTablesAreReadAsStored) {
    // The matrix of this table starts at byte 20, not at 16 as in the colour table, but the
    // element order is the same.
    const auto intrinsics_table = table_of(152, 33, [](std::vector<uint8_t>& t) {
        k::put_float(t, 20, 285.f);
        k::put_float(t, 20 + 8, 420.f);
        k::put_float(t, 20 + 16, 286.f);
        k::put_float(t, 20 + 20, 400.f);
        k::put_float(t, 56, -0.01f);
    });
    // Two widths with one result: the focal lengths and the centre are not scaled, and the request
    // shows up just in the reported size.
    for (uint32_t width : {640u, 1280u}) {
        const auto i = kt::get_intrinsic_by_resolution(intrinsics_table, kt::fisheye_calibration_id, width, 480);
        EXPECT_FLOAT_EQ(i.fx, 285.f);
        EXPECT_FLOAT_EQ(i.fy, 286.f);
        EXPECT_FLOAT_EQ(i.ppx, 420.f);
        EXPECT_FLOAT_EQ(i.ppy, 400.f);
        EXPECT_FLOAT_EQ(i.coeffs[0], -0.01f);
        EXPECT_EQ(i.model, OX2_DISTORTION_FTHETA);
        EXPECT_EQ(i.width, static_cast<int>(width));
    }
    // Twelve floats from byte 32 fill the table up to byte 80. The first nine are the rotation and
    // the last three the translation, so index 11 is `translation[2]`. The value stays 11, without
    // the division by 1000 that the colour extrinsics get.
    const auto extrinsics_table = table_of(80, 0, [](std::vector<uint8_t>& t) {
        for (int i = 0; i < 12; ++i) k::put_float(t, 32 + 4 * i, static_cast<float>(i));
    });
    const auto e = kt::get_fisheye_extrinsics_data(extrinsics_table);
    EXPECT_EQ(e.rotation[8], 8.f);
    EXPECT_EQ(e.translation[2], 11.f);
}

TEST(Kt7Calibration, BaselineIsUnsignedButTheExtrinsicsKeepTheSign) {
    // A negative stored baseline, to tell the function that returns the magnitude from the one
    // that needs the direction.
    const auto table = k::coefficients_table(-50.f);
    EXPECT_FLOAT_EQ(kt::get_stereo_baseline_mm(table), 50.f);
    const auto e = kt::get_left_to_right_extrinsics(table);
    // -50 divided by 1000, sign included. The shift is along x alone, and the rotation entries
    // checked are those of an identity.
    EXPECT_FLOAT_EQ(e.translation[0], -0.05f);
    EXPECT_EQ(e.translation[1], 0.f);
    EXPECT_EQ(e.rotation[0], 1.f);
    EXPECT_EQ(e.rotation[1], 0.f);
}

TEST(Kt7Calibration, SizesMapToRectifiedResolutions) {
    EXPECT_EQ(kt::width_height_to_kt7_rect_resolutions(848, 480), kt::res_848_480);
    EXPECT_EQ(kt::width_height_to_kt7_rect_resolutions(1280, 800), kt::res_1280_800);
    // Width and height are not interchangeable: 848x480 is known, while the same numbers swapped
    // are refused.
    EXPECT_EQ(message_of([] { kt::width_height_to_kt7_rect_resolutions(480, 848); }), "resolution not found.");
}
