// Recording files written for the independent checker (tests/bags/check_bag.py, run by ctest with
// OX2_WRITTEN_BAGS naming the directory), and the round trip through the checker's copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "frame.h"
#include "info-container.h"
#include "media/ros/ros-reader.h"
#include "media/ros/ros-writer.h"
#include "option.h"
#include "unit/recorded-streams.h"
#include "unit/recording-fakes.h"
#include "unit/written-bags.h"

using namespace liborvix;
using namespace liborvix::device_serializer;

namespace {

using ox2_test::written_bags;

// The writer is created and destroyed without a write, so the file holds what those two steps
// produce. As in the other writer tests, there are no expectations here: passing means that
// nothing threw, and the contents are judged by the checker.
TEST(RosWriterFiles, Empty) {
    OX2_NEEDS_WRITTEN_BAGS();
    ros_writer writer(written_bags() + "/empty.bag");
}

TEST(RosWriterFiles, Description) {
    OX2_NEEDS_WRITTEN_BAGS();
    ros_writer writer(written_bags() + "/description.bag");
    auto device_info = std::make_shared<info_container>();
    device_info->register_info(OX2_CAMERA_INFO_NAME, "Camera");
    device_info->register_info(OX2_CAMERA_INFO_SERIAL_NUMBER, "123");
    auto sensor_info = std::make_shared<info_container>();
    sensor_info->register_info(OX2_CAMERA_INFO_NAME, "Stereo");
    auto options = std::make_shared<options_container>();
    options->register_option(OX2_OPTION_EXPOSURE, std::make_shared<const_value_option>("Exposure time", 33.f));
    options->register_option(OX2_OPTION_DEPTH_UNITS, std::make_shared<const_value_option>("", 0.001f));
    snapshot_collection device;
    device.insert(OX2_EXTENSION_INFO, device_info);
    snapshot_collection sensor;
    sensor.insert(OX2_EXTENSION_INFO, sensor_info);
    sensor.insert(OX2_EXTENSION_OPTIONS, options);
    // The only sensor has index 1, with no sensor 0 before it, so its index cannot be mistaken for
    // its position in the list.
    writer.write_device_description({device, {sensor_snapshot(1, sensor, {})}, {}});
    // Addressed by the plain device index 0 and not by a sensor_identifier, so this is a change at
    // device level, 3 ms into the recording.
    writer.write_snapshot(0, nanoseconds(3000000), OX2_EXTENSION_OPTIONS, options);
}

// Every kind of sample, for the checker and for the round trip.
void write_samples(const std::string& path) {
    ox2_test::sensor_frame_maker frames;
    // A translation other than zero lets lost or zeroed extrinsics show up in the file.
    frames.device->extrinsics.translation[0] = 0.015f;
    ros_writer writer(path);
    auto depth_profile = ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 2);
    // Centre (1.5, 0.5) and focal lengths (3, 4) all differ, so two swapped fields cannot go
    // unnoticed.
    depth_profile->set_intrinsics([] { return ox2_intrinsics{4, 2, 1.5f, 0.5f, 3, 4, OX2_DISTORTION_NONE, {}}; });
    writer.write_snapshot(sensor_identifier{0, 0}, nanoseconds(0), OX2_EXTENSION_VIDEO_PROFILE, depth_profile);
    // pose_profile holds accelerometer settings and is written for sensor 2. The pose stream of
    // sensor 3 gets no profile snapshot, which is why read_everything has to add that stream by
    // hand.
    auto pose_profile = std::make_shared<motion_stream_profile>();
    pose_profile->set_stream_type(OX2_STREAM_ACCEL);
    pose_profile->set_stream_index(0);
    pose_profile->set_format(OX2_FORMAT_MOTION_XYZ32F);
    pose_profile->set_framerate(100);
    pose_profile->set_intrinsics([] { return ox2_motion_device_intrinsic{}; });
    writer.write_snapshot(sensor_identifier{0, 2}, nanoseconds(0), OX2_EXTENSION_MOTION_PROFILE, pose_profile);
    snapshot_collection sensor;
    auto info = std::make_shared<info_container>();
    info->register_info(OX2_CAMERA_INFO_NAME, "Module");
    sensor.insert(OX2_EXTENSION_INFO, info);
    // Sensors 0, 2 and 3 leave a gap at 1. The round trip expects three sensors back, so the gap
    // must not be filled with an empty one.
    writer.write_device_description({{}, {sensor_snapshot(0, sensor, {}), sensor_snapshot(2, sensor, {}),
                                          sensor_snapshot(3, sensor, {})}, {}});
    // The frame number is 4294967303, which needs more than 32 bits; its low 32 bits are 7.
    auto data = ox2_test::stamped(1234.5, (1ull << 32) + 7);
    data.system_time = 1.5;
    data.timestamp_domain = OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME;
    // Metadata is appended before any frame is made, because the two depth frames and the motion
    // frame below are all built from this data.
    md_constant_parser::append(data, OX2_FRAME_METADATA_ACTUAL_EXPOSURE, 300);
    md_constant_parser::append(data, OX2_FRAME_METADATA_FRAME_COUNTER, 7);
    writer.write_frame({0, 0, OX2_STREAM_DEPTH, 0}, nanoseconds(1500000000),
                       frames.video(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 2, 16, data));
    // Same stamps, number and metadata as the frame before; only the recording time moves, from
    // 1.5 s to 1.6 s. Tests can tell the two apart by that time alone.
    writer.write_frame({0, 0, OX2_STREAM_DEPTH, 0}, nanoseconds(1600000000),
                       frames.video(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 2, 16, data));
    // One nanosecond after the first depth frame, so the two have a definite order in time. It is
    // written after the 1.6 s record, so the order of writing is not the order of time.
    writer.write_frame({0, 2, OX2_STREAM_ACCEL, 0}, nanoseconds(1500000001),
                       frames.motion(OX2_STREAM_ACCEL, 0.25f, 9.75f, -1, data));
    ox2_pose pose{};
    pose.translation = {1, 2, 3};
    pose.rotation = {0, 0, 0, 1};
    // Velocity and acceleration each use a different axis, so a mix-up between the two vectors or
    // between their components changes a value checked later.
    pose.velocity = {0.5f, 0, 0};
    pose.acceleration = {0, 0.25f, 0};
    pose.tracker_confidence = 3;
    pose.mapper_confidence = 2;
    auto pose_data = ox2_test::stamped(12);
    pose_data.system_time = 20.25;
    writer.write_frame({0, 3, OX2_STREAM_POSE, 0}, nanoseconds(1550000000), frames.pose(pose, pose_data));
    notification n(OX2_NOTIFICATION_CATEGORY_FRAMES_TIMEOUT, 0, OX2_LOG_SEVERITY_WARN, "late");
    // The notification's own timestamp is separate from the 1.7 s at which it is recorded. 1.5e12
    // is a whole number that a double holds exactly, so the tests can compare it with ==.
    n.timestamp = 1.5e12;
    n.serialized_data = "{\"late\": 1}";
    writer.write_notification({0, 0}, nanoseconds(1700000000), n);
}

