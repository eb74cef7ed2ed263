/*
 * Builds and takes apart the topic paths of a recording, turns enumeration values into the texts
 * stored there and back, and maps file times and frame stamps to bag times. The functions that
 * return a whole topic end in create_from, and the index and type getters split such a topic again
 * by element number, so a change on one side has to be matched on the other. Times on their way
 * into the bag go through split_seconds, which clamps them; the way back is plain arithmetic. No
 * state is kept here. Text that cannot be parsed surfaces as an exception, while try_parse returns
 * false.
 */
#include "media/ros/ros-file-format.h"

#include <cmath>
#include <stdexcept>

#include "enum-names.h"
#include "exceptions.h"

namespace liborvix {

using device_serializer::nanoseconds;
using device_serializer::sensor_identifier;
using device_serializer::stream_identifier;

namespace {
constexpr double bag_seconds_end = 4294967296.0;  // 2^32: the first second a bag time cannot hold
constexpr bag_time latest_bag_time{4294967295u, 999999999u};
}  // namespace

// For 1.9999999999 s, whole is 1 and the fraction rounds to 1000000000 ns; the carry then gives (2
// s, 0 ns), so nsec stays below one second.
bag_time split_seconds(double seconds) {
    if (!(seconds > 0)) return {0, 0};  // NaN too
    // Has to come before the casts below, because converting a double that does not fit into
    // uint32_t is undefined. Positive infinity ends here as well.
    if (seconds >= bag_seconds_end) return latest_bag_time;
    double whole = std::floor(seconds);
    double nanos = std::round((seconds - whole) * 1e9);  // halves away from zero
    if (nanos >= 1e9) {
        whole += std::floor(nanos / 1e9);
        nanos = std::fmod(nanos, 1e9);
    }
    if (whole >= bag_seconds_end) return latest_bag_time;  // rounded up past the last nanosecond
    return {static_cast<uint32_t>(whole), static_cast<uint32_t>(nanos)};
}

// File times 0 and 1 ns share the stored time (0 s, 1 ns), and to_file_time turns both into 0.
bag_time to_bag_time(nanoseconds t) {
    if (t.count() == 0) return {0, 1};
    return split_seconds(static_cast<double>(t.count()) / 1e9);
}

// Zero is not replaced here: (0 s, 0 ns) orders before the (0 s, 1 ns) that to_bag_time stores, so
// a seek to the start lies ahead of those messages.
bag_time to_seek_bag_time(nanoseconds t) { return split_seconds(static_cast<double>(t.count()) / 1e9); }

nanoseconds to_file_time(bag_time t) {
    if (t.sec == 0 && t.nsec == 1) return nanoseconds(0);
    // Widened before multiplying, since a 32-bit product would wrap from 5 s on. The largest bag
    // time gives about 4.29e18, which still fits a signed 64-bit count.
    return nanoseconds(static_cast<uint64_t>(t.sec) * 1000000000ull + t.nsec);
}

// 1234.5 ms becomes 1.2345 s and is stored as (1 s, 234500000 ns).
bag_time frame_stamp(double milliseconds) { return split_seconds(milliseconds / 1000.0); }

bool bag_holds_frame_stamp(double milliseconds) {
    const double seconds = milliseconds / 1000.0;
    // The upper bound is exclusive, as in split_seconds. NaN fails both comparisons and gives
    // false.
    return seconds >= 0 && seconds < bag_seconds_end;
}

double frame_stamp_to_ms(bag_time stamp) { return (stamp.nsec * 1e-9 + stamp.sec) * 1000.0; }

// Parts are joined without escaping, so a part that itself contains "/" counts as several elements
// when the topic is read. The stream topics use this by passing stream_full_prefix as one part. An
// empty list gives "/".
std::string ros_topic::create_from(const std::vector<std::string>& parts) {
    std::string topic = "/";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) topic += '/';
        topic += parts[i];
    }
    return topic;
}

