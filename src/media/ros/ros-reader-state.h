// The reader's bag and views, and the helpers that turn bag messages into descriptions, frames,
// options and notifications. Heavy: included only by the reader's own translation units.
#pragma once
#include <sys/stat.h>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <rosbag/bag.h>
#include <rosbag/view.h>

#include "exceptions.h"
#include "log.h"
#include "media/ros/bag-lifetime.h"
#include "media/ros/recorded-profile-times.h"
#include "media/ros/ros-file-format.h"
#include "media/ros/ros-messages.h"
#include "media/ros/ros-reader.h"
#include "metadata-parser.h"
#include "source.h"
#include "stream-descriptor.h"

namespace liborvix {

class info_container;
class options_container;
class stream_profile_interface;
struct frame_additional_data;

// The bytes of a message as they stand in the bag, taken without decoding: "*" matches every type.
struct raw_body {
    uint8_t* data = nullptr;
    uint32_t size = 0;
};

}  // namespace liborvix

namespace ros {
namespace message_traits {
template <>
struct MD5Sum<liborvix::raw_body> {
    static const char* value() { return "*"; }
};
template <>
struct DataType<liborvix::raw_body> {
    static const char* value() { return "*"; }
};
}  // namespace message_traits
namespace serialization {
template <>
struct Serializer<liborvix::raw_body> {
    template <typename Stream>
    static void read(Stream& stream, liborvix::raw_body& body) {
        body.data = stream.getData();
        body.size = stream.getLength();
    }
};
}  // namespace serialization
}  // namespace ros

namespace liborvix {

const ros::Time first_sample_time(0, 2);  // just after the static description at (0 s, 1 ns)

ros::Time to_ros_time(bag_time t);
bag_time from_ros_time(const ros::Time& t);
device_serializer::nanoseconds file_time_of(const rosbag::MessageInstance& m);

// The message as T, its body first walked against T's layout.
template <class T>
std::shared_ptr<T> instantiate_msg(const rosbag::MessageInstance& m) {
    const char* type = ros::message_traits::DataType<T>::value();  // as the file names it
    if (!m.isType<T>())
        throw io_exception(std::string("Invalid file format, expected ") + type + " message but got: " + m.getDataType() +
                           "(Topic: " + m.getTopic() + ")");
    auto raw = m.instantiate<raw_body>();
    if (!raw || !body_fits(layout_of<T>::value, raw->data, raw->size))
        throw io_exception(std::string("Invalid file format, the body of a ") + type +
                           " message does not hold its fields (Topic: " + m.getTopic() + ")");
    auto msg = std::make_shared<T>();
    ros::serialization::IStream stream(raw->data, raw->size);
    ros::serialization::deserialize(stream, *msg);
    return msg;
}

template <class T>
bool is_type(const rosbag::MessageInstance& m) {
    return m.getMD5Sum() == ros::message_traits::MD5Sum<T>::value();
}

// True with the value; a failed conversion is logged at error level and gives false.
template <class T>
bool safe_convert(const std::string& text, T& out) {
    try {
        convert(text, out);
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR(e.what());
        return false;
    }
}
template <>
bool safe_convert<double>(const std::string& text, double& out);
template <>
bool safe_convert<long long>(const std::string& text, long long& out);

struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const file_identity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec;
    }
};

struct ros_reader::bag_state {
    bag_ptr bag_owner = make_bag();
    rosbag::Bag& bag = *bag_owner;
    uint32_t version = 0;
    std::unique_ptr<rosbag::View> samples_view;
    rosbag::View::iterator cursor;
    std::vector<std::string> enabled_topics;
    std::set<std::string> topics;  // of every connection in the bag, as it was opened
    std::shared_ptr<md_parser_map> metadata_parsers;
    std::shared_ptr<frame_source> source;
    file_identity checked_file;  // the file as it was when its structure was last checked
    // Where reading stands: the time of the last message read, or where reading began; and the
    // messages already delivered at that time, per topic, which a view rebuilt there skips.
    ros::Time last_read_time;
    std::map<std::string, uint32_t> read_at_last_time;
    ros::Time skip_time;
    std::map<std::string, uint32_t> to_skip;
    recorded_profile_times profile_times;  // of the description last read in full

