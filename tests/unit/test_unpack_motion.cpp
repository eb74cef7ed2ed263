// Motion samples and raw HID report fields.
#include <cmath>
#include <cstring>

#include "unpack_test_support.h"

using namespace unpack_test;

namespace {

// A 24-byte report with the axes at bytes 0, 4, 8 and distinct filler elsewhere.
bytes report(int16_t x, int16_t y, int16_t z) {
    bytes r(24);
    // The filler runs from 0x80 to 0x97, so a byte read from the wrong place shows up in the
    // result.
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(0x80 + i);
    const int16_t axes[3] = {x, y, z};
    // put_le16 counts in 16-bit elements, so index 2 * a is byte 4 * a. The cast keeps the bits of
    // a negative value: -1000 is stored as 0xFC18.
    for (size_t a = 0; a < 3; ++a) put_le16(r, 2 * a, static_cast<uint16_t>(axes[a]));
    return r;
}

// Width and height are passed as 0 because a report has a fixed layout. The destination must have
// room for three floats.
std::vector<float> axes(liborvix::unpack_function unpack, const bytes& r) {
    std::vector<float> xyz(3);
    uint8_t* dest[] = {reinterpret_cast<uint8_t*>(xyz.data())};
    unpack(dest, r.data(), 0, 0);
    return xyz;
}

}  // namespace

// 1000 milli-g is one g, about 9.80665. The product is formed in double and rounded to float once,
// and the comparison is exact.
TEST(MotionUnpack, AccelerometerScalesMilliGToMetresPerSecondSquared) {
    const auto xyz = axes(liborvix::unpack_accel_axes, report(1000, -1000, 0));
    EXPECT_EQ(xyz[0], 9.80665111541748f);
    EXPECT_EQ(xyz[0], static_cast<float>(1000 * 0.009806650690734386));
    EXPECT_EQ(xyz[1], -xyz[0]);
    EXPECT_EQ(xyz[2], 0.0f);
}

// 1800 tenths are 180 degrees, which is pi. -32768 is the lowest raw value and must keep its sign.
TEST(MotionUnpack, GyroScalesTenthsOfADegreeToRadians) {
    const auto xyz = axes(liborvix::unpack_gyro_axes, report(1800, -32768, 1));
    EXPECT_EQ(xyz[0], static_cast<float>(M_PI));
    EXPECT_EQ(xyz[1], static_cast<float>(-32768 * 0.0017453292519943296));
    EXPECT_EQ(xyz[2], static_cast<float>(0.0017453292519943296));
}

TEST(MotionUnpack, RawDataTakesTheAxesAndTheTimestamp) {
    // The axes are chosen so that their bytes read 1 to 6 in order, which would expose swapped
    // bytes or axes.
    const bytes r = report(0x0201, 0x0403, 0x0605);
    // Six bytes of axes, packed without the gaps between them, and the eight bytes from 16 to 23.
    bytes out(14);
    uint8_t* dest[] = {out.data()};
    liborvix::unpack_hid_raw_data(dest, r.data(), 0, 0);
    EXPECT_EQ(out, (bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, r[16], r[17], r[18], r[19], r[20], r[21], r[22], r[23]}));
}

// The nine bytes from 15 to the end of the report are copied; the second destination must keep its
// canaries.
TEST(MotionUnpack, InputReportsFillOnlyTheFirstDestination) {
    const bytes r = report(1, 2, 3);
    bytes first(9), second(9, canary);
    uint8_t* dest[] = {first.data(), second.data()};
    liborvix::unpack_input_reports_data(dest, r.data(), 0, 0);
    EXPECT_EQ(first, bytes(r.begin() + 15, r.end()));
    EXPECT_EQ(second, bytes(9, canary));
}

TEST(MotionUnpack, SourceBytesCoverTheFieldsRead) {
    // The last axis starts at byte 8 and is 2 bytes long, hence 10. The other two routines read up
    // to byte 23.
    EXPECT_EQ(liborvix::unpack_motion_axes_source_bytes(0, 0), 10u);
    EXPECT_EQ(liborvix::unpack_hid_raw_data_source_bytes(0, 0), 24u);
    EXPECT_EQ(liborvix::unpack_input_reports_data_source_bytes(0, 0), 24u);
}
