// The streams a recording file describes, to enable in its reader so that every frame is read.
#pragma once
#include <vector>

#include "core/serialization.h"

namespace ox2_test {

inline std::vector<liborvix::device_serializer::stream_identifier> recorded_streams(
        const liborvix::device_serializer::device_snapshot& description) {
    std::vector<liborvix::device_serializer::stream_identifier> streams;
    for (const auto& sensor : description.get_sensors_snapshots())
        for (const auto& profile : sensor.get_stream_profiles())
            streams.push_back({0, sensor.get_sensor_index(), profile->get_stream_type(),
                               static_cast<uint32_t>(profile->get_stream_index())});
    return streams;
}

}  // namespace ox2_test
