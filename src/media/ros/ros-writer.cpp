/*
 * Writes a recording into a bag: the device description at time zero, then frames with their
 * metadata, option values, snapshots and notifications, under topics named after device, sensor
 * and stream. The public calls end in bag_state::write_message, which converts the time, supplies
 * the topic's connection header and turns bag errors into io_exception. Message objects, headers
 * and topic names are kept between calls to spare allocations, and sets remember what is written
 * or logged once per stream or option. None of these methods takes a lock on that shared state, so
 * calls on one writer must not overlap.
 */
#include "media/ros/ros-writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <rosbag/bag.h>

#include "core/motion.h"
#include "core/video.h"
#include "enum-names.h"
#include "exceptions.h"
#include "frame.h"
#include "log.h"
#include "media/ros/bag-lifetime.h"
#include "media/ros/ros-file-format.h"
#include "media/ros/ros-messages.h"

namespace liborvix {

using device_serializer::nanoseconds;
using device_serializer::sensor_identifier;
using device_serializer::stream_identifier;

namespace {

ros::Time to_ros_time(bag_time t) { return ros::Time(t.sec, t.nsec); }

// Bags whose close failed: their destructor would close again, throw again and end the process,
// so they are kept, unindexed, for the life of the process.
void abandon(bag_ptr bag) {
    static std::mutex mutex;
    // Never destroyed, not even at exit: that would be the destructor this avoids.
    static auto* abandoned = new std::vector<rosbag::Bag*>();
    // The list is shared by all writers of the process, and two of them may fail to close at the
    // same moment on different threads.
    std::lock_guard<std::mutex> lock(mutex);
    abandoned->push_back(bag.release());
}

// A number as text in a buffer of the caller's, so that a frame's metadata allocates nothing.
struct number_text {
    template <class T>
    number_text(const char* format, T value) {
        // The format has to suit T as in any printf call, for example %lld with a long long. Text
        // that does not fit is cut at 63 characters instead of running over the buffer. The
        // temporaries passed to write_key_value live until that call returns, so their `text` may
        // be handed over as a pointer.
        std::snprintf(text, sizeof(text), format, value);
    }
    char text[64];
};

// The bag library's text about the file at `path`, naming it `name` instead.
std::string renamed(std::string text, const std::string& path, const std::string& name) {
    if (path == name) return text;
    // The search goes on behind the inserted name, not inside it. With path "a.bag" and name
    // "x/a.bag", looking again from the start of the replacement would find "a.bag" once more and
    // never finish.
    for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + name.size()))
        text.replace(at, path.size(), name);
    return text;
}

}  // namespace

// What is kept from one write to the next. The bag is closed by ~ros_writer and not left to this
// struct's destructor, so that a failed close can still be handled.
struct ros_writer::bag_state {
    bag_ptr bag = make_bag();
    // Each topic's connection header with exactly topic, type, md5sum and message_definition.
    std::map<std::string, boost::shared_ptr<ros::M_string>> connection_headers;
    // Reused per frame, so a steady stream of frames allocates nothing.
    image_of_frame image;
    sensor_msgs::Imu imu;
    diagnostic_msgs::KeyValue key_value;

    // Built at the first write to a topic and handed out again after that. The first T used on a
    // topic fixes its type, md5sum and definition, so a topic must carry one message type only: a
    // second type would go out under the first one's header.
    template <class T>
    const boost::shared_ptr<ros::M_string>& connection_header(const std::string& topic) {
        auto& header = connection_headers[topic];
        if (!header) {
            header = boost::make_shared<ros::M_string>();
            (*header)["topic"] = topic;
            (*header)["type"] = ros::message_traits::DataType<T>::value();
            (*header)["md5sum"] = ros::message_traits::MD5Sum<T>::value();
            (*header)["message_definition"] = ros::message_traits::Definition<T>::value();
        }
        return header;
    }

    // The one way into the bag for this class. Only rosbag's own exceptions are given the topic
    // and turned into io_exception; anything else passes through as it is.
    template <class T>
    void write_message(const std::string& topic, const nanoseconds& time, const T& msg) {
        try {
            bag->write(topic, to_ros_time(to_bag_time(time)), msg, connection_header<T>(topic));
            LOG_DEBUG("Recorded: \"" << topic << "\" . TS: " << time.count());
        } catch (const rosbag::BagException& e) {  // I/O errors and failed writes of chunks alike
            throw io_exception("Ros Writer failed to write topic: \"" + topic +
                               "\" to file. (Exception message: " + e.what() + ")");
        }
    }
};

