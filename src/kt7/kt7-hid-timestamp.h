// Timestamps of the motion module's HID data: accelerometer and gyroscope samples carry their
// sample time as 8 metadata bytes; custom reports carry it inside their data.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "timestamp-reader.h"

namespace liborvix {

class kt7_iio_hid_timestamp_reader : public frame_timestamp_reader {
public:
    kt7_iio_hid_timestamp_reader();

    // A sample time is present (8 bytes or more; a shorter block counts as none).
    bool has_metadata(const request_mapping& mode, const void* metadata, size_t metadata_size) const;

    double get_frame_timestamp(const request_mapping& mode, const platform::frame_object& fo) override;
    unsigned long long get_frame_counter(const request_mapping& mode, const platform::frame_object& fo) const override;
    ox2_timestamp_domain get_frame_timestamp_domain(const request_mapping& mode,
                                                    const platform::frame_object& fo) const override;
    void reset() override;

private:
    static constexpr size_t sample_time_size = 8;

    // Index 1 counts gyroscope samples, index 0 every other kind.
    mutable std::vector<unsigned long long> counter_;
    bool started_ = false;
    mutable std::recursive_mutex mutex_;
};

class kt7_custom_hid_timestamp_reader : public frame_timestamp_reader {
public:
    kt7_custom_hid_timestamp_reader();

    bool has_metadata(const request_mapping&, const void*, size_t) const { return true; }

    // The report's own time (bytes 17 to 24); 0 for a report too short to hold it.
    double get_frame_timestamp(const request_mapping& mode, const platform::frame_object& fo) override;
    unsigned long long get_frame_counter(const request_mapping& mode, const platform::frame_object& fo) const override;
    ox2_timestamp_domain get_frame_timestamp_domain(const request_mapping& mode,
                                                    const platform::frame_object& fo) const override;
    void reset() override;

private:
    static constexpr size_t report_time_offset = 17;
    static constexpr size_t report_time_end = report_time_offset + 8;

    // Only the first counter is used: every report counts, whatever its kind.
    mutable std::vector<unsigned long long> counters_;
    mutable std::recursive_mutex mutex_;
};

}  // namespace liborvix
