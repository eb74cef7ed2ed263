// The vocabulary of a recording file: topic names and their parts, the texts that stand for
// enumeration values, and the conversions between file times and the times stored in the bag.
// Plain strings only, so that any code may include it cheaply.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/serialization.h"
#include "liborvix2/h/ox2_types.h"

namespace liborvix {

// A time as the bag stores it.
struct bag_time {
    uint32_t sec;
    uint32_t nsec;
};
inline bool operator==(const bag_time& a, const bag_time& b) { return a.sec == b.sec && a.nsec == b.nsec; }

// Seconds and nanoseconds of x seconds: the nanoseconds rounded, halves away from zero, and carried.
// A time the bag cannot hold becomes the nearest one it can: NaN and negative times 0, times of
// 2^32 s and later the last nanosecond before 2^32 s.
bag_time split_seconds(double seconds);
// The stored time of a file time: 0 becomes the bag's smallest time (0 s, 1 ns).
bag_time to_bag_time(device_serializer::nanoseconds t);
// The bag time a seek starts from: 0 stays (0 s, 0 ns).
bag_time to_seek_bag_time(device_serializer::nanoseconds t);
// The file time of a stored time: the smallest time gives 0.
device_serializer::nanoseconds to_file_time(bag_time t);
// A frame stamp (milliseconds) as a header stamp, and back.
bag_time frame_stamp(double milliseconds);
// Whether a frame stamp lies in what a bag time holds, 0 to 2^32 s: the others are stored as the
// nearest that does.
bool bag_holds_frame_stamp(double milliseconds);
double frame_stamp_to_ms(bag_time stamp);

class ros_topic {
public:
    static constexpr uint32_t device_level_sensor = 0xFFFFFFFF;

    static std::string create_from(const std::vector<std::string>& parts);
    static std::string stream_prefix(ox2_stream type, uint32_t index);
    static std::string stream_full_prefix(const device_serializer::stream_identifier& id);
    // "image", "imu" or "pose"; io_exception for a stream without one.
    static std::string stream_to_ros_type(ox2_stream type);

    static std::string file_version_topic();
    static std::string device_info_topic(uint32_t device_index);
    static std::string sensor_info_topic(const device_serializer::sensor_identifier& id);
    static std::string property_topic(const device_serializer::sensor_identifier& id);
    static std::string option_value_topic(const device_serializer::sensor_identifier& id, ox2_option option);
    static std::string option_description_topic(const device_serializer::sensor_identifier& id, ox2_option option);
    static std::string notification_topic(const device_serializer::sensor_identifier& id,
                                          ox2_notification_category category);
    static std::string stream_info_topic(const device_serializer::stream_identifier& id);
    static std::string video_stream_info_topic(const device_serializer::stream_identifier& id);
    static std::string imu_intrinsic_topic(const device_serializer::stream_identifier& id);
    static std::string stream_extrinsic_topic(const device_serializer::stream_identifier& id, uint32_t reference);
    static std::string frame_data_topic(const device_serializer::stream_identifier& id);
    static std::string frame_metadata_topic(const device_serializer::stream_identifier& id);
    static std::string pose_transform_topic(const device_serializer::stream_identifier& id);
    static std::string pose_accel_topic(const device_serializer::stream_identifier& id);
    static std::string pose_twist_topic(const device_serializer::stream_identifier& id);

    // Element N of a topic, element 0 being the empty text before the leading "/";
    // std::out_of_range when the topic has fewer elements.
    static std::string element(const std::string& topic, uint32_t n);
    template <uint32_t N>
    static std::string get(const std::string& topic) {
        return element(topic, N);
    }

    // The number after `prefix` at the start of `text`, cut to 32 bits.
    static uint32_t get_id(const std::string& prefix, const std::string& text);
    static uint32_t get_device_index(const std::string& topic);
    static uint32_t get_sensor_index(const std::string& topic);
    static ox2_stream get_stream_type(const std::string& topic);
    static uint32_t get_stream_index(const std::string& topic);
    static device_serializer::sensor_identifier get_sensor_identifier(const std::string& topic);
    static device_serializer::stream_identifier get_stream_identifier(const std::string& topic);
};

// Exact, case-sensitive comparison with the display names, from value 0 upward; `out` is left
// unchanged when nothing matches.
bool try_parse(const std::string& text, ox2_stream& out);
bool try_parse(const std::string& text, ox2_camera_info& out);
bool try_parse(const std::string& text, ox2_timestamp_domain& out);
bool try_parse(const std::string& text, ox2_frame_metadata_value& out);
bool try_parse(const std::string& text, ox2_notification_category& out);
bool try_parse(const std::string& text, ox2_log_severity& out);
bool try_parse(const std::string& text, ox2_option& out);

// As try_parse, but no match is a std::runtime_error "Failed to convert source: ...".
void convert(const std::string& text, ox2_stream& out);
void convert(const std::string& text, ox2_camera_info& out);
void convert(const std::string& text, ox2_timestamp_domain& out);
void convert(const std::string& text, ox2_frame_metadata_value& out);
void convert(const std::string& text, ox2_notification_category& out);
void convert(const std::string& text, ox2_log_severity& out);
void convert(const std::string& text, ox2_option& out);
// The image encodings first, then the format names.
void convert(const std::string& text, ox2_format& out);
// The encoding text a format is written as.
std::string convert(ox2_format format);

}  // namespace liborvix
