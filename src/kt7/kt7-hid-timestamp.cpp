/*
 * Supplies timestamps, counters and clock domains for HID frames through two readers. One takes
 * the time from the frame's metadata and falls back to the system clock; the other takes it from
 * the report's data. Both keep their counters under a mutex, and reset() starts them again from
 * zero.
 */
#include "kt7/kt7-hid-timestamp.h"

#include <chrono>

#include "image.h"
#include "little-endian.h"
#include "log.h"

namespace liborvix {

namespace {

constexpr uint32_t gyro_fourcc = make_fourcc("GYRO");

uint64_t read_le64(const uint8_t* p) { return read_le_bitmap(p, 8); }

}  // namespace

// Two slots, matching the 0 or 1 that get_frame_counter picks as index.
kt7_iio_hid_timestamp_reader::kt7_iio_hid_timestamp_reader() : counter_(2, 0) { reset(); }

bool kt7_iio_hid_timestamp_reader::has_metadata(const request_mapping&, const void* metadata,
                                                size_t metadata_size) const {
    return metadata != nullptr && metadata_size >= sample_time_size;
}

double kt7_iio_hid_timestamp_reader::get_frame_timestamp(const request_mapping& mode,
                                                         const platform::frame_object& fo) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The factor 0.001 brings the sample time to milliseconds, the unit of the system clock
    // fallback below: 1,500,000 becomes 1500.0.
    if (has_metadata(mode, fo.metadata, fo.metadata_size)) return static_cast<double>(read_le64(fo.metadata)) * 0.001;

    // Here started_ means that the warning has been given, which limits it to one per reset()
    // instead of one per frame.
    if (!started_) {
        LOG_WARNING("HID timestamp not found! please apply HID patch.");
        started_ = true;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

unsigned long long kt7_iio_hid_timestamp_reader::get_frame_counter(const request_mapping& mode,
                                                                   const platform::frame_object&) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!mode.pf) return 0;
    // The increment comes first, so the first frame of a kind after a reset is number 1. Gyroscope
    // and other samples are numbered independently.
    return ++counter_[mode.pf->fourcc == gyro_fourcc ? 1 : 0];
}

// Applies the same has_metadata test as get_frame_timestamp, so the domain reported for a frame
// matches the clock its time came from. The two must change together.
ox2_timestamp_domain kt7_iio_hid_timestamp_reader::get_frame_timestamp_domain(const request_mapping& mode,
                                                                              const platform::frame_object& fo) const {
    return has_metadata(mode, fo.metadata, fo.metadata_size) ? OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK
                                                             : OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME;
}

void kt7_iio_hid_timestamp_reader::reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    started_ = false;
    for (auto& counter : counter_) counter = 0;
}

kt7_custom_hid_timestamp_reader::kt7_custom_hid_timestamp_reader() : counters_(4, 0) { reset(); }

double kt7_custom_hid_timestamp_reader::get_frame_timestamp(const request_mapping&, const platform::frame_object& fo) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Offset 17 plus 8 bytes of time means a report needs at least 25 bytes; this check keeps the
    // read below inside the buffer.
    if (!fo.pixels || fo.frame_size < report_time_end) return 0.0;
    return static_cast<double>(read_le64(fo.pixels + report_time_offset)) * 0.001;
}

unsigned long long kt7_custom_hid_timestamp_reader::get_frame_counter(const request_mapping&,
                                                                      const platform::frame_object&) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Accelerometer, gyroscope or other origin makes no difference here: the mode is ignored and
    // one sequence numbers them all, starting at 1.
    return ++counters_[0];
}

ox2_timestamp_domain kt7_custom_hid_timestamp_reader::get_frame_timestamp_domain(
        const request_mapping&, const platform::frame_object&) const {
    return OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK;
}

void kt7_custom_hid_timestamp_reader::reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& counter : counters_) counter = 0;
}

}  // namespace liborvix