// `known_as` is the name shown in messages in place of the path really written to; when empty, the
// path itself is used. Errors from opening are reworded to match, since the bag library's text
// quotes the path it was given.
ros_writer::ros_writer(const std::string& file, const std::string& known_as)
    : file_path_(file), known_as_(known_as.empty() ? file : known_as), bag_(std::make_unique<bag_state>()) {
    try {
        open_bag(*bag_->bag, file, rosbag::BagMode::Write);
    } catch (const rosbag::BagException& e) {
        throw io_exception(renamed(e.what(), file_path_, known_as_));
    }
    // Set before the first write, so that the chunk holding the version record is compressed and
    // sized like the later ones.
    bag_->bag->setCompression(rosbag::CompressionType::LZ4);
    bag_->bag->setChunkThreshold(chunk_threshold);
    std_msgs::UInt32 version;
    // The reader takes option and notification messages as samples from version 3 on, and accepts
    // no version below 2 on this topic.
    version.data = 3;
    bag_->write_message(ros_topic::file_version_topic(), nanoseconds(0), version);
}

ros_writer::~ros_writer() {
    try {
        close_bag(*bag_->bag);
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to close recording file \"" << known_as_ << "\", it stays unindexed: " << e.what());
        // Moving the pointer out leaves bag_ without a bag, so destroying the members afterwards
        // does not touch the one that failed.
        abandon(std::move(bag_->bag));
    }
}

// Everything here is stamped with time zero, which puts it ahead of the samples. The last argument
// marks device extensions, and only info snapshots look at it, to choose the device's info topic
// over a sensor's.
void ros_writer::write_device_description(const device_serializer::device_snapshot& device_description) {
    for (auto& entry : device_description.get_device_extensions_snapshots().get_snapshots())
        write_extension_snapshot(0, 0, nanoseconds(0), entry.first, entry.second, true);
    for (auto& sensor : device_description.get_sensors_snapshots())
        for (auto& entry : sensor.get_sensor_extensions_snapshots().get_snapshots())
            write_extension_snapshot(0, sensor.get_sensor_index(), nanoseconds(0), entry.first, entry.second, false);
}

// The device has no sensor index of its own, so device_level_sensor takes that place in the topic
// names and keeps these records apart from those of real sensors.
void ros_writer::write_snapshot(uint32_t device_index, const nanoseconds& timestamp, ox2_extension type,
                                const std::shared_ptr<extension_snapshot>& snapshot) {
    write_extension_snapshot(device_index, ros_topic::device_level_sensor, timestamp, type, snapshot, false);
}

void ros_writer::write_snapshot(const sensor_identifier& sensor_id, const nanoseconds& timestamp, ox2_extension type,
                                const std::shared_ptr<extension_snapshot>& snapshot) {
    write_extension_snapshot(sensor_id.device_index, sensor_id.sensor_index, timestamp, type, snapshot, false);
}

namespace {

// A null snapshot ends in the same exception as one of the wrong type, since the cast gives null
// for both. The result shares ownership, so callers may dereference it directly: the temporary
// pointer lives until the call it is used in returns.
template <class T>
std::shared_ptr<T> SnapshotAs(const std::shared_ptr<extension_snapshot>& snapshot) {
    auto as = std::dynamic_pointer_cast<T>(snapshot);
    if (!as)
        throw invalid_value_exception("Failed to cast snapshot to \"" +
                                      std::to_string(static_cast<int>(ExtensionToType<T>::value)) + "\" (as \"" +
                                      ExtensionToType<T>::to_string() + "\")");
    return as;
}

}  // namespace