// The getters split this text at its first underscore, so a stream type reads back only if its
// display name contains none.
std::string ros_topic::stream_prefix(ox2_stream type, uint32_t index) {
    return std::string(get_string(type)) + "_" + std::to_string(index);
}

// The leading "/" is cut off because the result goes back into create_from, which adds its own.
// With both, an extra empty element would shift each index the getters rely on by one.
std::string ros_topic::stream_full_prefix(const stream_identifier& id) {
    return create_from({"device_" + std::to_string(id.device_index), "sensor_" + std::to_string(id.sensor_index),
                        stream_prefix(id.stream_type, id.stream_index)})
        .substr(1);
}

std::string ros_topic::stream_to_ros_type(ox2_stream type) {
    switch (type) {
        case OX2_STREAM_DEPTH:
        case OX2_STREAM_COLOR:
        case OX2_STREAM_INFRARED:
        case OX2_STREAM_FISHEYE:
        case OX2_STREAM_CONFIDENCE:
            return "image";
        case OX2_STREAM_GYRO:
        case OX2_STREAM_ACCEL:
            return "imu";
        case OX2_STREAM_POSE:
            return "pose";
        default:
            // Reaches the callers of the frame and pose topic functions too, since they resolve
            // the type before building the path.
            throw io_exception("Unknown stream type when resolving ros type: " + std::to_string(static_cast<int>(type)));
    }
}

namespace {
// The text before the number must stay equal to the prefix that get_device_index strips; the same
// holds for sensor_element and get_sensor_index.
std::string device_element(uint32_t device_index) { return "device_" + std::to_string(device_index); }
std::string sensor_element(uint32_t sensor_index) { return "sensor_" + std::to_string(sensor_index); }
}  // namespace

std::string ros_topic::file_version_topic() { return create_from({"file_version"}); }

std::string ros_topic::device_info_topic(uint32_t device_index) {
    return create_from({device_element(device_index), "info"});
}

std::string ros_topic::sensor_info_topic(const sensor_identifier& id) {
    return create_from({device_element(id.device_index), sensor_element(id.sensor_index), "info"});
}

std::string ros_topic::property_topic(const sensor_identifier& id) {
    return create_from({device_element(id.device_index), sensor_element(id.sensor_index), "property"});
}

// The option's display name is a path element as it stands, so renaming an option changes where
// its value is stored and looked up.
std::string ros_topic::option_value_topic(const sensor_identifier& id, ox2_option option) {
    return create_from({device_element(id.device_index), sensor_element(id.sensor_index), "option", get_string(option), "value"});
}

std::string ros_topic::option_description_topic(const sensor_identifier& id, ox2_option option) {
    return create_from(
        {device_element(id.device_index), sensor_element(id.sensor_index), "option", get_string(option), "description"});
}

std::string ros_topic::notification_topic(const sensor_identifier& id, ox2_notification_category category) {
    return create_from(
        {device_element(id.device_index), sensor_element(id.sensor_index), "notification", get_string(category)});
}

std::string ros_topic::stream_info_topic(const stream_identifier& id) {
    return create_from({stream_full_prefix(id), "info"});
}

// One level below stream_info_topic, so the two share their first five elements.
std::string ros_topic::video_stream_info_topic(const stream_identifier& id) {
    return create_from({stream_full_prefix(id), "info", "camera_info"});
}

std::string ros_topic::imu_intrinsic_topic(const stream_identifier& id) {
    return create_from({stream_full_prefix(id), "imu_intrinsic"});
}

// The reference number is element 5, after the empty text, device, sensor, stream and "tf".
std::string ros_topic::stream_extrinsic_topic(const stream_identifier& id, uint32_t reference) {
    return create_from({stream_full_prefix(id), "tf", std::to_string(reference)});
}

std::string ros_topic::frame_data_topic(const stream_identifier& id) {
    return create_from({stream_full_prefix(id), stream_to_ros_type(id.stream_type), "data"});
}

