// Reading files of the first layout (file version 1).
#include <cstring>
#include <iostream>
#include <regex>

#include "frame-additional-data.h"
#include "info-container.h"
#include "media/ros/legacy-file-format.h"
#include "media/ros/ros-reader-state.h"
#include "media/ros/topic-queries.h"

namespace liborvix {

using device_serializer::stream_identifier;

namespace {
// Bounds the loop that creates the indices, since the count is a number taken from the file. A
// count of 256 is accepted and 257 throws.
constexpr long long max_legacy_sensor_count = 256;
}

// A legacy file states how many sensors it has, so the indices are generated and not collected
// from topics: a count of 3 gives 0, 1 and 2. A topic without any message throws, but messages
// without a sensor_count entry give an empty set, as does a count of zero or less.
std::set<uint32_t> ros_reader::bag_state::read_legacy_sensor_indices() {
    rosbag::View view(bag, rosbag::TopicQuery(legacy_file_format::device_info_topic));
    if (view.size() == 0) throw io_exception("Missing sensor count message for legacy file");
    std::set<uint32_t> indices;
    for (const auto& m : view) {
        auto entry = instantiate_msg<orvix_legacy_msgs::vendor_data>(m);
        if (entry->name != "sensor_count") continue;
        // std::stoll throws on text that is not a number, and the exception leaves this function.
        const long long count = std::stoll(entry->value);
        if (count > max_legacy_sensor_count)
            throw io_exception("Invalid sensor count in legacy file: " + std::to_string(count));
        for (long long i = 0; i < count; ++i) indices.insert(static_cast<uint32_t>(i));
    }
    return indices;
}

// Gives the sensor a name made from its index before reading, so it has one even if the file holds
// no information about it.
std::shared_ptr<info_container> ros_reader::bag_state::read_legacy_info_snapshot(uint32_t sensor_index) {
    auto info = std::make_shared<info_container>();
    info->register_info(OX2_CAMERA_INFO_NAME, "Sensor " + std::to_string(sensor_index));
    rosbag::View view(bag, rosbag::TopicQuery("/info/" + std::to_string(sensor_index)));
    for (const auto& m : view) {
        auto entry = instantiate_msg<orvix_legacy_msgs::vendor_data>(m);
        try {
            ox2_camera_info id;
            // A name that has no counterpart is passed over without a message. The handler below
            // is for conversions that throw, and it costs only that entry.
            if (legacy_file_format::info_from_string(entry->name, id)) info->register_info(id, entry->value);
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
        }
    }
    return info;
}

// One record describes a stream completely here, so nothing has to be paired by position as in
// read_stream_info. Repeated profiles are not filtered out either: every record adds its own.
std::vector<std::shared_ptr<stream_profile_interface>> ros_reader::bag_state::read_legacy_stream_info(
    uint32_t sensor_index) {
    std::vector<std::shared_ptr<stream_profile_interface>> profiles;
    // Anchored: the information of sensor 1 is not that of sensors 10 to 19.
    rosbag::View view(bag, RegexTopicQuery("^/camera/(ox_stream_info|ox_motion_stream_info)/" +
                                           std::to_string(sensor_index) + "$"));
    for (const auto& m : view) {
        if (is_type<orvix_legacy_msgs::motion_stream_info>(m)) {
            auto info = instantiate_msg<orvix_legacy_msgs::motion_stream_info>(m);
            const stream_descriptor stream = legacy_file_format::parse_stream_type(info->motion_type);
            profiles.push_back(create_motion_stream(stream.type, static_cast<uint32_t>(stream.index), info->fps,
                                                    OX2_FORMAT_MOTION_XYZ32F, ox2_motion_device_intrinsic{}));
            // Has to follow the push_back, since it refers to the profile just added through
            // profiles.back(). The device index is fixed at 0.
            profile_times.add({0, sensor_index, stream.type, static_cast<uint32_t>(stream.index)}, m.getTime(),
                              *profiles.back());
        } else if (is_type<orvix_legacy_msgs::stream_info>(m)) {
            auto info = instantiate_msg<orvix_legacy_msgs::stream_info>(m);
            ox2_format format;
            convert(info->encoding, format);
            const stream_descriptor stream = legacy_file_format::parse_stream_type(info->stream_type);
            profiles.push_back(create_video_stream_profile(info->fps, format, info->camera_info, stream));
            profile_times.add({0, sensor_index, stream.type, static_cast<uint32_t>(stream.index)}, m.getTime(),
                              *profiles.back());
        } else {
            throw io_exception("Invalid file format, expected orvix_legacy_msgs/motion_stream_info or "
                               "orvix_legacy_msgs/stream_info message but got: " +
                               m.getDataType() + "(Topic: " + m.getTopic() + ")");
        }
    }
    // No info record above produces a pose stream, so these are recognised by their topic names.
    // The digits after ox_6DoF are the stream index: /camera/ox_6DoF1/0 gives 1.
    rosbag::View everything(bag);
    static const std::regex pose_topic("^/camera/ox_6DoF(\\d+)/\\d+$");
    for (const auto& topic : get_topics(&everything)) {
        std::smatch match;
        // The length is tested first, so the regular expression is not run on a topic longer than
        // the limit.
        if (topic.size() > max_matched_topic_size || !std::regex_search(topic, match, pose_topic)) continue;
        profiles.push_back(create_pose_stream(static_cast<uint32_t>(std::stoul(match[1].str())), 0));
    }
    return profiles;
}

// The transform stands in the same records that describe the streams, so they are read once more
// and searched for this stream. The first match wins. On false, the outputs are unchanged.
bool ros_reader::bag_state::try_read_legacy_stream_extrinsic(const stream_identifier& id, uint32_t& reference,
                                                             ox2_extrinsics& extrinsics) {
    std::string topic;
    if (id.stream_type == OX2_STREAM_GYRO || id.stream_type == OX2_STREAM_ACCEL)
        topic = "/camera/ox_motion_stream_info/";
    else if ((id.stream_type >= OX2_STREAM_DEPTH && id.stream_type <= OX2_STREAM_FISHEYE) ||
             id.stream_type == OX2_STREAM_POSE)
        topic = "/camera/ox_stream_info/";
    else
        return false;
    rosbag::View view(bag, rosbag::TopicQuery(topic + std::to_string(id.sensor_index)));
    // Shared by both record types, which differ in the field that names the stream. It writes the
    // outputs only after type and index both match, so passing over a record leaves no trace.
    auto take = [&](const std::string& word, const boost::array<float, 9>& rotation,
                    const boost::array<float, 3>& translation, uint64_t reference_id) {
        const stream_descriptor stream = legacy_file_format::parse_stream_type(word);
        if (stream.type != id.stream_type || static_cast<uint32_t>(stream.index) != id.stream_index) return false;
        std::copy(rotation.begin(), rotation.end(), extrinsics.rotation);
        std::copy(translation.begin(), translation.end(), extrinsics.translation);
        reference = static_cast<uint32_t>(reference_id);
        return true;
    };
    for (const auto& m : view) {
        if (is_type<orvix_legacy_msgs::motion_stream_info>(m)) {
            auto info = instantiate_msg<orvix_legacy_msgs::motion_stream_info>(m);
            if (take(info->motion_type, info->rotation, info->translation, info->reference_point_id)) return true;
        } else if (is_type<orvix_legacy_msgs::stream_info>(m)) {
            auto info = instantiate_msg<orvix_legacy_msgs::stream_info>(m);
            if (take(info->stream_type, info->rotation, info->translation, info->reference_point_id)) return true;
        } else {
            throw io_exception(
                "Expected either \"orvix_legacy_msgs::motion_stream_info\" or \"orvix_legacy_msgs::stream_info\", but got " +
                m.getDataType());
        }
    }
    return false;
}

// Takes two things from the frame information with the message's bag time: the system time and the
// timestamp domain. With several such records, the last one that can be read decides.
void ros_reader::bag_state::get_legacy_frame_metadata(const stream_identifier& id, const rosbag::MessageInstance& m,
                                                      frame_additional_data& data) {
    rosbag::View view(bag, legacy_file_format::FrameInfoExt(id), m.getTime(), m.getTime());
    for (const auto& record : view) {
        auto info = instantiate_msg<orvix_legacy_msgs::frame_info>(record);
        for (const auto& entry : info->frame_metadata) {
            if (entry.type != legacy_file_format::system_time_metadata) continue;
            // The copy below always reads eight bytes, so a shorter entry must be skipped. Of a
            // longer one only the first eight count.
            if (entry.data.size() < sizeof(int64_t)) {
                LOG_WARNING("Skipping a system time of " << entry.data.size() << " bytes on topic \""
                                                         << record.getTopic() << "\"");
                continue;
            }
            int64_t system_time;
            // The bytes have no guaranteed alignment, so they are copied and not read through a
            // cast pointer. They are taken in the machine's own byte order.
            std::memcpy(&system_time, entry.data.data(), sizeof(system_time));
            data.system_time = static_cast<double>(system_time);
        }
        // A domain that cannot be converted is logged and leaves the field as it was, so the frame
        // keeps its system time and is still delivered.
        try {
            data.timestamp_domain = legacy_file_format::convert(info->time_stamp_domain);
        } catch (const std::exception& e) {
            LOG_WARNING("Failed to get timestamp_domain. Error: " << e.what());
        }
    }
}

}  // namespace liborvix
