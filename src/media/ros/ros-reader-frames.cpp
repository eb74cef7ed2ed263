// Frames, motion and pose samples and notifications read back from their messages.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame.h"
#include "image.h"
#include "media/ros/legacy-file-format.h"
#include "media/ros/md-constant-parser.h"
#include "media/ros/ros-reader-state.h"
#include "stream.h"

namespace liborvix {

using device_serializer::nanoseconds;
using device_serializer::serialized_data;
using device_serializer::stream_identifier;

namespace {
std::ostream& operator<<(std::ostream& out, const stream_identifier& id) {
    return out << id.device_index << "/" << id.sensor_index << "/" << id.stream_type << "/" << id.stream_index;
}
}  // namespace

// The two layouts name their topics differently. The choice is made here, so that create_frame can
// work with one kind of identifier for both.
stream_identifier ros_reader::bag_state::stream_of_frame_topic(const std::string& topic) const {
    return legacy() ? legacy_file_format::get_stream_identifier(topic) : ros_topic::get_stream_identifier(topic);
}

// The message's data type, not its topic, selects the function that builds the frame. An empty
// holder from it, after an unusable image or a failed allocation, becomes an invalid-frame record
// with the same time and stream, so the message still yields a result. An unknown type throws.
std::shared_ptr<serialized_data> ros_reader::bag_state::create_frame(const rosbag::MessageInstance& m) {
    const std::string& topic = m.getTopic();
    const nanoseconds time = file_time_of(m);
    const stream_identifier id = stream_of_frame_topic(topic);
    frame_holder frame;
    if (is_type<sensor_msgs::Image>(m)) {
        // create_image_from_message, like the motion and pose functions, returns an empty holder
        // when the source has no frame to give.
        frame = create_image_from_message(m, id);
    } else if (is_type<sensor_msgs::Imu>(m)) {
        frame = create_motion_sample(m, id);
    } else if (is_type<orvix_legacy_msgs::pose>(m) || is_type<geometry_msgs::Transform>(m)) {
        frame = create_pose_sample(m, id);
    } else {
        const std::string text = "Unknown frame type: " + m.getDataType() + "(Topic: " + topic + ")";
        LOG_ERROR(text);
        throw invalid_value_exception(text);
    }
    if (!frame) return std::make_shared<device_serializer::serialized_invalid_frame>(time, id);
    return std::make_shared<device_serializer::serialized_frame>(time, id, std::move(frame));
}

namespace {

// Used for images and motion samples, whose messages have a header. Pose samples have none and get
// their timestamp from the legacy message or from the metadata.
frame_additional_data stamped_data(const std_msgs::Header& header) {
    frame_additional_data data;
    data.timestamp = frame_stamp_to_ms({header.stamp.sec, header.stamp.nsec});
    data.frame_number = header.seq;
    return data;
}

// Why an image cannot be a frame, or null when it can.
const char* image_fault(const image_of_frame& image, ox2_format format) {
    // Must come first and must be checked before bits_per_pixel is called, because that function
    // divides by the width.
    if (image.width == 0 || image.height == 0) return "has no pixels";
    // Compares in bits, since a pixel need not fill whole bytes. At 640 pixels of 16 bits a row
    // needs 10240 bits, so a step of 1280 bytes passes and 1279 does not. The 64-bit operands keep
    // the products from wrapping.
    if (static_cast<uint64_t>(image.step) * 8 < static_cast<uint64_t>(image.width) * get_image_bpp(format))
        return "has rows shorter than its width";
    // A step of 1280 and 480 rows need 614400 bytes. A buffer larger than that is accepted, and
    // the whole of it is copied into the frame later.
    if (image.size < static_cast<uint64_t>(image.step) * image.height) return "holds fewer bytes than its rows";
    return nullptr;
}

// The format's, where its pixels are whole bytes: the step may carry padding at the end of each
// row. Otherwise the whole bytes a row's pixels take.
int bits_per_pixel(const image_of_frame& image, ox2_format format) {
    const int bytes = whole_bytes_per_pixel(format);
    // For 100 pixels of one byte in rows padded to 256 bytes the format gives 8 bits, where
    // dividing step by width would give 16. The division is used only when the format reports no
    // whole byte count.
    return 8 * (bytes ? bytes : static_cast<int>(image.step / image.width));
}

}  // namespace

// Checks the image before allocating, so a faulty one takes no frame from the source. Both
// failures return an empty holder, which create_frame turns into an invalid-frame record.
frame_holder ros_reader::bag_state::create_image_from_message(const rosbag::MessageInstance& m,
                                                              const stream_identifier& id) {
    LOG_DEBUG("Trying to create an image frame from message");
    auto image = instantiate_msg<image_of_frame>(m);
    ox2_format format;
    convert(image->encoding, format);
    if (const char* fault = image_fault(*image, format)) {
        LOG_WARNING("Image on topic \"" << m.getTopic() << "\" " << fault << ": no frame made of it");
        return frame_holder();
    }
    const ox2_extension kind = id.stream_type == OX2_STREAM_DEPTH ? OX2_EXTENSION_DEPTH_FRAME : OX2_EXTENSION_VIDEO_FRAME;
    // Reserves exactly the message's byte count, which the copy below relies on: it writes
    // image->size bytes into this buffer.
    frame_holder frame(source->alloc_frame(kind, image->size, stamped_data(image->header), true));
    if (!frame) {
        LOG_WARNING("Failed to allocate new frame");
        return frame;
    }
    // The cast relies on the kind chosen above, which is a depth or a video frame and nothing
    // else.
    auto& video = static_cast<video_frame&>(*frame.frame);
    // The pixels stand in the bag's buffer until the bag reads again: copied before the metadata is.
    std::memcpy(video.data.data(), image->data, image->size);
    video.assign(static_cast<int>(image->width), static_cast<int>(image->height), static_cast<int>(image->step),
                 bits_per_pixel(*image, format));
    // This profile names the stream and its format only. The image's size is stored in the frame
    // by the assign call above, and the rate is left unset.
    auto profile = std::make_shared<video_stream_profile>(platform::stream_profile{});
    profile->set_format(format);
    profile->set_stream_index(static_cast<int>(id.stream_index));
    profile->set_stream_type(id.stream_type);
    video.set_stream(profile);
    // Reading metadata makes the bag read again, which may invalidate the buffer that image->data
    // points to, so it has to stay after the copy. The values go straight into the frame, as it
    // already exists.
    if (legacy())
        get_legacy_frame_metadata(id, m, video.additional_data);
    else
        get_frame_metadata(ros_topic::frame_metadata_topic(id), m, video.additional_data);
    LOG_DEBUG("Created image frame: " << id << " " << image->width << "x" << image->height << " " << format);
    return frame;
}

// Unlike the image path, the metadata is read before allocation, because the message is
// instantiated on its own and the completed data is then passed to alloc_frame.
frame_holder ros_reader::bag_state::create_motion_sample(const rosbag::MessageInstance& m, const stream_identifier& id) {
    LOG_DEBUG("Trying to create a motion frame from message");
    auto imu = instantiate_msg<sensor_msgs::Imu>(m);
    frame_additional_data data = stamped_data(imu->header);
    if (legacy())
        get_legacy_frame_metadata(id, m, data);
    else
        get_frame_metadata(ros_topic::frame_metadata_topic(id), m, data);
    frame_holder frame(source->alloc_frame(OX2_EXTENSION_MOTION_FRAME, 3 * sizeof(float), data, true));
    if (!frame) {
        LOG_WARNING("Failed to allocate new frame");
        return frame;
    }
    // An Imu message has fields for both angular velocity and linear acceleration, and the
    // stream's type decides which of them is the sample. The pointer refers into imu, which stays
    // alive until the function returns.
    const geometry_msgs::Vector3* sample = nullptr;
    if (id.stream_type == OX2_STREAM_GYRO)
        sample = &imu->angular_velocity;
    else if (id.stream_type == OX2_STREAM_ACCEL)
        sample = &imu->linear_acceleration;
    else
        throw io_exception("Unsupported stream type " + std::to_string(static_cast<int>(id.stream_type)));
    // The message holds doubles, while the frame format is three packed floats. The array has the
    // same size as the buffer requested from alloc_frame, so the copy fills it exactly.
    const float xyz[3] = {static_cast<float>(sample->x), static_cast<float>(sample->y), static_cast<float>(sample->z)};
    auto& motion = static_cast<liborvix::frame&>(*frame.frame);
    std::memcpy(motion.data.data(), xyz, sizeof(xyz));
    auto profile = std::make_shared<motion_stream_profile>(platform::stream_profile{});
    profile->set_format(OX2_FORMAT_MOTION_XYZ32F);
    profile->set_stream_index(static_cast<int>(id.stream_index));
    profile->set_stream_type(id.stream_type);
    motion.set_stream(profile);
    LOG_DEBUG("Created motion frame: " << id);
    return frame;
}

namespace {

ox2_vector to_vector(double x, double y, double z) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}
ox2_vector to_vector(const geometry_msgs::Vector3& v) { return to_vector(v.x, v.y, v.z); }

// The first message of a topic at exactly a bag time, as T; empty when there is none.
template <class T>
std::shared_ptr<T> message_at(const rosbag::Bag& bag, const std::string& topic, const ros::Time& time) {
    // The same time serves as start and end, and both are inclusive, so only messages stamped at
    // that very instant match. One that is a nanosecond off is not found.
    rosbag::View view(bag, rosbag::TopicQuery(topic), time, time);
    if (view.size() == 0) return nullptr;
    return instantiate_msg<T>(*view.begin());
}

}  // namespace

