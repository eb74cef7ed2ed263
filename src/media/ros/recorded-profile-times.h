// When each profile of a recorded stream was recorded. A sensor closed and opened again with
// another profile during one recording leaves the frames of both profiles on the stream's one
// topic: a frame belongs to the profile of its size (and format) recorded last before it.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include <ros/time.h>

#include "core/serialization.h"

namespace liborvix {

class stream_profile_interface;

class recorded_profile_times {
public:
    void clear() { recorded_.clear(); }
    // A profile of the stream described at `since` (profiles come in the order of their times).
    void add(const device_serializer::stream_identifier& id, const ros::Time& since,
             const stream_profile_interface& profile);
    // The frame rate of the profile that a frame of this format and size, recorded at `at`, was
    // taken with: of the stream's profiles of the frame's size (those of its format before the
    // others), the one recorded last at or before `at`, else the earliest; 0 when there is none.
    uint32_t framerate_at(const device_serializer::stream_identifier& id, const ros::Time& at, ox2_format format,
                          uint32_t width, uint32_t height) const;

private:
    struct described {
        ros::Time since;
        ox2_format format;
        uint32_t width, height, fps;
    };
    std::map<device_serializer::stream_identifier, std::vector<described>> recorded_;
};

}  // namespace liborvix