// Sends each kind of snapshot to the method that knows its messages. Video and motion profiles
// pick their write_streaming_info overload by the type given to SnapshotAs; a pose profile has no
// intrinsics to add, so the plain stream info is all it needs. An extension not listed here
// throws, so a new one needs a case of its own even when nothing is to be written.
void ros_writer::write_extension_snapshot(uint32_t device_index, uint32_t sensor_index, const nanoseconds& timestamp,
                                          ox2_extension type, const std::shared_ptr<extension_snapshot>& snapshot,
                                          bool is_device) {
    const sensor_identifier sensor_id{device_index, sensor_index};
    switch (type) {
        case OX2_EXTENSION_INFO: {
            auto info = SnapshotAs<info_interface>(snapshot);
            write_vendor_info(is_device ? ros_topic::device_info_topic(device_index) : ros_topic::sensor_info_topic(sensor_id),
                              timestamp, *info);
            break;
        }
        case OX2_EXTENSION_OPTIONS:
            write_sensor_options(sensor_id, timestamp, *SnapshotAs<options_interface>(snapshot));
            break;
        case OX2_EXTENSION_VIDEO_PROFILE:
            write_streaming_info(timestamp, sensor_id, *SnapshotAs<video_stream_profile_interface>(snapshot));
            break;
        case OX2_EXTENSION_MOTION_PROFILE:
            write_streaming_info(timestamp, sensor_id, *SnapshotAs<motion_stream_profile_interface>(snapshot));
            break;
        case OX2_EXTENSION_POSE_PROFILE:
            write_stream_info(timestamp, sensor_id, *SnapshotAs<pose_stream_profile_interface>(snapshot));
            break;
        case OX2_EXTENSION_DEBUG:
        case OX2_EXTENSION_VIDEO:
        case OX2_EXTENSION_ROI:
        case OX2_EXTENSION_DEPTH_SENSOR:
        case OX2_EXTENSION_DEPTH_STEREO_SENSOR:
            break;  // restored from the options on playback
        default:
            throw invalid_value_exception(std::string("Failed to Write Extension Snapshot: Unsupported extension \"") +
                                          get_string(type) + "\"");
    }
}

// Fills the one shared message, so its strings can reuse their memory from call to call. Neither
// pointer may be null, because both are assigned to strings.
void ros_writer::write_key_value(const std::string& topic, const nanoseconds& timestamp, const char* key,
                                 const char* value) {
    bag_->key_value.key = key;
    bag_->key_value.value = value;
    bag_->write_message(topic, timestamp, bag_->key_value);
}

// Gives one message per supported field, all on the same topic at the same time. The key is the
// field's name as text and not its number, so the text of get_string is part of the file format.
void ros_writer::write_vendor_info(const std::string& topic, const nanoseconds& timestamp, const info_interface& info) {
    for (int i = 0; i < OX2_CAMERA_INFO_COUNT; ++i) {
        const auto id = static_cast<ox2_camera_info>(i);
        if (info.supports_info(id)) write_key_value(topic, timestamp, get_string(id), info.get_info(id).c_str());
    }
}

void ros_writer::write_sensor_options(const sensor_identifier& sensor_id, const nanoseconds& timestamp,
                                      const options_interface& options) {
    for (int i = 0; i < OX2_OPTION_COUNT; ++i) {
        const auto id = static_cast<ox2_option>(i);
        // The try stands inside the loop so that one option that cannot be read does not cost the
        // others. It also covers the writes: a bag error met here is logged and goes no further.
        try {
            if (options.supports_option(id)) write_sensor_option(sensor_id, timestamp, id, options.get_option(id));
        } catch (const std::exception& e) {
            LOG_WARNING("Failed to get or write option " << i << " for sensor " << sensor_id.sensor_index
                                                        << ". Exception: " << e.what());
        }
    }
}

// The value is written at each call, the description once per option and sensor. The value is
// queried before anything is written, so an option that fails to answer leaves no record behind. A
// null or empty description is replaced by "Read only option of " and the option's name.
void ros_writer::write_sensor_option(const sensor_identifier& sensor_id, const nanoseconds& timestamp, ox2_option id,
                                     const option& o) {
    std_msgs::Float32 value;
    value.data = o.query();
    const char* text = o.get_description();
    std_msgs::String description;
    description.data = text && *text ? text : std::string("Read only option of ") + get_string(id);
    bag_->write_message(ros_topic::option_value_topic(sensor_id, id), timestamp, value);
    auto& written = written_option_descriptions_[sensor_id.sensor_index];
    if (written.count(id)) return;
    // Stamped with time zero even when the option first turns up in the middle of a recording, so
    // that it stands with the rest of the static description.
    bag_->write_message(ros_topic::option_description_topic(sensor_id, id), nanoseconds(0), description);
    // Noted only after the write has succeeded; if that throws, the next value of the option tries
    // the description again.
    written.insert(id);
}