std::string ros_topic::frame_metadata_topic(const stream_identifier& id) {
    return create_from({stream_full_prefix(id), stream_to_ros_type(id.stream_type), "metadata"});
}

// A pose is spread over three topics, for transform, accel and twist. The element before them
// comes from the id's own stream type, which is not checked to be a pose.
std::string ros_topic::pose_transform_topic(const stream_identifier& id) {
    return create_from({stream_full_prefix(id), stream_to_ros_type(id.stream_type), "transform", "data"});
}

std::string ros_topic::pose_accel_topic(const stream_identifier& id) {
    return create_from({stream_full_prefix(id), stream_to_ros_type(id.stream_type), "accel", "data"});
}

std::string ros_topic::pose_twist_topic(const stream_identifier& id) {
    return create_from({stream_full_prefix(id), stream_to_ros_type(id.stream_type), "twist", "data"});
}

// For "/device_0/sensor_1", n = 0 gives the empty text, 1 gives "device_0", 2 gives "sensor_1" and
// 3 throws. A trailing "/" adds one more, empty element.
std::string ros_topic::element(const std::string& topic, uint32_t n) {
    size_t begin = 0;
    for (uint32_t k = 0;; ++k) {
        const size_t slash = topic.find('/', begin);
        // Tested before the end check below, because the last element has no slash after it and
        // would otherwise be reported as out of range.
        if (k == n) return topic.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
        if (slash == std::string::npos) break;
        begin = slash + 1;
    }
    throw std::out_of_range("Requeted index \"" + std::to_string(n) + "\" is out of bound of topic: \"" + topic + "\"");
}

// Parsing in 64 bits lets "sensor_4294967295", the device_level_sensor value, through. Characters
// after the digits are ignored. Without digits std::stoll throws std::invalid_argument, and beyond
// 64 bits std::out_of_range.
uint32_t ros_topic::get_id(const std::string& prefix, const std::string& text) {
    if (text.compare(0, prefix.size(), prefix) != 0)
        throw std::runtime_error("Failed to get id after prefix \"" + prefix + "\"from string \"" + text + "\"");
    return static_cast<uint32_t>(std::stoll(text.substr(prefix.size())));
}

uint32_t ros_topic::get_device_index(const std::string& topic) { return get_id("device_", get<1>(topic)); }

// Needs a topic with a sensor element: for "/device_0/info" element 2 is "info", which lacks the
// prefix, so get_id throws.
uint32_t ros_topic::get_sensor_index(const std::string& topic) { return get_id("sensor_", get<2>(topic)); }

ox2_stream ros_topic::get_stream_type(const std::string& topic) {
    const std::string part = get<3>(topic);
    ox2_stream type;
    // Either sets type or throws, so the uninitialised variable is never returned. Without an
    // underscore the whole element is taken as the name.
    convert(part.substr(0, part.find('_')), type);
    return type;
}

uint32_t ros_topic::get_stream_index(const std::string& topic) {
    const std::string part = get<3>(topic);
    const size_t underscore = part.find('_');
    // The prefix is taken from the element itself, so it matches whatever the stream type; the
    // type is not validated here. Without an underscore the element must begin with the number.
    return get_id(underscore == std::string::npos ? std::string() : part.substr(0, underscore + 1), part);
}

sensor_identifier ros_topic::get_sensor_identifier(const std::string& topic) {
    return {get_device_index(topic), get_sensor_index(topic)};
}

stream_identifier ros_topic::get_stream_identifier(const std::string& topic) {
    // Braces evaluate left to right, so a malformed topic is reported for its leftmost bad
    // element.
    return {get_device_index(topic), get_sensor_index(topic), get_stream_type(topic), get_stream_index(topic)};
}

