// Firmware versions, CRC-32, date-time text, file test, byte copy, Rodrigues rotation and the
// calibration validator.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "calibration-validator.h"
#include "copy.h"
#include "crc32.h"
#include "datetime.h"
#include "file-exists.h"
#include "firmware-version.h"
#include "rodrigues.h"

using liborvix::firmware_version;

// Checks three separate things: the known check value for the digits 1 to 9, empty input, and
// agreement with zlib's crc32 over buffers from 1 to 65537 bytes. The odd sizes exercise lengths
// that are not a multiple of a machine word.
TEST(Helpers, Crc32IsTheStandardOne) {
    const char* check = "123456789";
    EXPECT_EQ(liborvix::calc_crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
    // The null pointer comes with length 0, so nothing may be read through it; the CRC of no bytes
    // is 0.
    EXPECT_EQ(liborvix::calc_crc32(nullptr, 0), 0u);

    // The fixed seed gives the same bytes on every run, so a size that fails can be reproduced.
    std::mt19937 random(2024);
    for (size_t size : {1u, 3u, 16u, 255u, 4096u, 65537u}) {
        std::vector<uint8_t> bytes(size);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        const auto reference = static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(size)));
        EXPECT_EQ(liborvix::calc_crc32(bytes.data(), size), reference) << size << " bytes";
    }
}

// Parts are printed with at least two digits, and missing ones count as 0. Empty parts are skipped
// rather than counted: "5.9..2" splits into 5, 9, 2 and prints 05.09.02.00. Text that is no number
// gives 0, " 7x" gives 7, and a part too large for an int stops at 2147483647.
TEST(Helpers, FirmwareVersionText) {
    struct row {
        const char* text;
        const char* printed;
    } rows[] = {
        {"5.10.3.0", "05.10.03.00"},     {"5.10.11.123", "05.10.11.123"}, {"5.9..2", "05.09.02.00"},
        {"5.9", "05.09.00.00"},          {"", "00.00.00.00"},             {".7.", "07.00.00.00"},
        {" 7x.1.2.3", "07.01.02.03"},    {"a.b.c.d", "00.00.00.00"},      {"-1.2.3.4", "-1.02.03.04"},
        {"99999999999.1.1.1", "2147483647.01.01.01"},
    };
    for (const auto& r : rows) EXPECT_EQ(firmware_version(r.text).to_string(), r.printed) << r.text;
    EXPECT_EQ(firmware_version().to_string(), "any");
    EXPECT_EQ(firmware_version::split("5.9..2"), (std::vector<std::string>{"5", "9", "2"}));
    // An index past the last part and a negative one both give 0 instead of reaching outside the
    // list.
    EXPECT_EQ(firmware_version::parse_part("1.2", 5), 0);
    EXPECT_EQ(firmware_version::parse_part("1.2", -1), 0);
}

TEST(Helpers, FirmwareVersionComparisons) {
    const firmware_version any;
    struct row {
        firmware_version a, b;
        bool eq, ne, lt, le, gt, ge;
    } rows[] = {
        {firmware_version("5.9.2.0"), firmware_version("5.10.0.0"), false, true, true, true, false, false},
        {firmware_version("5.10.0.0"), firmware_version("5.9.2.0"), false, true, false, false, true, true},
        {firmware_version("5.9.2.0"), firmware_version("5.9.2.0"), true, false, false, true, false, true},
        {any, firmware_version("5.0.0.0"), true, false, false, true, false, true},
        {firmware_version("5.0.0.0"), any, false, true, true, true, false, false},
        {firmware_version("0.0.0.0"), any, true, false, false, true, false, true},
        {any, any, true, false, false, true, false, true},
    };
    for (const auto& r : rows) {
        const std::string pair = r.a.to_string() + " vs " + r.b.to_string();
        EXPECT_EQ(r.a == r.b, r.eq) << pair;
        EXPECT_EQ(r.a != r.b, r.ne) << pair;
        EXPECT_EQ(r.a < r.b, r.lt) << pair;
        EXPECT_EQ(r.a <= r.b, r.le) << pair;
        EXPECT_EQ(r.a > r.b, r.gt) << pair;
        EXPECT_EQ(r.a >= r.b, r.ge) << pair;
    }
}

