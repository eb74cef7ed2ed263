// What the recording writer puts in a file, message by message, and how it fails.
#include <gtest/gtest.h>

#include <cmath>

#include "exceptions.h"
#include "info-container.h"
#include "media/ros/ros-messages.h"
#include "media/ros/ros-writer.h"
#include "option.h"
#include "unit/exception-message.h"
#include "unit/log-capture.h"
#include "unit/recording-fakes.h"
#include "unit/scratch-file.h"

using namespace liborvix;
using namespace liborvix::device_serializer;
using ox2_test::recorded_message;

namespace {

// The body is copied first because the stream needs a pointer it may write through, while the
// message is const. Nothing here compares T with the type recorded in the message, so the caller
// must name the type that the topic carries.
template <class T>
T decode(const recorded_message& m) {
    T msg;
    std::vector<uint8_t> body = m.body;
    ros::serialization::IStream stream(body.data(), static_cast<uint32_t>(body.size()));
    ros::serialization::deserialize(stream, msg);
    return msg;
}

std::vector<std::string> topics_of(const std::vector<recorded_message>& messages) {
    std::vector<std::string> topics;
    for (auto& m : messages) topics.push_back(m.topic);
    return topics;
}

// Each test gets a scratch file and a writer of its own. The file is declared before the writer
// because members are built in that order and the writer needs the path. They are destroyed in
// reverse, so the writer is gone before the scratch file is.
class RosWriter : public ::testing::Test {
protected:
    // Destroys the writer before the file is opened for reading, so that whatever it does on
    // closing has been done. The pointer is null from then on, so a test has to finish its calls
    // on the writer first.
    std::vector<recorded_message> written() {
        writer.reset();
        return ox2_test::read_in_file_order(file.path());
    }

    ox2_test::scratch_file file{"ox2-writer"};
    std::unique_ptr<ros_writer> writer = std::make_unique<ros_writer>(file.path());
    ox2_test::sensor_frame_maker frames;
};

TEST_F(RosWriter, ANewFileHoldsOnlyItsVersion) {
    EXPECT_EQ(writer->get_file_name(), file.path());
    auto messages = written();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].topic, "/file_version");
    EXPECT_EQ(messages[0].type, "std_msgs/UInt32");
    EXPECT_EQ(decode<std_msgs::UInt32>(messages[0]).data, 3u);
    EXPECT_EQ(messages[0].sec, 0u);
    // The version is stamped 0 s and 1 ns, not zero. The same stamp comes back on the description
    // and on the extrinsics, and sets them apart from what is written at a capture time.
    EXPECT_EQ(messages[0].nsec, 1u);
}

// Two options give four messages when values and descriptions are both written, and two when
// values alone are. The message counts in the tests below rest on this.
std::shared_ptr<options_container> two_options() {
    auto options = std::make_shared<options_container>();
    options->register_option(OX2_OPTION_EXPOSURE, std::make_shared<const_value_option>("Exposure time", 33.f));
    options->register_option(OX2_OPTION_DEPTH_UNITS, std::make_shared<const_value_option>("Depth units", 0.001f));
    return options;
}