namespace {

// Tries the values 0 to count - 1; if two shared a display name, the lower one would win.
template <class E>
bool parse_display_name(const std::string& text, E count, E& out) {
    for (int i = 0; i < static_cast<int>(count); ++i) {
        const char* name = get_string(static_cast<E>(i));
        if (text.size() == std::char_traits<char>::length(name) && text == name) {
            out = static_cast<E>(i);
            return true;
        }
    }
    return false;
}

template <class E>
void convert_or_throw(const std::string& text, E& out, const char* type_name) {
    if (!try_parse(text, out))
        throw std::runtime_error("Failed to convert source: \"" + text + "\" to matching " + type_name);
}

struct encoding_name {
    ox2_format format;
    const char* text;
};
// Searched in both directions. Each format and each text occurs once, so a format written through
// this table reads back as itself. Y8 is "8UC1" while "mono8" means RAW8; swapping such pairs
// would change what existing recordings decode to.
constexpr encoding_name image_encodings[] = {
    {OX2_FORMAT_Z16, "mono16"}, {OX2_FORMAT_RGB8, "rgb8"}, {OX2_FORMAT_BGR8, "bgr8"},
    {OX2_FORMAT_RGBA8, "rgba8"}, {OX2_FORMAT_BGRA8, "bgra8"}, {OX2_FORMAT_Y8, "8UC1"},
    {OX2_FORMAT_Y16, "16UC1"}, {OX2_FORMAT_RAW8, "mono8"}, {OX2_FORMAT_UYVY, "yuv422"},
};

}  // namespace

bool try_parse(const std::string& text, ox2_stream& out) { return parse_display_name(text, OX2_STREAM_COUNT, out); }
bool try_parse(const std::string& text, ox2_camera_info& out) {
    return parse_display_name(text, OX2_CAMERA_INFO_COUNT, out);
}
bool try_parse(const std::string& text, ox2_timestamp_domain& out) {
    return parse_display_name(text, OX2_TIMESTAMP_DOMAIN_COUNT, out);
}
bool try_parse(const std::string& text, ox2_frame_metadata_value& out) {
    return parse_display_name(text, OX2_FRAME_METADATA_COUNT, out);
}
bool try_parse(const std::string& text, ox2_notification_category& out) {
    return parse_display_name(text, OX2_NOTIFICATION_CATEGORY_COUNT, out);
}
bool try_parse(const std::string& text, ox2_log_severity& out) {
    return parse_display_name(text, OX2_LOG_SEVERITY_COUNT, out);
}
bool try_parse(const std::string& text, ox2_option& out) { return parse_display_name(text, OX2_OPTION_COUNT, out); }

void convert(const std::string& text, ox2_stream& out) { convert_or_throw(text, out, "ox2_stream"); }
void convert(const std::string& text, ox2_camera_info& out) { convert_or_throw(text, out, "ox2_camera_info"); }
void convert(const std::string& text, ox2_timestamp_domain& out) {
    convert_or_throw(text, out, "ox2_timestamp_domain");
}
void convert(const std::string& text, ox2_frame_metadata_value& out) {
    convert_or_throw(text, out, "ox2_frame_metadata");
}
void convert(const std::string& text, ox2_notification_category& out) {
    convert_or_throw(text, out, "ox2_notification_category");
}
void convert(const std::string& text, ox2_log_severity& out) { convert_or_throw(text, out, "ox2_log_severity"); }
void convert(const std::string& text, ox2_option& out) { convert_or_throw(text, out, "ox2_optin"); }

void convert(const std::string& text, ox2_format& out) {
    for (const auto& encoding : image_encodings) {
        if (text == encoding.text) {
            out = encoding.format;
            return;
        }
    }
    if (!parse_display_name(text, OX2_FORMAT_COUNT, out))
        throw std::runtime_error("Failed to convert source: \"" + text + "\" to matching ox2_format");
}

// A format outside the table is written as its display name, which the parsing overload accepts in
// its second step.
std::string convert(ox2_format format) {
    for (const auto& encoding : image_encodings)
        if (encoding.format == format) return encoding.text;
    return get_string(format);
}

}  // namespace liborvix