TEST(RosWriterFiles, Samples) {
    OX2_NEEDS_WRITTEN_BAGS();
    write_samples(written_bags() + "/samples.bag");
}

// Reads a whole recording into memory and hands back its description through the second parameter.
// The description has to come first, because the list of streams to enable is taken from it. The
// reader is destroyed on return, so the records must remain usable without it.
std::vector<std::shared_ptr<serialized_data>> read_everything(const std::string& path, device_snapshot& description) {
    ros_reader reader(path, nullptr);
    description = reader.query_device_description(nanoseconds(0));
    std::vector<stream_identifier> streams = ox2_test::recorded_streams(description);
    streams.push_back({0, 3, OX2_STREAM_POSE, 0});  // a pose profile is not recordable
    reader.enable_stream(streams);
    std::vector<std::shared_ptr<serialized_data>> records;
    // Reading starts after enable_stream, since a reader without enabled streams delivers no
    // frames. The closing end-of-file record stops the loop and is not stored, so the counts cover
    // real records only.
    for (auto r = reader.read_next_data(); r->type() != serialized_end_of_file::kind; r = reader.read_next_data())
        records.push_back(r);
    return records;
}

// Compares two played frames field by field. The casts to frame are unchecked, so both records
// must hold objects derived from frame.
void expect_same_frame(const serialized_frame& a, const serialized_frame& b) {
    const frame& fa = static_cast<const frame&>(*a.frame.frame);
    const frame& fb = static_cast<const frame&>(*b.frame.frame);
    EXPECT_EQ(a.stream_id, b.stream_id);
    EXPECT_EQ(fa.data, fb.data);
    EXPECT_EQ(fa.get_frame_number(), fb.get_frame_number());
    // Frame timestamps are in milliseconds, so 1e-6 allows a difference of one nanosecond, the
    // smallest step of a bag time.
    EXPECT_NEAR(fa.get_frame_timestamp(), fb.get_frame_timestamp(), 1e-6);
    EXPECT_NEAR(fa.get_frame_system_time(), fb.get_frame_system_time(), 1e-6);
    EXPECT_EQ(fa.get_frame_timestamp_domain(), fb.get_frame_timestamp_domain());
    for (int i = 0; i < OX2_FRAME_METADATA_COUNT; ++i) {
        const auto id = static_cast<ox2_frame_metadata_value>(i);
        // Both sides must agree that an item is present before its value is read. ASSERT leaves
        // only this helper, so the calling test goes on with its next record.
        ASSERT_EQ(fa.supports_frame_metadata(id), fb.supports_frame_metadata(id));
        if (fa.supports_frame_metadata(id)) {
            EXPECT_EQ(fa.get_frame_metadata(id), fb.get_frame_metadata(id));
        }
    }
}

