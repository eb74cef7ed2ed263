// Stream requests and presets turned into the concrete stream profiles of one device, sensor by
// sensor. Plain logic over the sensor and profile interfaces: no threads, no locks, no I/O.
#pragma once
#include <map>
#include <memory>
#include <vector>

#include "core/streaming.h"

struct ox2_frame_callback;

namespace liborvix {
namespace util {

// Which ordering picks a profile for a stream asked for by preset only.
enum class config_preset { best_quality = 0, largest_image = 1, highest_framerate = 2 };

class config {
public:
    // Stream kind, then stream index (-1: any index); ordered lexicographically.
    struct index_type {
        int stream;
        int index;
        bool operator<(const index_type& other) const {
            return stream != other.stream ? stream < other.stream : index < other.index;
        }
    };

    // 0 in kind, width, height, format or frame rate and -1 in the index mean any value.
    struct request_type {
        ox2_stream stream = OX2_STREAM_ANY;
        int stream_index = -1;
        uint32_t width = 0;
        uint32_t height = 0;
        ox2_format format = OX2_FORMAT_ANY;
        uint32_t fps = 0;

        bool complete() const {
            return stream != OX2_STREAM_ANY && stream_index != -1 && width != 0 && height != 0 &&
                   format != OX2_FORMAT_ANY && fps != 0;
        }
    };

    // The chosen sensors of a device and their profiles; the sensors belong to the device, which
    // whoever keeps this keeps alive.
    class multistream {
    public:
        multistream() = default;
        multistream(std::map<int, sensor_interface*> sensors, std::map<int, stream_profiles> profiles)
            : sensors_(std::move(sensors)), profiles_(std::move(profiles)) {}

        // In ascending sensor index.
        void open();
        void start(const std::shared_ptr<ox2_frame_callback>& callback);
        const std::map<int, sensor_interface*>& sensors() const { return sensors_; }
        const std::map<int, stream_profiles>& profiles() const { return profiles_; }

    private:
        std::map<int, sensor_interface*> sensors_;
        std::map<int, stream_profiles> profiles_;
    };

    void enable_stream(ox2_stream stream, int index, uint32_t width, uint32_t height, ox2_format format, uint32_t fps);
    void enable_stream(ox2_stream stream, int index, config_preset preset);
    // Every stream kind from DEPTH to CONFIDENCE by `preset`, without requiring any of them.
    void enable_all(config_preset preset);

    multistream resolve(device_interface& device) const;
    std::multimap<int, std::shared_ptr<stream_profile_interface>> map_streams(device_interface& device) const;

    static void auto_complete(std::vector<request_type>& requests, sensor_interface& sensor);
    static bool match(const stream_profile_interface& profile, const request_type& request);
    static bool contradicts(const stream_profile_interface& profile, const std::vector<request_type>& requests);

    // Strict weak orderings (less-than): the profile an ordering favours compares greatest. A
    // profile that is not a video profile ranks below every video profile; two of them compare
    // by frame rate.
    static bool sort_best_quality(std::shared_ptr<stream_profile_interface> a,
                                  std::shared_ptr<stream_profile_interface> b);
    static bool sort_largest_image(std::shared_ptr<stream_profile_interface> a,
                                   std::shared_ptr<stream_profile_interface> b);
    static bool sort_highest_framerate(std::shared_ptr<stream_profile_interface> a,
                                       std::shared_ptr<stream_profile_interface> b);

    // The profile of `profiles` fitting `key` that `preset` favours (the first of equals in the
    // sensor's order), as a complete request; the empty request when none fits.
    static request_type pick_by_preset(const index_type& key, config_preset preset, const stream_profiles& profiles);

private:
    std::map<index_type, request_type> requests_;
    std::map<index_type, config_preset> presets_;
    bool require_all_ = true;
};

}  // namespace util
}  // namespace liborvix