// Only the shape is matched, such as 2024-01-31-12_30_59; the value is not compared with the
// clock.
TEST(Helpers, DatetimeStringNamesTheCurrentSecond) {
    EXPECT_TRUE(std::regex_match(liborvix::datetime_string(), std::regex(R"(\d{4}-\d\d-\d\d-\d\d_\d\d_\d\d)")))
        << liborvix::datetime_string();
}

TEST(Helpers, FileExists) {
    // mkstemp writes the generated name over the X characters, so the path has to be a writable
    // array and not a pointer to a literal.
    char path[] = "/tmp/ox2-file-exists-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(liborvix::file_exists(path));
    std::remove(path);
    EXPECT_FALSE(liborvix::file_exists(path));
    // Asked a second time because a check that opened the file in a creating mode would answer
    // correctly once and then find its own file.
    EXPECT_FALSE(liborvix::file_exists(path)) << "the test must not have created it";
    EXPECT_FALSE(liborvix::file_exists(nullptr));
}

TEST(Helpers, CopyHandlesOverlapAndNothing) {
    char text[] = "abcdefgh";
    // The source "abcd" overlaps its destination two bytes further on. A plain forward byte loop
    // would read back what it had just written and leave "abababgh".
    liborvix::copy(text + 2, text, 4);
    EXPECT_STREQ(text, "ababcdgh");
    // The overlap now runs the other way: "bab" moves down by one. A loop from the end would leave
    // "bbbbcdgh", so the two calls together rule out a copy with a fixed direction.
    liborvix::copy(text, text + 1, 3);
    EXPECT_STREQ(text, "babbcdgh");
    liborvix::copy(nullptr, nullptr, 0);
}

TEST(Helpers, RodriguesRotation) {
    // acos(0) is pi/2, a quarter turn.
    const double half_pi = std::acos(0.0);
    struct row {
        std::vector<double> angles;
        liborvix::float3x3 expected;
    } rows[] = {
        {{0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {{1e-9, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {{0, 0, half_pi}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},  // x onto y
        {{half_pi, 0, 0}, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},  // y onto z
        {{0, 2 * half_pi, 0}, {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}},
        {{0, half_pi}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}},  // missing z counts as 0
    };
    // Components are compared within 1e-6 because a computed cosine of pi/2 is not exactly 0. The
    // matrices are held by columns: a quarter turn about z takes the x column to (0, 1, 0).
    for (const auto& r : rows) {
        const auto m = liborvix::calc_rotation_from_rodrigues_angles(r.angles);
        const liborvix::float3 got[] = {m.x, m.y, m.z}, want[] = {r.expected.x, r.expected.y, r.expected.z};
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(got[c].x, want[c].x, 1e-6) << "column " << c << " of row " << &r - rows;
            EXPECT_NEAR(got[c].y, want[c].y, 1e-6) << "column " << c << " of row " << &r - rows;
            EXPECT_NEAR(got[c].z, want[c].z, 1e-6) << "column " << c << " of row " << &r - rows;
        }
    }
}

TEST(Helpers, CalibrationValidator) {
    const liborvix::calibration_validator accept_all;
    EXPECT_TRUE(accept_all.validate_extrinsics(OX2_STREAM_DEPTH, OX2_STREAM_COLOR));
    EXPECT_TRUE(accept_all.validate_intrinsics(OX2_STREAM_FISHEYE));

    // The extrinsics rule accepts one direction only, so swapping the arguments inside the
    // validator would show up in the reversed query below.
    const liborvix::calibration_validator depth_only(
            [](ox2_stream from, ox2_stream to) { return from == OX2_STREAM_DEPTH && to == OX2_STREAM_INFRARED; },
            [](ox2_stream s) { return s == OX2_STREAM_DEPTH; });
    EXPECT_TRUE(depth_only.validate_extrinsics(OX2_STREAM_DEPTH, OX2_STREAM_INFRARED));
    EXPECT_FALSE(depth_only.validate_extrinsics(OX2_STREAM_INFRARED, OX2_STREAM_DEPTH));
    EXPECT_TRUE(depth_only.validate_intrinsics(OX2_STREAM_DEPTH));
    EXPECT_FALSE(depth_only.validate_intrinsics(OX2_STREAM_COLOR));

    // Null rules are accepted at construction; the empty std::function throws only when it is
    // called.
    const liborvix::calibration_validator empty(nullptr, nullptr);
    EXPECT_THROW(empty.validate_intrinsics(OX2_STREAM_DEPTH), std::bad_function_call);
}
