// A recording read back: description, frames, options and notifications, stream selection,
// seeking, and files that are damaged or hostile.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include <rosbag/bag.h>

#include "core/video.h"
#include "depth-sensor-snapshot.h"
#include "exceptions.h"
#include "info-container.h"
#include "media/ros/ros-messages.h"
#include "media/ros/ros-reader.h"
#include "media/ros/ros-writer.h"
#include "option.h"
#include "stream.h"
#include "unit/exception-message.h"
#include "unit/recording-fakes.h"
#include "unit/scratch-file.h"

using namespace liborvix;
using namespace liborvix::device_serializer;

namespace {

// The streams the fixture records, on sensors 0, 1 and 2 of device 0. The tests use the same
// constants to select streams and to recognise frames.
const stream_identifier depth_id{0, 0, OX2_STREAM_DEPTH, 0};
const stream_identifier color_id{0, 1, OX2_STREAM_COLOR, 0};
const stream_identifier gyro_id{0, 2, OX2_STREAM_GYRO, 0};
// Nanoseconds in a millisecond: 500 * ms is 500000000 ns. Being 64 bits wide, it also makes the
// products wide enough.
constexpr uint64_t ms = 1000000;

// Only the depth units vary between calls; the baseline stays at 50. One snapshot of this
// container therefore holds two options and is played back as two records.
std::shared_ptr<options_container> options_with(float depth_units) {
    auto options = std::make_shared<options_container>();
    options->register_option(OX2_OPTION_DEPTH_UNITS, std::make_shared<const_value_option>("Depth units", depth_units));
    options->register_option(OX2_OPTION_STEREO_BASELINE, std::make_shared<const_value_option>("Baseline", 50.f));
    return options;
}

snapshot_collection sensor_snapshots(const std::string& name, std::shared_ptr<options_container> options = nullptr) {
    snapshot_collection c;
    auto info = std::make_shared<info_container>();
    info->register_info(OX2_CAMERA_INFO_NAME, name);
    c.insert(OX2_EXTENSION_INFO, info);
    // Without options the extension is left out altogether, so the colour and motion sensors carry
    // nothing but their name.
    if (options) c.insert(OX2_EXTENSION_OPTIONS, options);
    return c;
}

// A recording of a depth sensor (0), a colour sensor (1) and a gyro sensor (2): frames every
// 100 ms from 100 ms to 1 s, a depth-units change at 500 ms and a notification at 300 ms.
class RosReader : public ::testing::Test {
protected:
    // Runs before each test, so each starts from a new recording and may overwrite it. The writer
    // is local to this function and is destroyed before the test body opens the file.
    void SetUp() override {
        ros_writer writer(file.path());
        auto depth_profile = ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 8, 6);
        ox2_intrinsics intrinsics{8, 6, 4.5f, 3.5f, 10, 11, OX2_DISTORTION_BROWN_CONRADY, {0.1f, 0.2f, 0, 0, 0.3f}};
        // The intrinsics are captured by value, so the callback stays valid however late it is
        // called.
        depth_profile->set_intrinsics([=] { return intrinsics; });
        auto color_profile = ox2_test::make_video_profile(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 4, 2);
        auto gyro_profile = std::make_shared<motion_stream_profile>();
        gyro_profile->set_stream_type(OX2_STREAM_GYRO);
        gyro_profile->set_stream_index(0);
        gyro_profile->set_format(OX2_FORMAT_MOTION_XYZ32F);
        gyro_profile->set_framerate(200);
        // Only the fourth entry of the first row (0.5) and the first entry of each variance array
        // are filled in beside the leading 1. DescriptionIsRebuilt looks for 0.5 and 0.2 at
        // exactly those places.
        gyro_profile->set_intrinsics([] { return ox2_motion_device_intrinsic{{{1, 0, 0, 0.5f}}, {0.1f}, {0.2f}}; });
        // The profiles are written for time zero, ahead of the description and the first frame.
        writer.write_snapshot(sensor_identifier{0, 0}, nanoseconds(0), OX2_EXTENSION_VIDEO_PROFILE, depth_profile);
        writer.write_snapshot(sensor_identifier{0, 1}, nanoseconds(0), OX2_EXTENSION_VIDEO_PROFILE, color_profile);
        writer.write_snapshot(sensor_identifier{0, 2}, nanoseconds(0), OX2_EXTENSION_MOTION_PROFILE, gyro_profile);
        snapshot_collection device;
        auto device_info = std::make_shared<info_container>();
        device_info->register_info(OX2_CAMERA_INFO_SERIAL_NUMBER, "42");
        device.insert(OX2_EXTENSION_INFO, device_info);
        // The counter goes into everything a test can check: frame 4 is recorded at 400 ms with
        // number 4, timestamp 1004, system time 5004, first depth byte 4 and gyro z 4. A test can
        // thus derive the expected values by counting frames.
        for (int i = 1; i <= 10; ++i) {
            const nanoseconds t(i * 100 * ms);
            auto data = ox2_test::stamped(1000.0 + i, i);
            data.system_time = 5000.0 + i;
            data.timestamp_domain = OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME;
            md_constant_parser::append(data, OX2_FRAME_METADATA_FRAME_COUNTER, i);
            // The description is written once, just before the first frames.
            if (i == 1)
                writer.write_device_description(
                    {device,
                     {sensor_snapshot(0, sensor_snapshots("Stereo", options_with(0.001f)), {}),
                      sensor_snapshot(1, sensor_snapshots("Color"), {}), sensor_snapshot(2, sensor_snapshots("Motion"), {})},
                     {}});
            auto depth = frames.video(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 8, 6, 16, data);
            // Only the first byte is replaced; the second keeps the maker's fill, which
            // FramesComeBackAsRecorded expects to be 8.
            static_cast<frame&>(*depth.frame).data[0] = static_cast<uint8_t>(i);
            writer.write_frame(depth_id, t, std::move(depth));
            // Depth and colour share a recording time, so their order on reading is open. The gyro
            // sample comes 1 ns later and makes 1 s + 1 ns the time of the last record.
            writer.write_frame(color_id, t, frames.video(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 4, 2, 24, data));
            writer.write_frame(gyro_id, t + nanoseconds(1), frames.motion(OX2_STREAM_GYRO, 0.5f, -1, float(i), data));
            if (i == 3) {
                notification n(OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR, 0, OX2_LOG_SEVERITY_ERROR, "hot");
                n.timestamp = 1.5e12;
                n.serialized_data = "{}";
                writer.write_notification({0, 0}, t, n);
            }
            // The change carries the same time as the frames of 500 ms, so a reader may meet it
            // before or after them.
            if (i == 5) writer.write_snapshot(sensor_identifier{0, 0}, t, OX2_EXTENSION_OPTIONS, options_with(0.002f));
        }
    }