TEST_F(RosWriter, DescriptionComesInKindOrderAtTimeZero) {
    auto device_info = std::make_shared<info_container>();
    // The serial number is registered before the name, yet the test expects the name first in the
    // file, so the order of registration must not show.
    device_info->register_info(OX2_CAMERA_INFO_SERIAL_NUMBER, "123");
    device_info->register_info(OX2_CAMERA_INFO_NAME, "Camera");
    auto sensor_info = std::make_shared<info_container>();
    sensor_info->register_info(OX2_CAMERA_INFO_NAME, "Stereo");
    snapshot_collection device_snapshots;
    device_snapshots.insert(OX2_EXTENSION_INFO, device_info);
    snapshot_collection sensor_snapshots;
    // Options go in ahead of the info, while the expected list has the info first. The collection
    // iterates by the number of the kind, not by the order of insertion.
    sensor_snapshots.insert(OX2_EXTENSION_OPTIONS, two_options());
    sensor_snapshots.insert(OX2_EXTENSION_INFO, sensor_info);
    sensor_snapshots.insert(OX2_EXTENSION_DEBUG, sensor_info);  // accepted, writes nothing
    writer->write_device_description({device_snapshots, {sensor_snapshot(1, sensor_snapshots, {})}, {}});
    // The same two options again, at a capture time of 5 ns. Their descriptions are already in the
    // file, so just the two values are added.
    writer->write_snapshot(sensor_identifier{0, 1}, nanoseconds(5), OX2_EXTENSION_OPTIONS, two_options());

    auto messages = written();
    const std::vector<std::string> expected = {
        "/file_version",
        "/device_0/info",
        "/device_0/info",
        "/device_0/sensor_1/info",
        "/device_0/sensor_1/option/Exposure/value",
        "/device_0/sensor_1/option/Exposure/description",
        "/device_0/sensor_1/option/Depth Units/value",
        "/device_0/sensor_1/option/Depth Units/description",
        "/device_0/sensor_1/option/Exposure/value",  // the second snapshot: values only
        "/device_0/sensor_1/option/Depth Units/value",
    };
    EXPECT_EQ(topics_of(messages), expected);
    // The first eight messages are the version, two device infos, one sensor info and two messages
    // for each of the two options. They share the 1 ns stamp.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(messages[i].nsec, 1u) << i;
    EXPECT_EQ(messages[8].nsec, 5u);
    EXPECT_EQ(decode<diagnostic_msgs::KeyValue>(messages[1]).key, "Name");
    EXPECT_EQ(decode<diagnostic_msgs::KeyValue>(messages[2]).key, "Serial Number");
    EXPECT_EQ(decode<diagnostic_msgs::KeyValue>(messages[2]).value, "123");
    EXPECT_FLOAT_EQ(decode<std_msgs::Float32>(messages[4]).data, 33.f);
    EXPECT_EQ(decode<std_msgs::String>(messages[5]).data, "Exposure time");
}

TEST_F(RosWriter, DeviceLevelSnapshotsGoUnderTheAllOnesSensor) {
    // The target here is a bare device index with no sensor. The writer files it under sensor
    // 4294967295, which is 2^32 - 1, so the topics keep the layout of a sensor's options. Message
    // 0 is the version, hence the loop from 1.
    writer->write_snapshot(0, nanoseconds(7), OX2_EXTENSION_OPTIONS, two_options());
    auto messages = written();
    ASSERT_EQ(messages.size(), 5u);
    for (size_t i = 1; i < messages.size(); ++i)
        EXPECT_EQ(messages[i].topic.rfind("/device_0/sensor_4294967295/option/", 0), 0u) << messages[i].topic;
}

