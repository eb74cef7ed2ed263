// The motion module's EEPROM record: its check, and what is taken out of it.
#include <gtest/gtest.h>

#include <cstring>

#include "byte-builders.h"
#include "exception-message.h"
#include "exceptions.h"
#include "kt7/kt7-motion-calibration.h"

namespace {

using namespace ox2_cameras;
using ox2_test::message_of;
namespace kt = liborvix::kt;

// Builds motion module EEPROM blocks in memory, writes known floats at fixed byte offsets and
// checks what the parser makes of them. One test patches a block, seals it again and follows the
// parsed record into the fisheye table, the fisheye-to-IMU transform and the gyro matrix. The
// other feeds damaged and short blocks and expects a refusal with an exact text. Sealing has to
// follow the last byte change, because a block whose check no longer matches is refused before any
// value can be compared.
void put_floats(bytes& at, size_t offset, std::initializer_list<float> values) {
    for (float v : values) {
        put_f32(&at[offset], v);
        offset += 4;
    }
}

TEST(Kt7MotionCalibration, RecordGivesTheFisheyeTableTransformAndImuCorrections) {
    bytes eeprom = motion_eeprom();
    // These twelve floats fill bytes 208 to 255, nine of rotation and then three of translation.
    // They lie inside the span 132 to 283 that is compared as the raw table, so the same bytes are
    // seen through both getters.
    put_floats(eeprom, 208, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0.1f, 0.2f, 0.3f});
    put_floats(eeprom, 376, {0.1f, 0.2f, 0.3f, 2, 2, 2});
    put_floats(eeprom, 400, {1, 2, 3, 4, 5, 6});
    seal_eeprom(eeprom);

    const auto record = kt::parse_tq8_eeprom(eeprom);
    const auto table = kt::get_fisheye_calibration_table(record);
    EXPECT_EQ(table, bytes(eeprom.begin() + 132, eeprom.begin() + 284));

    const auto extrinsics = kt::get_fisheye_to_imu_extrinsics(record);
    EXPECT_EQ(std::vector<float>(extrinsics.rotation, extrinsics.rotation + 9),
              std::vector<float>({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(std::vector<float>(extrinsics.translation, extrinsics.translation + 3),
              std::vector<float>({0.1f, 0.2f, 0.3f}));

    EXPECT_EQ(record.accel_intrinsics.offset[1], 0.2f);
    EXPECT_EQ(record.accel_intrinsics.scale[2], 2.f);
    const auto gyro = kt::to_motion_device_intrinsic(record.gyro_intrinsics);
    // Scales land on the diagonal and offsets in the fourth column: the floats 1 to 6 at byte 400
    // are offsets 1, 2, 3 and scales 4, 5, 6, which makes row 0 read 4, 0, 0, 1.
    const float expected[3][4] = {{4, 0, 0, 1}, {0, 5, 0, 2}, {0, 0, 6, 3}};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(std::vector<float>(gyro.data[row], gyro.data[row] + 4),
                  std::vector<float>(expected[row], expected[row] + 4));
        EXPECT_EQ(gyro.noise_variances[row], 0.f);
        EXPECT_EQ(gyro.bias_variances[row], 0.f);
    }
}

TEST(Kt7MotionCalibration, RecordIsRefusedUnlessItsCheckPassesOverAllItsBytes) {
    struct case_t {
        const char* name;
        bytes raw;
        std::string error;
    };
    const case_t cases[] = {
            {"one byte flipped", flipped(motion_eeprom(), 300), "Calibration data CRC error, parsing aborted!"},
            {"shorter than the header", bytes(15, 0),
             "Calibration data invald, buffer too small : expected 16 , actual: 15"},
            {"sealed, but short of the record", sealed_but_short(0, 300),
             "Calibration data invald, buffer too small : expected 520 , actual: 300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of([&] { kt::parse_tq8_eeprom(c.raw); }), c.error);
        EXPECT_THROW(kt::parse_tq8_eeprom(c.raw), liborvix::invalid_value_exception);
    }
    // A longer block passes: the record is its first 520 bytes.
    bytes longer = motion_eeprom();
    // The 80 added bytes come before the new seal, so that the check is made for the block at its
    // full 600 bytes.
    longer.resize(600, 0);
    seal_table(longer, 0);
    EXPECT_NO_THROW(kt::parse_tq8_eeprom(longer));
}

}  // namespace
