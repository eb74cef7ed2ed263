// A stereo device's depth sensor (sensor 0) through the exported functions: the handles, its
// options, and its depth profile of a given width.
#pragma once
#include "liborvix2/ox2.h"
#include "support/stream_profile_lookup.h"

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
        return find_profile_where(profiles, [&](const profile_facts& f) {
            return f.stream == OX2_STREAM_DEPTH && f.width == wanted;
        });
    }
    ox2_sensor_list* sensors = nullptr;
    ox2_sensor* depth = nullptr;
    ox2_stream_profile_list* profiles = nullptr;
};

}  // namespace ox2_test