namespace {
stream_identifier stream_of(const sensor_identifier& sensor_id, const stream_profile_interface& profile) {
    return {sensor_id.device_index, sensor_id.sensor_index, profile.get_stream_type(),
            static_cast<uint32_t>(profile.get_stream_index())};
}
}  // namespace

// The part common to all profiles. Video and motion profiles call it first and then add their
// intrinsics under a second topic.
void ros_writer::write_stream_info(const nanoseconds& timestamp, const sensor_identifier& sensor_id,
                                   const stream_profile_interface& profile) {
    orvix_msgs::StreamInfo info;
    info.fps = profile.get_framerate();
    info.encoding = convert(profile.get_format());
    info.is_recommended = profile.is_default();
    bag_->write_message(ros_topic::stream_info_topic(stream_of(sensor_id, profile)), timestamp, info);
}

void ros_writer::write_streaming_info(const nanoseconds& timestamp, const sensor_identifier& sensor_id,
                                      const video_stream_profile_interface& profile) {
    write_stream_info(timestamp, sensor_id, profile);
    ox2_intrinsics intrinsics{};
    try {
        intrinsics = profile.get_intrinsics();
    } catch (...) {
        LOG_ERROR("Error trying to get intrinsc data for stream " << static_cast<int>(profile.get_stream_type()) << ", "
                                                                  << profile.get_stream_index());
        // Intrinsics that cannot be had do not stop the stream from being recorded: the message
        // goes out with zeros, while width and height still come from the profile.
        intrinsics = ox2_intrinsics{};
    }
    sensor_msgs::CameraInfo camera_info;
    camera_info.width = profile.get_width();
    camera_info.height = profile.get_height();
    camera_info.distortion_model = get_string(intrinsics.model);
    camera_info.D.assign(std::begin(intrinsics.coeffs), std::end(intrinsics.coeffs));
    // The 3x3 camera matrix row by row. With fx = fy = 600, ppx = 320 and ppy = 240 it reads 600 0
    // 320, then 0 600 240, then 0 0 1.
    camera_info.K = {intrinsics.fx, 0, intrinsics.ppx, 0, intrinsics.fy, intrinsics.ppy, 0, 0, 1};
    bag_->write_message(ros_topic::video_stream_info_topic(stream_of(sensor_id, profile)), timestamp, camera_info);
}

void ros_writer::write_streaming_info(const nanoseconds& timestamp, const sensor_identifier& sensor_id,
                                      const motion_stream_profile_interface& profile) {
    write_stream_info(timestamp, sensor_id, profile);
    ox2_motion_device_intrinsic intrinsics{};
    try {
        intrinsics = profile.get_intrinsics();
    } catch (...) {
        LOG_ERROR("Error trying to get intrinsc data for stream " << static_cast<int>(profile.get_stream_type()) << ", "
                                                                  << profile.get_stream_index());
        intrinsics = ox2_motion_device_intrinsic{};
    }
    orvix_msgs::ImuIntrinsic msg;
    // Flattens the 3x4 matrix row by row into twelve numbers: row 1, column 2 lands at index 1 * 4
    // + 2 = 6.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column) msg.data[row * 4 + column] = intrinsics.data[row][column];
    for (int axis = 0; axis < 3; ++axis) {
        msg.noise_variances[axis] = intrinsics.noise_variances[axis];
        msg.bias_variances[axis] = intrinsics.bias_variances[axis];
    }
    bag_->write_message(ros_topic::imu_intrinsic_topic(stream_of(sensor_id, profile)), timestamp, msg);
}

// Takes the frame over, and an empty holder is ignored. The first kind that matches decides how it
// is written; a frame that is neither video, motion nor pose is dropped without a message.
void ros_writer::write_frame(const stream_identifier& stream_id, const nanoseconds& timestamp, frame_holder&& frame) {
    const frame_holder held(std::move(frame));  // released when the call returns
    if (!held) return;
    if (dynamic_cast<video_frame*>(held.frame))
        write_video_frame(stream_id, timestamp, held);
    else if (dynamic_cast<motion_frame*>(held.frame))
        write_motion_frame(stream_id, timestamp, held);
    else if (dynamic_cast<pose_frame*>(held.frame))
        write_pose_frame(stream_id, timestamp, held);
}