    // Reads on from the reader's current position to the end and leaves it there. Streams must be
    // enabled first, and a second pass needs a seek. The end-of-file record is not returned.
    std::vector<std::shared_ptr<serialized_data>> read_all(ros_reader& reader) {
        std::vector<std::shared_ptr<serialized_data>> records;
        for (auto r = reader.read_next_data(); !r->as<serialized_end_of_file>(); r = reader.read_next_data())
            records.push_back(r);
        return records;
    }

    ox2_test::scratch_file file{"ox2-reader"};
    ox2_test::sensor_frame_maker frames;
};

// Gives the depth scale of sensor 0, or -1 if it has no depth extension, a value that matches none
// of the recorded units. A description without sensors makes at() throw.
float depth_units_of(const device_snapshot& d) {
    auto depth = std::dynamic_pointer_cast<depth_sensor>(
        d.get_sensors_snapshots().at(0).get_sensor_extensions_snapshots().find(OX2_EXTENSION_DEPTH_SENSOR));
    return depth ? depth->get_depth_scale() : -1;
}

TEST_F(RosReader, DescriptionIsRebuilt) {
    ros_reader reader(file.path(), nullptr);
    EXPECT_EQ(reader.get_file_version(), 3u);
    // From the first frame at 100 ms to the last gyro sample at 1 s + 1 ns, which is 900000001 ns.
    // The profiles written for time zero do not lengthen it.
    EXPECT_EQ(reader.query_duration(), nanoseconds(900 * ms + 1));
    auto d = reader.query_device_description(nanoseconds(0));
    auto device_info = std::dynamic_pointer_cast<info_interface>(d.get_device_extensions_snapshots().find(OX2_EXTENSION_INFO));
    ASSERT_TRUE(device_info);
    EXPECT_EQ(device_info->get_info(OX2_CAMERA_INFO_SERIAL_NUMBER), "42");
    ASSERT_EQ(d.get_sensors_snapshots().size(), 3u);
    auto& depth_sensor_snapshot = d.get_sensors_snapshots()[0];
    ASSERT_EQ(depth_sensor_snapshot.get_stream_profiles().size(), 1u);
    auto video = std::dynamic_pointer_cast<video_stream_profile_interface>(depth_sensor_snapshot.get_stream_profiles()[0]);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->get_format(), OX2_FORMAT_Z16);
    EXPECT_EQ(video->get_width(), 8u);
    const ox2_intrinsics intrinsics = video->get_intrinsics();
    // The distortion model recorded as Brown-Conrady reads back as none, while its coefficients
    // survive. Code that uses the played intrinsics cannot rely on the model to tell whether
    // coefficients are set.
    EXPECT_EQ(intrinsics.model, OX2_DISTORTION_NONE);
    EXPECT_FLOAT_EQ(intrinsics.coeffs[4], 0.3f);
    EXPECT_FLOAT_EQ(intrinsics.ppy, 3.5f);
    auto motion = std::dynamic_pointer_cast<motion_stream_profile_interface>(
        d.get_sensors_snapshots()[2].get_stream_profiles().at(0));
    ASSERT_TRUE(motion);
    EXPECT_EQ(motion->get_framerate(), 200u);
    EXPECT_FLOAT_EQ(motion->get_intrinsics().data[0][3], 0.5f);
    EXPECT_FLOAT_EQ(motion->get_intrinsics().bias_variances[0], 0.2f);
    auto extrinsics = d.get_extrinsics_map();
    // Checked first because operator[] on a map would insert an empty entry for a missing stream.
    ASSERT_EQ(extrinsics.count(depth_id), 1u);
    // Entries 0 and 4 lie on the diagonal of the 3x3 rotation and entry 1 beside it, so these
    // values fit an identity rotation.
    EXPECT_EQ(extrinsics[depth_id].second.rotation[0], 1);
    EXPECT_EQ(extrinsics[depth_id].second.rotation[4], 1);
    EXPECT_EQ(extrinsics[depth_id].second.rotation[1], 0);
    EXPECT_TRUE(d.get_sensors_snapshots()[0].get_sensor_extensions_snapshots().find(OX2_EXTENSION_DEPTH_STEREO_SENSOR));
}

