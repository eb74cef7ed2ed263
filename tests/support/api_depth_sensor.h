// A stereo device's depth sensor (sensor 0) through the exported functions: the handles, its
// options, and its depth profile of a given width.
#pragma once
#include "liborvix2/ox2.h"

namespace ox2_test {

struct depth_sensor_handles {
    explicit depth_sensor_handles(ox2_device* dev) {
        sensors = ox2_query_sensors(dev, nullptr);
        depth = ox2_create_sensor(sensors, 0, nullptr);
        profiles = ox2_get_stream_profiles(depth, nullptr);
    }
    ~depth_sensor_handles() {
        ox2_delete_stream_profiles_list(profiles);
        ox2_delete_sensor(depth);
        ox2_delete_sensor_list(sensors);
    }
    const ox2_options* options() const { return reinterpret_cast<const ox2_options*>(depth); }
    const ox2_stream_profile* depth_of_width(int wanted) const {
        for (int i = 0; i < ox2_get_stream_profiles_count(profiles, nullptr); ++i) {
            const ox2_stream_profile* p = ox2_get_stream_profile(profiles, i, nullptr);
            ox2_stream stream;
            ox2_format format;
            int index, uid, fps, width = 0, height = 0;
            ox2_get_stream_profile_data(p, &stream, &format, &index, &uid, &fps, nullptr);
            ox2_get_video_stream_resolution(p, &width, &height, nullptr);
            if (stream == OX2_STREAM_DEPTH && width == wanted) return p;
        }
        return nullptr;
    }
    ox2_sensor_list* sensors = nullptr;
    ox2_sensor* depth = nullptr;
    ox2_stream_profile_list* profiles = nullptr;
};

}  // namespace ox2_test