    bool legacy() const { return version == 1; }

    // Control.
    static uint32_t read_file_version(const rosbag::Bag& bag);
    static device_serializer::nanoseconds get_file_duration(const rosbag::Bag& bag, uint32_t version);
    static device_serializer::nanoseconds get_last_record_time(const rosbag::Bag& bag);
    static std::vector<std::string> get_topics(rosbag::View* view);
    void replace_view(std::unique_ptr<rosbag::View> view, bool skip_read);
    // Reading begins at `t` (a new view, a seek): nothing read there yet.
    void begin_reading_at(const ros::Time& t);
    // The time of the stream's last frame at or before `position` (the frame in force there);
    // `position` when it has none.
    ros::Time frame_in_force_since(const device_serializer::stream_identifier& id, const ros::Time& position) const;

    // The description.
    device_serializer::device_snapshot read_device_description(const device_serializer::device_snapshot& initial,
                                                               device_serializer::nanoseconds t, bool reset);
    std::shared_ptr<info_container> read_info_snapshot(const std::string& topic);
    std::set<uint32_t> read_sensor_indices(uint32_t device_index);
    std::vector<std::shared_ptr<stream_profile_interface>> read_stream_info(uint32_t device_index, uint32_t sensor_index);
    bool try_read_stream_extrinsic(const device_serializer::stream_identifier& id, uint32_t& reference,
                                   ox2_extrinsics& extrinsics);
    void update_sensor_options(uint32_t sensor_index, device_serializer::nanoseconds t,
                               device_serializer::snapshot_collection& collection);
    std::shared_ptr<options_container> read_sensor_options(const device_serializer::sensor_identifier& id,
                                                           device_serializer::nanoseconds t);
    std::pair<ox2_option, std::shared_ptr<option>> create_option(const rosbag::MessageInstance& m);
    std::string read_option_description(const std::string& topic);

    // Frames and notifications.
    std::shared_ptr<device_serializer::serialized_data> create_frame(const rosbag::MessageInstance& m);
    frame_holder create_image_from_message(const rosbag::MessageInstance& m,
                                           const device_serializer::stream_identifier& id);
    frame_holder create_motion_sample(const rosbag::MessageInstance& m, const device_serializer::stream_identifier& id);
    frame_holder create_pose_sample(const rosbag::MessageInstance& m, const device_serializer::stream_identifier& id);
    std::map<std::string, std::string> get_frame_metadata(const std::string& topic, const rosbag::MessageInstance& m,
                                                          frame_additional_data& data);
    notification create_notification(const rosbag::MessageInstance& m);
    device_serializer::stream_identifier stream_of_frame_topic(const std::string& topic) const;

    // Version-1 files.
    std::set<uint32_t> read_legacy_sensor_indices();
    std::shared_ptr<info_container> read_legacy_info_snapshot(uint32_t sensor_index);
    std::vector<std::shared_ptr<stream_profile_interface>> read_legacy_stream_info(uint32_t sensor_index);
    bool try_read_legacy_stream_extrinsic(const device_serializer::stream_identifier& id, uint32_t& reference,
                                          ox2_extrinsics& extrinsics);
    void get_legacy_frame_metadata(const device_serializer::stream_identifier& id, const rosbag::MessageInstance& m,
                                   frame_additional_data& data);
};

// Profiles as the reader rebuilds them.
std::shared_ptr<stream_profile_interface> create_video_stream_profile(uint32_t fps, ox2_format format,
                                                                      const sensor_msgs::CameraInfo& info,
                                                                      const stream_descriptor& stream);
std::shared_ptr<stream_profile_interface> create_motion_stream(ox2_stream stream, uint32_t index, uint32_t fps,
                                                               ox2_format format,
                                                               const ox2_motion_device_intrinsic& intrinsics);
std::shared_ptr<stream_profile_interface> create_pose_stream(uint32_t index, uint32_t fps);

}  // namespace liborvix