// A change counts from its own recording time on: at 499999999 ns the old units hold, at 500000000
// ns the new ones. The last query goes back to zero to show that an earlier answer does not stick
// to the reader. No stream has to be enabled for these queries.
TEST_F(RosReader, OptionsFollowTheirRecordedTimes) {
    ros_reader reader(file.path(), nullptr);
    EXPECT_FLOAT_EQ(depth_units_of(reader.query_device_description(nanoseconds(0))), 0.001f);
    EXPECT_FLOAT_EQ(depth_units_of(reader.query_device_description(nanoseconds(500 * ms - 1))), 0.001f);
    EXPECT_FLOAT_EQ(depth_units_of(reader.query_device_description(nanoseconds(500 * ms))), 0.002f);
    EXPECT_FLOAT_EQ(depth_units_of(reader.query_device_description(nanoseconds(0))), 0.001f);
}

TEST_F(RosReader, NothingIsReadBeforeStreamsAreEnabled) {
    ros_reader reader(file.path(), nullptr);
    auto record = reader.read_next_data();
    EXPECT_EQ(record->type(), 1u);
    // The largest possible time puts this record after any real one when records are ordered by
    // time.
    EXPECT_EQ(record->get_timestamp(), nanoseconds::max());
}

TEST_F(RosReader, FramesComeBackAsRecorded) {
    ros_reader reader(file.path(), nullptr);
    // Colour stays disabled, so the else branch below may take every frame that is not depth for a
    // gyro frame and check its identifier.
    reader.enable_stream({depth_id, gyro_id});
    int depth_frames = 0, gyro_frames = 0, notifications = 0, options = 0;
    for (auto& record : read_all(reader)) {
        if (auto f = record->as<serialized_frame>()) {
            const frame& played = static_cast<const frame&>(*f->frame.frame);
            if (f->stream_id == depth_id) {
                // Counted before the checks, so the count equals the loop counter with which SetUp
                // wrote this frame.
                ++depth_frames;
                EXPECT_EQ(f->get_timestamp(), nanoseconds(depth_frames * 100 * ms));
                // 8 by 6 pixels of 2 bytes each, 96 bytes without padding.
                EXPECT_EQ(played.data.size(), 8u * 6 * 2);
                EXPECT_EQ(played.data[0], depth_frames);
                EXPECT_EQ(played.data[1], 8);
                EXPECT_EQ(played.get_frame_number(), static_cast<unsigned long long>(depth_frames));
                EXPECT_DOUBLE_EQ(played.get_frame_timestamp(), 1000.0 + depth_frames);
                EXPECT_DOUBLE_EQ(played.get_frame_system_time(), 5000.0 + depth_frames);
                EXPECT_EQ(played.get_frame_timestamp_domain(), OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
                EXPECT_EQ(played.get_frame_metadata(OX2_FRAME_METADATA_FRAME_COUNTER), depth_frames);
                // Metadata that was not appended must be reported as unsupported, not as a value
                // of zero.
                EXPECT_FALSE(played.supports_frame_metadata(OX2_FRAME_METADATA_ACTUAL_FPS));
                EXPECT_EQ(played.get_stream()->get_format(), OX2_FORMAT_Z16);
                EXPECT_EQ(static_cast<const video_frame&>(played).get_bpp(), 16);
            } else {
                ++gyro_frames;
                EXPECT_EQ(f->stream_id, gyro_id);
                float xyz[3];
                std::memcpy(xyz, played.data.data(), sizeof(xyz));
                EXPECT_EQ(xyz[1], -1);
                EXPECT_EQ(xyz[2], gyro_frames);
            }
        } else if (auto n = record->as<serialized_notification>()) {
            ++notifications;
            EXPECT_EQ(n->notif.category, OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR);
            EXPECT_EQ(n->notif.timestamp, 1.5e12);
            EXPECT_EQ(n->notif.serialized_data, "{}");
            EXPECT_EQ(n->get_timestamp(), nanoseconds(300 * ms));
        } else if (auto o = record->as<serialized_option>()) {
            // The options of the initial description must not arrive as records. Only the change
            // at 500 ms is counted, with one record for each option in the snapshot.
            ++options;
            EXPECT_EQ(o->get_timestamp(), nanoseconds(500 * ms));
            EXPECT_EQ(o->sensor_id, (sensor_identifier{0, 0}));
        }
    }
    EXPECT_EQ(depth_frames, 10);
    EXPECT_EQ(gyro_frames, 10);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(options, 2);  // depth units and stereo baseline at 500 ms
}

TEST_F(RosReader, EnablingAStreamWhilePlayingRepeatsNothing) {
    ros_reader reader(file.path(), nullptr);
    reader.enable_stream({depth_id, color_id});
    auto first = reader.read_next_data()->as<serialized_frame>();  // depth or colour at 100 ms
    ASSERT_TRUE(first);
    // Resumes at 100 ms, where the other of the two still waits: the one read is not read again.
    reader.enable_stream({gyro_id});
    // Starts with the frame already taken, so each total must come to 10. Reading that frame again
    // would give 11 for its stream, and skipping the one still waiting at 100 ms would give 9 for
    // the other.
    std::map<ox2_stream, int> frames_of{{first->stream_id.stream_type, 1}};
    for (auto& record : read_all(reader))
        if (auto f = record->as<serialized_frame>()) ++frames_of[f->stream_id.stream_type];
    EXPECT_EQ(frames_of[OX2_STREAM_DEPTH], 10);
    EXPECT_EQ(frames_of[OX2_STREAM_COLOR], 10);
    EXPECT_EQ(frames_of[OX2_STREAM_GYRO], 10);

    // The reader stands at the end after read_all. Without going back, the loop below would find
    // no records and check nothing.
    reader.seek_to_time(nanoseconds(0));
    reader.disable_stream({depth_id});
    for (auto& record : read_all(reader))
        if (auto f = record->as<serialized_frame>()) {
            EXPECT_NE(f->stream_id, depth_id);
        }
}

TEST_F(RosReader, DeviceLevelRecordsAreNoSensor) {
    {
        // The recording of the fixture, then device-level changes under the all-ones sensor index.
        ros_writer writer(file.path());
        // The writer opens the fixture's own path, so this recording takes the place of the one
        // from SetUp. The enclosing block destroys the writer before the reader opens the file.
        snapshot_collection sensor = sensor_snapshots("Stereo", options_with(0.001f));
        writer.write_device_description({{}, {sensor_snapshot(0, sensor, {})}, {}});
        writer.write_frame(depth_id, nanoseconds(100 * ms), frames.video(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 8, 6, 16));
        auto info = std::make_shared<info_container>();
        info->register_info(OX2_CAMERA_INFO_NAME, "Camera");
        // The plain 0 is the device index. In the file such records carry the sensor index
        // 4294967295, which the reader must not take for a further sensor.
        writer.write_snapshot(0, nanoseconds(150 * ms), OX2_EXTENSION_INFO, info);
        writer.write_snapshot(0, nanoseconds(150 * ms), OX2_EXTENSION_OPTIONS, options_with(0.003f));
        writer.write_frame(depth_id, nanoseconds(200 * ms), frames.video(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 8, 6, 16));
    }
    ros_reader reader(file.path(), nullptr);
    EXPECT_EQ(reader.query_device_description(nanoseconds(0)).get_sensors_snapshots().size(), 1u);
    reader.enable_stream({depth_id});
    // Device-level changes must not appear among the records either, so the two frames are all
    // that may come back.
    for (auto& record : read_all(reader)) EXPECT_EQ(record->type(), serialized_frame::kind);
}

TEST_F(RosReader, SeekingStaysInsideTheRecording) {
    ros_reader reader(file.path(), nullptr);
    reader.enable_stream({depth_id});
    // The duration spans the first frame (100 ms) to the last; times count from the recording's
    // start, so the last record's time, the gyro sample at 1 s + 1 ns, is the latest target.
    EXPECT_NO_THROW(reader.seek_to_time(nanoseconds(1000 * ms + 1)));
    // The text quotes the span of 900000001 ns, while the limit is the time of the last record,
    // 1000000001 ns. A target between these two numbers is therefore still accepted.
    EXPECT_EQ(ox2_test::message_of([&] { reader.seek_to_time(nanoseconds(1000 * ms + 2)); }),
              "Requested time is out of playback length. (Requested = 1000000002, Duration = 900000001)");
    // 450 ms falls between two frames, so reading goes on with the next one at 500 ms.
    reader.seek_to_time(nanoseconds(450 * ms));
    auto next = reader.read_next_data();
    while (next->type() == serialized_option::kind) next = reader.read_next_data();  // the change at 500 ms
    ASSERT_TRUE(next->as<serialized_frame>());
    EXPECT_EQ(next->get_timestamp(), nanoseconds(500 * ms));

    // Looks backwards from the given time: the latest depth frame up to 450 ms is the one at 400
    // ms. There is one entry because depth is the only enabled stream.
    auto last = reader.fetch_last_frames(nanoseconds(450 * ms));
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0]->get_timestamp(), nanoseconds(400 * ms));
    // Reset also drops the stream selection, so the next read gives the same result as on a new
    // reader with nothing enabled.
    reader.reset();
    EXPECT_EQ(reader.read_next_data()->type(), 1u);
}

