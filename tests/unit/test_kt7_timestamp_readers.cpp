// Timestamps, frame numbers and domains of stereo frames: from the UVC metadata with the plain
// reader as fallback, and from the motion module's HID samples and custom reports.
#include <gtest/gtest.h>

#include <memory>

#include "fake-time-service.h"
#include "image.h"
#include "kt7/kt7-hid-timestamp.h"
#include "kt7/kt7-metadata-timestamp.h"
#include "kt7/kt7-timestamp.h"
#include "little-endian.h"
#include "metadata.h"
#include "unit/log-capture.h"

using namespace liborvix;

namespace {

// Checks three frame readers by handing them hand-built byte buffers and comparing the time,
// number and clock domain they answer. The stereo cases write a payload with stereo_metadata, wrap
// it with frame_with and ask a metadata_reader_rig, whose fake clock stands at 777 so that an
// answer from the fallback is easy to tell. The readers keep counts and warning flags between
// calls, so the order of calls inside a case matters and reset marks where that state starts over.
// The motion cases build their reports in place and use readers without a fake clock.
const char* const missing_metadata =
        "UVC metadata payloads not available. Please refer to installation chapter for details.";

// Payload header with `pts`, then a capture-timing block of `block_size` with `counter`.
std::vector<uint8_t> stereo_metadata(uint32_t pts, uint32_t counter, uint32_t block_size = 40,
                                     uint8_t header_length = 12) {
    // The counter takes bytes 28 to 31, so 32 bytes are the least that hold it; 52 is the 12-byte
    // header plus a 40-byte block. The default header length of 12 is one for which the reader
    // does not take the counter, so cases that want it pass 13.
    std::vector<uint8_t> bytes(52, 0);
    bytes[0] = header_length;
    write_le32(bytes.data() + 2, pts);
    write_le32(bytes.data() + 12, md_type_capture_timing);
    write_le32(bytes.data() + 16, block_size);
    write_le32(bytes.data() + 28, counter);
    return bytes;
}

platform::frame_object frame_with(const std::vector<uint8_t>& metadata) {
    platform::frame_object fo;
    // The frame borrows the bytes: the vector must outlive every use of the returned object. An
    // empty vector becomes a null pointer with size 0, which is how the cases say that no metadata
    // came.
    fo.metadata = metadata.empty() ? nullptr : metadata.data();
    // The size field has eight bits, so a buffer above 255 bytes would wrap; the longest one used
    // here has 52.
    fo.metadata_size = static_cast<uint8_t>(metadata.size());
    return fo;
}

// The clock is declared before the reader because members are built in that order and the reader's
// fallback takes the clock. The requests point at the rig's own formats, so a copied rig would
// still point into the first one.
struct metadata_reader_rig {
    metadata_reader_rig()
        : clock(std::make_shared<ox2_test::fake_time_service>(777)),
          reader(std::make_unique<kt7_timestamp_reader>(clock)) {
        depth.pf = &z16;
        infrared.pf = &y8;
    }
    std::shared_ptr<ox2_test::fake_time_service> clock;
    kt7_timestamp_reader_from_metadata reader;
    native_pixel_format z16 = pf_z16, y8 = pf_y8;
    request_mapping depth, infrared;
};

}  // namespace

TEST(Kt7MetadataTimestamps, HeaderTimeAndCaptureCounterWhenMetadataCame) {
    metadata_reader_rig rig;
    const auto md = stereo_metadata(1000000, 4242, 40, 13);
    const auto fo = frame_with(md);
    // The header time is in microseconds and the answer in milliseconds: 1000000 becomes 1000.0.
    EXPECT_DOUBLE_EQ(rig.reader.get_frame_timestamp(rig.depth, fo), 1000.0);
    EXPECT_EQ(rig.reader.get_frame_timestamp_domain(rig.depth, fo), OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK);
    EXPECT_EQ(rig.reader.get_frame_counter(rig.depth, fo), 4242u);
}