namespace {
// Bytes of a motion or pose sample to read: all of it from lent bytes, whose producer promised
// a whole sample; at most what the frame holds from its own buffer.
size_t sample_bytes(const frame& f, size_t sample_size) {
    // The frame owns its bytes when the data pointer is the start of its own buffer; any other
    // non-null pointer is lent.
    const bool owned = f.get_frame_data() == f.data.data();
    if (!owned && f.get_frame_data()) return sample_size;
    // With an 8-byte buffer and a 12-byte motion sample this gives 8: x and y are copied, and z
    // keeps the zero its caller put there.
    return std::min(sample_size, f.data.size());
}

// Declared early for the warning in fill_header; the definition stands further down in the same
// unnamed namespace.
std::string identifier_text(const stream_identifier& id);

// A frame stamp the bag cannot hold (negative, NaN, 2^32 s or later) is stored as the nearest one
// it can, said once per stream in `stamp_warned`.
void fill_header(std_msgs::Header& header, const frame_holder& frame, const stream_identifier& stream_id,
                 std::set<stream_identifier>& stamp_warned) {
    // The field has 32 bits, so a larger frame number keeps only its low ones: 4294967296 is
    // stored as 0.
    header.seq = static_cast<uint32_t>(frame->get_frame_number());
    const double milliseconds = frame->get_frame_timestamp();
    const bag_time stamp = frame_stamp(milliseconds);
    if (!bag_holds_frame_stamp(milliseconds) && stamp_warned.insert(stream_id).second)
        LOG_WARNING("Frame timestamp " << milliseconds << " ms of stream " << identifier_text(stream_id)
                                       << " is outside what a recording holds: recorded as "
                                       << std::fixed << frame_stamp_to_ms(stamp) << " ms");
    header.stamp = ros::Time(stamp.sec, stamp.nsec);
    header.frame_id = "0";
}
}  // namespace

// Topic names are built once per stream and then looked up, since two of them are needed for each
// frame. Nothing is cached when building them throws, so the same stream fails again at its next
// frame.
const ros_writer::frame_topics& ros_writer::topics_of(const stream_identifier& stream_id) {
    auto it = frame_topics_.find(stream_id);
    if (it != frame_topics_.end()) return it->second;
    // Fails, before anything is written for the frame, for a stream without a type word.
    frame_topics topics{ros_topic::frame_data_topic(stream_id), ros_topic::frame_metadata_topic(stream_id)};
    return frame_topics_.emplace(stream_id, std::move(topics)).first->second;
}

void ros_writer::write_video_frame(const stream_identifier& stream_id, const nanoseconds& timestamp,
                                   const frame_holder& frame) {
    const std::string& topic = topics_of(stream_id).data;
    auto& f = static_cast<video_frame&>(*frame.frame);
    auto& image = bag_->image;
    fill_header(image.header, frame, stream_id, stamp_warned_);
    image.width = f.get_width();
    image.height = f.get_height();
    image.step = f.get_stride();
    auto profile = f.get_stream();
    // A frame without a profile is still recorded, with the encoding text of OX2_FORMAT_ANY.
    image.encoding = convert(profile ? profile->get_format() : OX2_FORMAT_ANY);
    image.is_bigendian = 0;
    // The visible bytes, whether the frame owns them or lends them (software devices, the generic camera).
    image.size = static_cast<uint32_t>(std::min(static_cast<size_t>(image.step) * image.height, f.get_readable_size()));
    image.data = f.get_frame_data();  // serialised from the frame itself: no copy of the pixels
    bag_->write_message(topic, timestamp, image);
    // The shared image outlives the frame, so the borrowed pointer is dropped once the pixels are
    // written.
    image.data = nullptr;
    write_additional_frame_messages(stream_id, timestamp, frame);
}