// Frames that lend their bytes (a software device's, the generic camera's) are written with
// them: the reader gets every byte back, not an empty frame.
TEST_F(RosReader, FramesOfLentBytesComeBackWithTheirBytes) {
    const stream_identifier pose_id{0, 3, OX2_STREAM_POSE, 0};
    ox2_pose pose{};
    pose.translation = {1, 2, 3};
    pose.rotation = {0, 0, 0, 1};
    pose.tracker_confidence = 3;
    auto depth = frames.video(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 8, 6, 16);
    // The bytes are copied out now because the frame is moved into the writer below and cannot be
    // read afterwards.
    const std::vector<uint8_t> depth_bytes = static_cast<frame&>(*depth.frame).data;
    {
        ros_writer writer(file.path());
        // No profile snapshots are written in this recording; the three streams are enabled by
        // identifier and not looked up in the description.
        writer.write_device_description({{},
                                         {sensor_snapshot(0, sensor_snapshots("Stereo", options_with(0.001f)), {}),
                                          sensor_snapshot(2, sensor_snapshots("Motion"), {}),
                                          sensor_snapshot(3, sensor_snapshots("Pose"), {})},
                                         {}});
        // Each frame passes through lent() on its way to the writer. The recording times differ by
        // a millisecond, which fixes the order of the three.
        writer.write_frame(depth_id, nanoseconds(100 * ms), ox2_test::sensor_frame_maker::lent(std::move(depth)));
        writer.write_frame(gyro_id, nanoseconds(101 * ms),
                           ox2_test::sensor_frame_maker::lent(frames.motion(OX2_STREAM_GYRO, 0.5f, -1, 2)));
        writer.write_frame(pose_id, nanoseconds(102 * ms), ox2_test::sensor_frame_maker::lent(frames.pose(pose)));
    }
    ros_reader reader(file.path(), nullptr);
    reader.enable_stream({depth_id, gyro_id, pose_id});
    // Keyed by stream type, which is enough with one frame per stream. The bytes are copied, so
    // they outlast the records.
    std::map<ox2_stream, std::vector<uint8_t>> played;
    for (auto& record : read_all(reader))
        if (auto f = record->as<serialized_frame>())
            played[f->stream_id.stream_type] = static_cast<const frame&>(*f->frame.frame).data;
    ASSERT_EQ(played.size(), 3u);
    EXPECT_EQ(played[OX2_STREAM_DEPTH], depth_bytes);
    // The size is asserted before the memcpy, which would otherwise read past the end if the frame
    // came back empty. The pose below is guarded in the same way.
    ASSERT_EQ(played[OX2_STREAM_GYRO].size(), 3 * sizeof(float));
    float xyz[3];
    std::memcpy(xyz, played[OX2_STREAM_GYRO].data(), sizeof(xyz));
    EXPECT_EQ(xyz[0], 0.5f);
    EXPECT_EQ(xyz[1], -1);
    EXPECT_EQ(xyz[2], 2);
    ASSERT_EQ(played[OX2_STREAM_POSE].size(), sizeof(ox2_pose));
    ox2_pose back;
    std::memcpy(&back, played[OX2_STREAM_POSE].data(), sizeof(back));
    EXPECT_EQ(back.translation.z, 3);
    EXPECT_EQ(back.tracker_confidence, 3u);
}

}  // namespace