// Each row spoils one condition for the counter and leaves the header intact, so time and domain
// still come from the metadata (5000 gives 5.0) while the number alone falls back.
TEST(Kt7MetadataTimestamps, CounterFallsBackUnlessTheBlockIsCaptureTiming) {
    struct row {
        const char* what;
        std::vector<uint8_t> metadata;
    };
    auto wrong_id = stereo_metadata(5000, 9, 40, 13);
    write_le32(wrong_id.data() + 12, md_type_depth_control);
    auto short_buffer = stereo_metadata(5000, 9, 40, 13);
    // One byte short of the counter's end, since its last byte has index 31.
    short_buffer.resize(31);
    const std::vector<row> rows = {
            {"block size 39", stereo_metadata(5000, 9, 39, 13)},
            {"header length 12", stereo_metadata(5000, 9, 40, 12)},
            {"another block", wrong_id},
            {"31 bytes", short_buffer},
    };
    for (const auto& r : rows) {
        // A new rig for each row, because the fallback keeps counting and the expected numbers
        // start at 1.
        metadata_reader_rig rig;
        const auto fo = frame_with(r.metadata);
        EXPECT_DOUBLE_EQ(rig.reader.get_frame_timestamp(rig.depth, fo), 5.0) << r.what;
        EXPECT_EQ(rig.reader.get_frame_timestamp_domain(rig.depth, fo), OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK) << r.what;
        EXPECT_EQ(rig.reader.get_frame_counter(rig.depth, fo), 1u) << r.what;  // the fallback's first number
        EXPECT_EQ(rig.reader.get_frame_counter(rig.depth, fo), 2u) << r.what;
    }
}