// In a legacy file a single message holds the whole pose. Otherwise the transform gives position
// and rotation, two more topics give acceleration and velocity, and the metadata gives the
// confidences and the timestamp. The parts belong together through their equal bag time.
frame_holder ros_reader::bag_state::create_pose_sample(const rosbag::MessageInstance& m, const stream_identifier& id) {
    LOG_DEBUG("Trying to create a pose frame from message");
    // Starting from zeros matters: a part that is absent from the file is simply not assigned
    // below and keeps this value.
    ox2_pose pose{};
    frame_additional_data data;
    if (legacy()) {
        auto legacy_pose = instantiate_msg<orvix_legacy_msgs::pose>(m);
        pose.translation = to_vector(legacy_pose->translation[0], legacy_pose->translation[1], legacy_pose->translation[2]);
        pose.rotation = {static_cast<float>(legacy_pose->rotation[0]), static_cast<float>(legacy_pose->rotation[1]),
                         static_cast<float>(legacy_pose->rotation[2]), static_cast<float>(legacy_pose->rotation[3])};
        pose.velocity = to_vector(legacy_pose->velocity[0], legacy_pose->velocity[1], legacy_pose->velocity[2]);
        pose.angular_velocity = to_vector(legacy_pose->angular_velocity[0], legacy_pose->angular_velocity[1],
                                          legacy_pose->angular_velocity[2]);
        pose.acceleration = to_vector(legacy_pose->acceleration[0], legacy_pose->acceleration[1],
                                      legacy_pose->acceleration[2]);
        pose.angular_acceleration = to_vector(legacy_pose->angular_acceleration[0], legacy_pose->angular_acceleration[1],
                                              legacy_pose->angular_acceleration[2]);
        data.timestamp = static_cast<double>(legacy_pose->timestamp);
        get_legacy_frame_metadata(id, m, data);
    } else {
        auto transform = instantiate_msg<geometry_msgs::Transform>(m);
        pose.translation = to_vector(transform->translation);
        pose.rotation = {static_cast<float>(transform->rotation.x), static_cast<float>(transform->rotation.y),
                         static_cast<float>(transform->rotation.z), static_cast<float>(transform->rotation.w)};
        // Either message may be missing on its own. The one that is present is still used, and the
        // frame is made in both cases.
        auto accel = message_at<geometry_msgs::Accel>(bag, ros_topic::pose_accel_topic(id), m.getTime());
        auto twist = message_at<geometry_msgs::Twist>(bag, ros_topic::pose_twist_topic(id), m.getTime());
        if (!accel || !twist)
            LOG_WARNING("Pose on topic \"" << m.getTopic() << "\" lacks its acceleration or velocity: taken as zero");
        if (accel) {
            pose.acceleration = to_vector(accel->linear);
            pose.angular_acceleration = to_vector(accel->angular);
        }
        if (twist) {
            pose.velocity = to_vector(twist->linear);
            pose.angular_velocity = to_vector(twist->angular);
        }
        // Must run before the lookups below, which search the pairs it could not place in data.
        // The confidences and the timestamp come back that way, as text under their keys.
        auto remaining = get_frame_metadata(ros_topic::frame_metadata_topic(id), m, data);
        auto mapper = remaining.find("Mapper Confidence");
        // std::stoul throws on text without a leading number, whereas std::strtod, used for the
        // timestamp below, returns 0 for it.
        if (mapper != remaining.end()) pose.mapper_confidence = static_cast<unsigned>(std::stoul(mapper->second));
        auto tracker = remaining.find("Tracker Confidence");
        if (tracker != remaining.end()) pose.tracker_confidence = static_cast<unsigned>(std::stoul(tracker->second));
        auto stamp = remaining.find("frame_timestamp");
        if (stamp != remaining.end()) data.timestamp = std::strtod(stamp->second.c_str(), nullptr);
    }
    // Comes after the metadata because data is handed over here. The payload is the ox2_pose
    // struct itself, byte for byte, so a reader must use the same struct layout.
    frame_holder frame(source->alloc_frame(OX2_EXTENSION_POSE_FRAME, sizeof(ox2_pose), data, true));
    if (!frame) {
        LOG_WARNING("Failed to allocate new frame");
        return frame;
    }
    auto& pose_frame = static_cast<liborvix::frame&>(*frame.frame);
    std::memcpy(pose_frame.data.data(), &pose, sizeof(pose));
    auto profile = std::make_shared<stream_profile_base>(platform::stream_profile{});
    profile->set_format(OX2_FORMAT_6DOF);
    profile->set_stream_index(static_cast<int>(id.stream_index));
    profile->set_stream_type(id.stream_type);
    pose_frame.set_stream(profile);
    LOG_DEBUG("Created new frame " << id);
    return frame;
}