// The checker's copy (every message re-written by the Python bag library) reads back as the
// original, and the original as what was written.
TEST(RosRoundTrip, CopyReadsAsTheOriginal) {
    // Needs samples.bag from the Samples test and samples-copy.bag from the checker, so both must
    // have run before this test.
    OX2_NEEDS_WRITTEN_BAGS();
    device_snapshot original_description, copy_description;
    auto original = read_everything(written_bags() + "/samples.bag", original_description);
    auto copy = read_everything(written_bags() + "/samples-copy.bag", copy_description);
    // An ASSERT, because the loop below indexes copy with the size of original.
    ASSERT_EQ(original.size(), copy.size());
    ASSERT_EQ(original_description.get_sensors_snapshots().size(), 3u);
    EXPECT_EQ(copy_description.get_sensors_snapshots().size(), 3u);
    EXPECT_EQ(original_description.get_extrinsics_map().size(), copy_description.get_extrinsics_map().size());
    size_t frames = 0, notifications = 0;
    for (size_t i = 0; i < original.size(); ++i) {
        // Equal types are required before going on: the casts of copy[i] below are dereferenced
        // without a null check.
        ASSERT_EQ(original[i]->type(), copy[i]->type()) << i;
        EXPECT_EQ(original[i]->get_timestamp(), copy[i]->get_timestamp()) << i;
        if (auto f = original[i]->as<serialized_frame>()) {
            ++frames;
            expect_same_frame(*f, *copy[i]->as<serialized_frame>());
        }
        if (auto n = original[i]->as<serialized_notification>()) {
            ++notifications;
            auto c = copy[i]->as<serialized_notification>();
            // The description is compared between the two recordings; the other values are held
            // against what write_samples put in.
            EXPECT_EQ(n->notif.timestamp, 1.5e12);
            EXPECT_EQ(n->notif.description, c->notif.description);
            EXPECT_EQ(n->notif.serialized_data, "{\"late\": 1}");
            EXPECT_EQ(n->notif.category, OX2_NOTIFICATION_CATEGORY_FRAMES_TIMEOUT);
        }
    }
    // Two depth frames, one acceleration frame and one pose.
    EXPECT_EQ(frames, 4u);
    EXPECT_EQ(notifications, 1u);

    // And against what was written: the first depth frame.
    ox2_test::sensor_frame_maker maker;
    // Repeats the arguments of the first depth frame in write_samples, which relies on the maker
    // filling equal frames with equal bytes. The metadata is left out, as only the bytes of this
    // frame are used.
    auto data = ox2_test::stamped(1234.5, (1ull << 32) + 7);
    auto written = maker.video(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 2, 16, data);
    for (auto& record : original) {
        auto f = record->as<serialized_frame>();
        if (!f || f->stream_id.stream_type != OX2_STREAM_DEPTH) continue;
        const frame& played = static_cast<const frame&>(*f->frame.frame);
        EXPECT_EQ(played.data, static_cast<const frame&>(*written.frame).data);
        EXPECT_EQ(played.get_frame_number(), 7u);  // cut to 32 bits by the file
        EXPECT_DOUBLE_EQ(played.get_frame_timestamp(), 1234.5);
        EXPECT_NEAR(played.get_frame_system_time(), 1.5, 1e-6);
        EXPECT_EQ(played.get_frame_metadata(OX2_FRAME_METADATA_ACTUAL_EXPOSURE), 300);
        EXPECT_EQ(f->get_timestamp(), nanoseconds(1500000000));
        // Stops after the first depth record; the second was recorded at 1.6 s and would fail the
        // time check above.
        break;
    }
    for (auto& record : original) {
        auto f = record->as<serialized_frame>();
        if (!f || f->stream_id.stream_type != OX2_STREAM_POSE) continue;
        ox2_pose pose;
        // The pose travels as raw bytes, so it is copied into a real ox2_pose instead of being
        // read through a cast pointer.
        std::memcpy(&pose, static_cast<const frame&>(*f->frame.frame).data.data(), sizeof(pose));
        EXPECT_EQ(pose.translation.z, 3);
        EXPECT_EQ(pose.velocity.x, 0.5f);
        EXPECT_EQ(pose.acceleration.y, 0.25f);
        EXPECT_EQ(pose.tracker_confidence, 3u);
        EXPECT_DOUBLE_EQ(f->frame->get_frame_timestamp(), 12);
    }
}

}  // namespace