TEST(Kt7MetadataTimestamps, PinsLearnMetadataApartAndResetForgetsIt) {
    ox2_test::log_capture log;
    metadata_reader_rig rig;
    const auto md = stereo_metadata(2000, 1);
    const std::vector<uint8_t> zeros(52, 0);

    // All-zero metadata is no metadata: the fallback answers and warns once.
    EXPECT_DOUBLE_EQ(rig.reader.get_frame_timestamp(rig.depth, frame_with(zeros)), 777.0);
    EXPECT_EQ(rig.reader.get_frame_timestamp_domain(rig.depth, frame_with(zeros)), OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);

    // Infrared has now seen metadata (2000 gives 2.0) while depth has not, so the next line still
    // expects 777 for depth, and without a second warning.
    EXPECT_DOUBLE_EQ(rig.reader.get_frame_timestamp(rig.infrared, frame_with(md)), 2.0);
    EXPECT_DOUBLE_EQ(rig.reader.get_frame_timestamp(rig.depth, frame_with({})), 777.0);
    EXPECT_EQ(log.count("WARNING", missing_metadata), 1u);

    // Once seen, a frame without metadata still falls back for time and number, not for domain.
    EXPECT_DOUBLE_EQ(rig.reader.get_frame_timestamp(rig.infrared, frame_with({})), 777.0);
    EXPECT_EQ(rig.reader.get_frame_timestamp_domain(rig.infrared, frame_with({})), OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK);
    EXPECT_EQ(rig.reader.get_frame_counter(rig.infrared, frame_with({})), 1u);

    // A pin whose flag is set but whose metadata is too short for the time falls back.
    const std::vector<uint8_t> five = {12, 0, 1, 2, 3};
    EXPECT_DOUBLE_EQ(rig.reader.get_frame_timestamp(rig.infrared, frame_with(five)), 777.0);

    rig.reader.reset();
    EXPECT_EQ(rig.reader.get_frame_timestamp_domain(rig.infrared, frame_with({})), OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
    // Called for its warning alone: reset lets the message appear again, which takes the count
    // from 1 to 2.
    rig.reader.get_frame_timestamp(rig.depth, frame_with({}));
    EXPECT_EQ(log.count("WARNING", missing_metadata), 2u);
    // The fallback's counts go on across the reset.
    EXPECT_EQ(rig.reader.get_frame_counter(rig.infrared, frame_with({})), 2u);
}

TEST(Kt7HidTimestamps, SampleTimeFromMetadataAndCountsPerKind) {
    ox2_test::log_capture log;
    kt7_iio_hid_timestamp_reader reader;
    native_pixel_format gyro = pf_gyro_axes, accel = pf_accel_axes;
    request_mapping gyro_request, accel_request, bare;
    gyro_request.pf = &gyro;
    accel_request.pf = &accel;

    std::vector<uint8_t> time(8, 0);
    write_le64(time.data(), 1500000);
    // Eight little-endian bytes hold microseconds, so 1500000 reads as 1500.0 milliseconds.
    EXPECT_DOUBLE_EQ(reader.get_frame_timestamp(gyro_request, frame_with(time)), 1500.0);
    EXPECT_EQ(reader.get_frame_timestamp_domain(gyro_request, frame_with(time)), OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK);

    const std::vector<uint8_t> seven(7, 1);  // too short to hold a time: counts as none
    // Only a lower bound can be checked, as the time comes from the real clock. In milliseconds
    // since 1970, 1e12 falls in 2001.
    EXPECT_GT(reader.get_frame_timestamp(gyro_request, frame_with(seven)), 1e12);
    EXPECT_EQ(reader.get_frame_timestamp_domain(gyro_request, frame_with(seven)), OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
    reader.get_frame_timestamp(gyro_request, frame_with({}));
    // Two time requests have fallen back by now, and they share one warning.
    EXPECT_EQ(log.count("WARNING", "HID timestamp not found! please apply HID patch."), 1u);

    const auto fo = frame_with({});
    // Starting at 1 also shows that the earlier time and domain requests did not advance the
    // count.
    for (unsigned long long n : {1ull, 2ull, 3ull}) EXPECT_EQ(reader.get_frame_counter(gyro_request, fo), n);
    for (unsigned long long n : {1ull, 2ull}) EXPECT_EQ(reader.get_frame_counter(accel_request, fo), n);
    // A request with no pixel format belongs to neither kind and gets 0, a number the counted
    // kinds do not give, as they start at 1.
    EXPECT_EQ(reader.get_frame_counter(bare, fo), 0u);
    reader.reset();
    EXPECT_EQ(reader.get_frame_counter(gyro_request, fo), 1u);
}

TEST(Kt7HidTimestamps, CustomReportsCountEveryReport) {
    kt7_custom_hid_timestamp_reader reader;
    native_pixel_format gpio = pf_gpio_timestamp, accel = pf_accel_axes;
    request_mapping a, b;
    a.pf = &gpio;
    b.pf = &accel;

    std::vector<uint8_t> report(32, 0);
    // The time fills bytes 17 to 24, so a report needs at least 25 bytes to carry it.
    write_le64(report.data() + 17, 2500000);
    platform::frame_object fo;
    fo.pixels = report.data();
    fo.frame_size = report.size();
    EXPECT_DOUBLE_EQ(reader.get_frame_timestamp(a, fo), 2500.0);
    fo.frame_size = 24;  // ends inside the time field: no time, still counted
    EXPECT_DOUBLE_EQ(reader.get_frame_timestamp(a, fo), 0.0);
    EXPECT_EQ(reader.get_frame_counter(a, fo), 1u);
    // One count serves both formats, unlike the reader above, so the accelerometer request
    // continues from the GPIO one.
    EXPECT_EQ(reader.get_frame_counter(b, fo), 2u);
    EXPECT_EQ(reader.get_frame_timestamp_domain(b, fo), OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK);
    reader.reset();
    EXPECT_EQ(reader.get_frame_counter(b, fo), 1u);
}
