// The per-frame facts a producer fills in before allocation; copied whole into the frame.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "liborvix2/h/ox2_types.h"

namespace liborvix {

struct frame_additional_data {
    static constexpr uint32_t max_metadata_size = 255;

    ox2_time_t timestamp = 0;
    unsigned long long frame_number = 0;
    ox2_timestamp_domain timestamp_domain = OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK;
    ox2_time_t system_time = 0;  // host time of arrival
    ox2_time_t callback_start_time = 0;
    uint32_t metadata_size = 0;  // valid bytes in metadata_blob
    bool fisheye_auto_exposure = false;
    std::array<uint8_t, max_metadata_size> metadata_blob{};
    ox2_time_t backend_timestamp = 0;
    ox2_time_t last_timestamp = 0;  // the same sensor's previous frame
    unsigned long long last_frame_number = 0;

    frame_additional_data() = default;

    // Copies at most 255 metadata bytes.
    frame_additional_data(ox2_time_t timestamp, unsigned long long frame_number, ox2_time_t system_time,
                          uint32_t metadata_size, const uint8_t* metadata, ox2_time_t backend_timestamp,
                          ox2_time_t last_timestamp, unsigned long long last_frame_number)
        : timestamp(timestamp),
          frame_number(frame_number),
          system_time(system_time),
          metadata_size(metadata ? std::min(metadata_size, max_metadata_size) : 0),
          backend_timestamp(backend_timestamp),
          last_timestamp(last_timestamp),
          last_frame_number(last_frame_number) {
        if (this->metadata_size) std::memcpy(metadata_blob.data(), metadata, this->metadata_size);
    }
};

}  // namespace liborvix