// Sorts the records that share the message's bag time into data, and returns those it could not
// convert, by key, so that the caller can interpret them. Only the pose path uses the result. If
// an unplaced key occurs twice, the later value stays.
std::map<std::string, std::string> ros_reader::bag_state::get_frame_metadata(const std::string& topic,
                                                                             const rosbag::MessageInstance& m,
                                                                             frame_additional_data& data) {
    std::map<std::string, std::string> remaining;
    // The append below adds to what is already counted, so the count has to start from zero for
    // this frame.
    data.metadata_size = 0;
    rosbag::View view(bag, rosbag::TopicQuery(topic), m.getTime(), m.getTime());
    for (const auto& record : view) {
        auto kv = instantiate_msg<diagnostic_msgs::KeyValue>(record);
        if (kv->key == "timestamp_domain") {
            if (!safe_convert(kv->value, data.timestamp_domain)) remaining[kv->key] = kv->value;
        } else if (kv->key == "system_time") {
            if (!safe_convert(kv->value, data.system_time)) remaining[kv->key] = kv->value;
        } else {
            ox2_frame_metadata_value type;
            long long value;
            // The key is tried first, and the value is parsed only if the key is known. A known
            // key with an unreadable value also goes to the remaining pairs and is not stored half
            // converted.
            if (!safe_convert(kv->key, type) || !safe_convert(kv->value, value))
                remaining[kv->key] = kv->value;
            else
                md_constant_parser::append(data, type, value);  // past 21 records: dropped
        }
    }
    return remaining;
}

notification ros_reader::bag_state::create_notification(const rosbag::MessageInstance& m) {
    auto msg = instantiate_msg<orvix_msgs::Notification>(m);
    ox2_notification_category category;
    ox2_log_severity severity;
    convert(msg->category, category);
    convert(msg->severity, severity);
    notification n(category, 0, severity, msg->description);
    // TIME_MIN marks a notification without a time and becomes 0. Any other stamp is turned into
    // nanoseconds: 2 seconds and 500000000 nanoseconds give 2.5e9.
    n.timestamp = msg->timestamp == ros::TIME_MIN
                      ? 0
                      : static_cast<double>(msg->timestamp.sec) * 1e9 + static_cast<double>(msg->timestamp.nsec);
    n.serialized_data = msg->serialized_data;
    return n;
}

}  // namespace liborvix