TEST_F(RosWriter, VideoFrameWritesImageMetadataThenExtrinsicsOnce) {
    frames.device->extrinsics.translation[0] = 0.015f;
    // The frame number is chosen not to fit in 32 bits: 2^32 + 7 keeps its low word, 7, in the
    // image header's sequence field.
    auto data = ox2_test::stamped(1234.5, (1ull << 32) + 7);
    data.system_time = 1.5;
    data.timestamp_domain = OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME;
    // Exposure is appended before the counter, but the expected metadata has the counter first, so
    // the file's order does not follow the order of appending.
    md_constant_parser::append(data, OX2_FRAME_METADATA_ACTUAL_EXPOSURE, 300);
    md_constant_parser::append(data, OX2_FRAME_METADATA_FRAME_COUNTER, -4);
    const stream_identifier depth{0, 1, OX2_STREAM_DEPTH, 0};
    writer->write_frame(depth, nanoseconds(2000000000), frames.video(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 64, 48, 16, data));
    // The second frame of the same stream repeats the image and its four metadata messages but not
    // the transform, which is written once for a stream.
    writer->write_frame(depth, nanoseconds(2100000000), frames.video(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 64, 48, 16, data));

    auto messages = written();
    const std::vector<std::string> expected = {
        "/file_version",
        "/device_0/sensor_1/Depth_0/image/data",
        "/device_0/sensor_1/Depth_0/image/metadata",
        "/device_0/sensor_1/Depth_0/image/metadata",
        "/device_0/sensor_1/Depth_0/image/metadata",
        "/device_0/sensor_1/Depth_0/image/metadata",
        "/device_0/sensor_1/Depth_0/tf/0",
        "/device_0/sensor_1/Depth_0/image/data",
        "/device_0/sensor_1/Depth_0/image/metadata",
        "/device_0/sensor_1/Depth_0/image/metadata",
        "/device_0/sensor_1/Depth_0/image/metadata",
        "/device_0/sensor_1/Depth_0/image/metadata",
    };
    ASSERT_EQ(topics_of(messages), expected);
    auto image = decode<sensor_msgs::Image>(messages[1]);
    EXPECT_EQ(image.header.seq, 7u);
    EXPECT_EQ(image.header.frame_id, "0");
    // The frame's own timestamp is in milliseconds: 1234.5 ms becomes 1 s and 234500000 ns.
    EXPECT_EQ(image.header.stamp, ros::Time(1, 234500000));
    EXPECT_EQ(image.encoding, "mono16");
    EXPECT_EQ(image.step * image.height, image.data.size());
    EXPECT_EQ(image.data[1], 8);
    // The record's time is the one passed to write_frame, 2000000000 ns or 2 s. It is independent
    // of the stamp inside the image header, so a reader must not mix the two.
    EXPECT_EQ(messages[1].sec, 2u);
    const std::pair<std::string, std::string> metadata[] = {
        {"system_time", "1.500000"}, {"timestamp_domain", "System Time"}, {"Frame Counter", "-4"}, {"Actual Exposure", "300"}};
    // The four metadata messages follow the image, at indexes 2 to 5. The system time has six
    // decimals, as std::to_string prints a double.
    for (size_t i = 0; i < 4; ++i) {
        auto kv = decode<diagnostic_msgs::KeyValue>(messages[2 + i]);
        EXPECT_EQ(kv.key, metadata[i].first);
        EXPECT_EQ(kv.value, metadata[i].second);
    }
    auto transform = decode<geometry_msgs::Transform>(messages[6]);
    // Although the frame was written at 2 s, its extrinsics carry the 1 ns stamp, like the device
    // description.
    EXPECT_EQ(messages[6].nsec, 1u);
    // This is the double nearest to nothing rounder than 0.015f itself: the float widened without
    // rounding. Comparing with 0.015 would fail.
    EXPECT_EQ(transform.translation.x, 0.014999999664723873);
    EXPECT_EQ(transform.rotation.x, 0);
    // The quaternion (0, 0, 0, 1) is the identity rotation.
    EXPECT_EQ(transform.rotation.w, 1);
}

TEST_F(RosWriter, MotionPoseAndNotificationMessages) {
    ox2_pose pose{};
    pose.translation = {1, 2, 3};
    pose.rotation = {0, 0, 0, 1};
    pose.angular_velocity = {4, 5, 6};
    pose.tracker_confidence = 3;
    pose.mapper_confidence = 2;
    writer->write_frame({0, 2, OX2_STREAM_GYRO, 0}, nanoseconds(10), frames.motion(OX2_STREAM_GYRO, 0.5f, -1, 2));
    writer->write_frame({0, 3, OX2_STREAM_POSE, 0}, nanoseconds(11), frames.pose(pose, ox2_test::stamped(12)));
    notification n(OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR, 0, OX2_LOG_SEVERITY_ERROR, "overheated");
    // A notification's timestamp is taken as nanoseconds, unlike a frame's: 1.5e12 ns is 1500 s,
    // the value expected below.
    n.timestamp = 1.5e12;
    writer->write_notification({0, 2}, nanoseconds(12), n);

    auto messages = written();
    // The count drops only on a matching topic, because the && stops before it otherwise, so nth
    // numbers the matches from zero. The reference returned points into messages, and a missing
    // topic throws instead of giving back something to dereference.
    auto find = [&](const std::string& topic, size_t nth = 0) -> const recorded_message& {
        for (auto& m : messages)
            if (m.topic == topic && nth-- == 0) return m;
        throw std::runtime_error("no " + topic);
    };
    auto imu = decode<sensor_msgs::Imu>(find("/device_0/sensor_2/Gyro_0/imu/data"));
    EXPECT_EQ(imu.angular_velocity.y, -1);
    // A gyro sample fills the angular velocity alone. The acceleration stays zero, and so does the
    // orientation's w, which means that no rotation is given, not even the identity.
    EXPECT_EQ(imu.linear_acceleration.x, 0);
    EXPECT_EQ(imu.orientation.w, 0);
    auto twist = decode<geometry_msgs::Twist>(find("/device_0/sensor_3/Pose_0/pose/twist/data"));
    EXPECT_EQ(twist.angular.z, 6);
    auto third = decode<diagnostic_msgs::KeyValue>(find("/device_0/sensor_3/Pose_0/pose/metadata", 2));
    EXPECT_EQ(third.key, "frame_timestamp");
    // The timestamp is written as a hexadecimal float, which loses no bits: 1.5 × 2^3 is 12, the
    // value the pose frame was stamped with.
    EXPECT_EQ(third.value, "0x1.8p+3");
    auto note = decode<orvix_msgs::Notification>(find("/device_0/sensor_2/notification/Hardware Error"));
    EXPECT_EQ(note.timestamp, ros::Time(1500, 0));
    EXPECT_EQ(note.severity, "Error");
    EXPECT_EQ(note.description, "overheated");
}