// Gyro and accelerometer samples use the same message type. The stream type decides which of the
// two vectors holds the sample, and the other one is set to zero each time, because the shared
// message still has the values of the previous frame. Any other stream type is refused before
// anything is written.
void ros_writer::write_motion_frame(const stream_identifier& stream_id, const nanoseconds& timestamp,
                                    const frame_holder& frame) {
    if (stream_id.stream_type != OX2_STREAM_GYRO && stream_id.stream_type != OX2_STREAM_ACCEL)
        throw io_exception("Unsupported stream type for a motion frame");
    auto& f = static_cast<motion_frame&>(*frame.frame);
    float xyz[3] = {0, 0, 0};
    std::memcpy(xyz, f.get_frame_data(), sample_bytes(f, sizeof(xyz)));
    auto& imu = bag_->imu;
    fill_header(imu.header, frame, stream_id, stamp_warned_);
    geometry_msgs::Vector3 zero;
    geometry_msgs::Vector3 sample;
    sample.x = xyz[0];
    sample.y = xyz[1];
    sample.z = xyz[2];
    const bool gyro = stream_id.stream_type == OX2_STREAM_GYRO;
    imu.angular_velocity = gyro ? sample : zero;
    imu.linear_acceleration = gyro ? zero : sample;
    bag_->write_message(topics_of(stream_id).data, timestamp, imu);
    write_additional_frame_messages(stream_id, timestamp, frame);
}

namespace {
geometry_msgs::Vector3 to_vector3(const ox2_vector& v) {
    geometry_msgs::Vector3 out;
    out.x = v.x;
    out.y = v.y;
    out.z = v.z;
    return out;
}
}  // namespace

// One pose becomes three messages and its metadata, all with the same timestamp, which is what
// ties them together. The reader counts the Transform as the frame; velocities and accelerations
// stand beside it on the twist and accel topics.
void ros_writer::write_pose_frame(const stream_identifier& stream_id, const nanoseconds& timestamp,
                                  const frame_holder& frame) {
    auto& f = static_cast<pose_frame&>(*frame.frame);
    ox2_pose pose{};
    // Copied into a zeroed local, so fields that a short buffer does not reach stay zero.
    std::memcpy(&pose, f.get_frame_data(), sample_bytes(f, sizeof(pose)));
    const std::string transform_topic = ros_topic::pose_transform_topic(stream_id);  // fails before any write

    geometry_msgs::Transform transform;
    transform.translation = to_vector3(pose.translation);
    transform.rotation.x = pose.rotation.x;
    transform.rotation.y = pose.rotation.y;
    transform.rotation.z = pose.rotation.z;
    transform.rotation.w = pose.rotation.w;
    geometry_msgs::Accel accel;
    accel.linear = to_vector3(pose.acceleration);
    accel.angular = to_vector3(pose.angular_acceleration);
    geometry_msgs::Twist twist;
    twist.linear = to_vector3(pose.velocity);
    twist.angular = to_vector3(pose.angular_velocity);
    bag_->write_message(transform_topic, timestamp, transform);
    bag_->write_message(ros_topic::pose_accel_topic(stream_id), timestamp, accel);
    bag_->write_message(ros_topic::pose_twist_topic(stream_id), timestamp, twist);

    const std::string& metadata_topic = topics_of(stream_id).metadata;
    write_key_value(metadata_topic, timestamp, "Tracker Confidence", number_text("%u", pose.tracker_confidence).text);
    write_key_value(metadata_topic, timestamp, "Mapper Confidence", number_text("%u", pose.mapper_confidence).text);
    // A Transform has no header to hold the frame's own timestamp, so it travels as metadata.
    // Hexadecimal floating text keeps the double exactly, where rounded decimal digits could
    // change it: 12.5 is written as 0x1.9p+3.
    write_key_value(metadata_topic, timestamp, "frame_timestamp", number_text("%a", f.get_frame_timestamp()).text);
    write_additional_frame_messages(stream_id, timestamp, frame);
}

namespace {
std::string identifier_text(const stream_identifier& id) {
    return std::to_string(id.device_index) + "/" + std::to_string(id.sensor_index) + "/" +
           std::to_string(static_cast<int>(id.stream_type)) + "/" + std::to_string(id.stream_index);
}
}  // namespace

void ros_writer::write_additional_frame_messages(const stream_identifier& stream_id, const nanoseconds& timestamp,
                                                 const frame_holder& frame) {
    // The frame's data is already in the bag by now, so a failure here is logged and not thrown.
    // Metadata and extrinsics have a try each, so that losing one does not cost the other.
    try {
        write_frame_metadata(stream_id, timestamp, frame);
    } catch (const std::exception& e) {
        LOG_WARNING("Failed to write frame metadata for " << identifier_text(stream_id) << ". Exception: " << e.what());
    }
    try {
        write_extrinsics(stream_id, frame);
    } catch (const std::exception& e) {
        // A device without extrinsics fails at every frame: say it once per stream, keep retrying.
        if (extrinsics_failure_logged_.insert(stream_id).second)
            LOG_WARNING("Failed to write stream extrinsics for " << identifier_text(stream_id)
                                                                 << ". Exception: " << e.what());
    }
}

// One key and value message per item, on the stream's metadata topic with the frame's own
// timestamp. System time and timestamp domain are written for each frame; of the numbered metadata
// only what the frame supports is written, so the count of messages can differ between frames.
void ros_writer::write_frame_metadata(const stream_identifier& stream_id, const nanoseconds& timestamp,
                                      const frame_holder& frame) {
    const std::string& topic = topics_of(stream_id).metadata;
    // Fixed notation with six decimals, so 1234.5 becomes 1234.500000.
    write_key_value(topic, timestamp, "system_time", number_text("%.6f", frame->get_frame_system_time()).text);
    write_key_value(topic, timestamp, "timestamp_domain", get_string(frame->get_frame_timestamp_domain()));
    for (int i = 0; i < OX2_FRAME_METADATA_COUNT; ++i) {
        const auto id = static_cast<ox2_frame_metadata_value>(i);
        if (!frame->supports_frame_metadata(id)) continue;
        write_key_value(topic, timestamp, get_string(id), number_text("%lld", frame->get_frame_metadata(id)).text);
    }
}

void ros_writer::write_extrinsics(const stream_identifier& stream_id, const frame_holder& frame) {
    // Extrinsics are written once per stream, with its first frame that can supply them. The
    // stream enters the set after the write at the end, so an attempt that throws anywhere before
    // that is made again with the next frame.
    if (written_extrinsics_.count(stream_id)) return;
    auto sensor = frame->get_sensor();
    auto profile = frame->get_stream();
    if (!sensor || !profile) throw io_exception("the frame has no sensor or stream profile");
    const auto group_and_extrinsics = sensor->get_device().get_extrinsics(*profile);
    const ox2_extrinsics& e = group_and_extrinsics.second;
    const float* r = e.rotation;
    geometry_msgs::Transform transform;
    transform.translation.x = e.translation[0];
    transform.translation.y = e.translation[1];
    transform.translation.z = e.translation[2];
    const float w = std::sqrt(1.0f + r[0] + r[4] + r[8]) / 2.0f;
    const double four_w = 4.0 * w;
    transform.rotation.w = w;
    transform.rotation.x = static_cast<float>(r[5] - r[7]) / four_w;
    transform.rotation.y = static_cast<float>(r[6] - r[2]) / four_w;
    transform.rotation.z = static_cast<float>(r[1] - r[3]) / four_w;
    // Time zero puts the transform with the static description, though it is first known when a
    // frame arrives. The first half of the pair becomes part of the topic name, and the transform
    // itself is the message.
    bag_->write_message(ros_topic::stream_extrinsic_topic(stream_id, group_and_extrinsics.first), nanoseconds(0),
                        transform);
    written_extrinsics_.insert(stream_id);
}

// Two times are involved: `timestamp` places the message in the recording, while the one inside
// the message is the notification's own. The category is both in the topic and in the message;
// there it is text, as the severity is, so the names from get_string are part of the file format.
void ros_writer::write_notification(const sensor_identifier& sensor_id, const nanoseconds& timestamp,
                                    const notification& n) {
    orvix_msgs::Notification msg;
    const bag_time stamp = split_seconds(n.timestamp / 1e9);  // the number taken as nanoseconds, unscaled
    msg.timestamp = ros::Time(stamp.sec, stamp.nsec);
    msg.category = get_string(n.category);
    msg.severity = get_string(n.severity);
    msg.description = n.description;
    msg.serialized_data = n.serialized_data;
    bag_->write_message(ros_topic::notification_topic(sensor_id, n.category), timestamp, msg);
}

}  // namespace liborvix