TEST_F(RosWriter, RefusalsNameWhatWasWrong) {
    auto info = std::make_shared<info_container>();
    EXPECT_EQ(ox2_test::message_of([&] { writer->write_snapshot(0, nanoseconds(1), OX2_EXTENSION_ADVANCED_MODE, info); }),
              "Failed to Write Extension Snapshot: Unsupported extension \"Advanced Mode\"");
    // An info container is passed off as a video profile. The refusal comes from the failed cast
    // and names the kind by its number, 15.
    EXPECT_EQ(ox2_test::message_of(
                  [&] { writer->write_snapshot(sensor_identifier{0, 0}, nanoseconds(1), OX2_EXTENSION_VIDEO_PROFILE, info); }),
              "Failed to cast snapshot to \"15\" (as \"liborvix::video_stream_profile_interface\")");
    EXPECT_THROW(writer->write_snapshot(0, nanoseconds(1), OX2_EXTENSION_INFO, nullptr), invalid_value_exception);
    EXPECT_EQ(ox2_test::message_of([&] {
                  // The frame is a gyro's but the identifier says colour. The identifier decides
                  // the topic, so the two have to agree.
                  writer->write_frame({0, 0, OX2_STREAM_COLOR, 0}, nanoseconds(1), frames.motion(OX2_STREAM_GYRO, 0, 0, 0));
              }),
              "Unsupported stream type for a motion frame");
    EXPECT_EQ(ox2_test::message_of([&] {
                  // A valid video frame under a stream type that has no image topic. The 7 in the
                  // message is the number of the GPIO stream type.
                  writer->write_frame({0, 0, OX2_STREAM_GPIO, 0}, nanoseconds(1),
                                      frames.video(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 4, 4, 24));
              }),
              "Unknown stream type when resolving ros type: 7");
    writer->write_frame({0, 0, OX2_STREAM_COLOR, 0}, nanoseconds(1), frame_holder());  // nothing, no error
    EXPECT_EQ(writer->get_file_name(), file.path());
    EXPECT_EQ(written().size(), 1u);  // none of them wrote anything
}

TEST_F(RosWriter, MissingExtrinsicsAreReportedOncePerStreamAndRetried) {
    // The capture has to exist before the first failing write, or the one warning would be missed.
    ox2_test::log_capture log;
    frames.device->has_extrinsics = false;
    const stream_identifier color{0, 0, OX2_STREAM_COLOR, 0};
    // Three frames fail to give extrinsics, yet a single warning is expected. The failure does not
    // stop the frames: no exception leaves write_frame.
    for (int i = 0; i < 3; ++i)
        writer->write_frame(color, nanoseconds(i + 1), frames.video(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 4, 4, 24));
    frames.device->has_extrinsics = true;
    writer->write_frame(color, nanoseconds(9), frames.video(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 4, 4, 24));
    // The stream is named as device/sensor/type/index, so 0/0/2/0 is colour stream 0 of sensor 0.
    EXPECT_EQ(log.count("WARNING", "Failed to write stream extrinsics for 0/0/2/0. Exception: no extrinsics"), 1u);
    auto topics = topics_of(written());
    // The fourth frame finds the extrinsics and writes them, which shows that having warned about
    // a stream does not mark its transform as done.
    EXPECT_EQ(std::count(topics.begin(), topics.end(), "/device_0/sensor_0/Color_0/tf/0"), 1);
}

}  // namespace
