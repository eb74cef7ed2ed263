// Recording files made by another writer (tests/bags/make_bags.py, run by ctest, which names the
// directory in OX2_MADE_BAGS), read by the library's reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>

#include "core/motion.h"
#include "core/video.h"
#include "exceptions.h"
#include "frame.h"
#include "media/ros/ros-reader.h"
#include "unit/exception-message.h"

using namespace liborvix;
using namespace liborvix::device_serializer;

namespace {

// Replays prepared recordings through ros_reader and compares descriptions, samples and error
// texts with values known from how the files were made. Each case runs twice, with the parameter
// as a file name suffix that selects the compression, and is skipped when the environment names no
// directory. Most cases query the device description first, then enable streams and read records
// in order. Reading moves the reader's position, so later expectations in a case depend on the
// reads and seeks before them.
class MadeBags : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no case goes on with an empty
        // directory.
        const char* dir = std::getenv("OX2_MADE_BAGS");
        if (!dir) GTEST_SKIP() << "OX2_MADE_BAGS names no directory of made recording files";
        directory_ = dir;
    }
    // For example "v3" gives v3.bag with the empty parameter and v3-uncompressed.bag with the
    // other.
    std::string path(const std::string& name) const { return directory_ + "/" + name + GetParam() + ".bag"; }

    std::string directory_;
};

// Records of other kinds on the way are consumed and lost, and the next call goes on after the one
// returned. Gives null once the end record is reached.
std::shared_ptr<serialized_data> next_of_kind(ros_reader& reader, uint32_t kind) {
    for (auto r = reader.read_next_data(); r->type() != serialized_end_of_file::kind; r = reader.read_next_data())
        if (r->type() == kind) return r;
    return nullptr;
}

// Looks at the first sensor only. A missing options extension or an unsupported option gives -1,
// which none of the expected values equals.
float option_value(const device_snapshot& d, ox2_option id) {
    auto options = std::dynamic_pointer_cast<options_interface>(
        d.get_sensors_snapshots().at(0).get_sensor_extensions_snapshots().find(OX2_EXTENSION_OPTIONS));
    return options && options->supports_option(id) ? options->get_option(id).query() : -1;
}

TEST_P(MadeBags, Version3DescriptionAndOptionsOverTime) {
    ros_reader reader(path("v3"), nullptr);
    EXPECT_EQ(option_value(reader.query_device_description(nanoseconds(0)), OX2_OPTION_DEPTH_UNITS), 1);
    // The change is recorded at 5 s and counts from that very nanosecond: one earlier still gives
    // 1, the exact time gives 2.
    EXPECT_EQ(option_value(reader.query_device_description(nanoseconds(4999999999)), OX2_OPTION_DEPTH_UNITS), 1);
    EXPECT_EQ(option_value(reader.query_device_description(nanoseconds(5000000000)), OX2_OPTION_DEPTH_UNITS), 2);
    // Asks for time 0 again after the later query, to show that descriptions do not depend on the
    // order in which times are asked for.
    auto d = reader.query_device_description(nanoseconds(0));
    EXPECT_EQ(option_value(d, OX2_OPTION_DEPTH_UNITS), 1);
    ASSERT_EQ(d.get_sensors_snapshots().size(), 3u);
    auto& stereo = d.get_sensors_snapshots()[0].get_sensor_extensions_snapshots();
    EXPECT_TRUE(stereo.find(OX2_EXTENSION_DEPTH_SENSOR));
    EXPECT_TRUE(stereo.find(OX2_EXTENSION_DEPTH_STEREO_SENSOR));
    auto depth = std::dynamic_pointer_cast<video_stream_profile_interface>(
        d.get_sensors_snapshots()[0].get_stream_profiles().at(0));
    ASSERT_TRUE(depth);
    const ox2_intrinsics intrinsics = depth->get_intrinsics();
    EXPECT_EQ(intrinsics.model, OX2_DISTORTION_NONE);
    const float expected_coeffs[5] = {0.25f, 0.5f, 0, 0, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(intrinsics.coeffs[i], expected_coeffs[i]) << i;
    EXPECT_EQ(intrinsics.fy, 11);
    auto gyro = std::dynamic_pointer_cast<motion_stream_profile_interface>(
        d.get_sensors_snapshots()[1].get_stream_profiles().at(0));
    ASSERT_TRUE(gyro);
    EXPECT_EQ(gyro->get_intrinsics().noise_variances[2], 0.5f);
    auto& pose_profiles = d.get_sensors_snapshots()[2].get_stream_profiles();
    ASSERT_EQ(pose_profiles.size(), 1u);
    EXPECT_EQ(pose_profiles[0]->get_format(), OX2_FORMAT_6DOF);
    EXPECT_EQ(pose_profiles[0]->get_framerate(), 200u);
    auto extrinsics = d.get_extrinsics_map();
    for (const stream_identifier& id : {stream_identifier{0, 0, OX2_STREAM_DEPTH, 0}, stream_identifier{0, 1, OX2_STREAM_GYRO, 0}}) {
        // Checked before the lookup below, because indexing a map with a missing key would insert
        // an entry instead of failing.
        ASSERT_EQ(extrinsics.count(id), 1u);
        const float* r = extrinsics[id].second.rotation;
        // Elements 0, 4 and 8 are the diagonal of the 3 by 3 rotation, so ones there and a zero
        // beside them fit the identity.
        EXPECT_EQ(r[0], 1);
        EXPECT_EQ(r[4], 1);
        EXPECT_EQ(r[8], 1);
        EXPECT_EQ(r[1], 0);
    }
}

TEST_P(MadeBags, Version3Samples) {
    ros_reader reader(path("v3"), nullptr);
    // The time line ends at 5 s and the first frame lies at 0.5 s, which leaves 4.5 s.
    EXPECT_EQ(reader.query_duration(), nanoseconds(4500000000));
    reader.enable_stream({{0, 0, OX2_STREAM_DEPTH, 0}, {0, 1, OX2_STREAM_GYRO, 0}, {0, 2, OX2_STREAM_POSE, 0}});
    int images = 0, samples = 0, poses = 0, notifications = 0;
    for (auto r = reader.read_next_data(); r->type() != serialized_end_of_file::kind; r = reader.read_next_data()) {
        // The cast gives null for records of another kind, so each record is tried as a
        // notification first and then as a frame.
        if (auto n = r->as<serialized_notification>()) {
            ++notifications;
            EXPECT_EQ(n->notif.severity, OX2_LOG_SEVERITY_ERROR);
            EXPECT_EQ(n->notif.timestamp, 1.5e12);
            continue;
        }
        auto f = r->as<serialized_frame>();
        if (!f) continue;  // the change of depth units
        const frame& played = static_cast<const frame&>(*f->frame.frame);
        if (f->stream_id.stream_type == OX2_STREAM_DEPTH) {
            ++images;
            // The first byte of each image is its running number, so a lost, repeated or reordered
            // image fails here. The system time follows the same count: image 1 has 1501 and image
            // 10 has 1510.
            EXPECT_EQ(played.data[0], images);
            EXPECT_EQ(played.get_frame_metadata(OX2_FRAME_METADATA_FRAME_COUNTER), images);
            EXPECT_DOUBLE_EQ(played.get_frame_system_time(), 1500.0 + images);
        } else if (f->stream_id.stream_type == OX2_STREAM_GYRO) {
            ++samples;
            float xyz[3];
            // Copied out because the frame keeps its payload as plain bytes, which should not be
            // read through a float pointer.
            std::memcpy(xyz, played.data.data(), sizeof(xyz));
            EXPECT_EQ(xyz[2], samples);
        } else {
            ++poses;
            ox2_pose pose;
            std::memcpy(&pose, played.data.data(), sizeof(pose));
            EXPECT_EQ(pose.acceleration.x, 1.5f);
            EXPECT_EQ(pose.angular_velocity.z, 2.5f);
            EXPECT_EQ(pose.tracker_confidence, 3u);
            EXPECT_EQ(pose.mapper_confidence, 2u);
            // The first pose stands at 13.0 and the tenth at 22.0.
            EXPECT_DOUBLE_EQ(played.get_frame_timestamp(), 12.0 + poses);
        }
    }
    // The checks inside the loop say nothing when no record arrives, so the totals are needed to
    // prove that all were played.
    EXPECT_EQ(images, 10);
    EXPECT_EQ(samples, 10);
    EXPECT_EQ(poses, 10);
    EXPECT_EQ(notifications, 1);
    // The last records, at 5 s, end the time line; the duration counts from the first frame.
    EXPECT_NO_THROW(reader.seek_to_time(nanoseconds(5000000000)));
    // One nanosecond past the last record is out of range, while the end itself is accepted.
    EXPECT_THROW(reader.seek_to_time(nanoseconds(5000000001)), invalid_value_exception);
}

TEST_P(MadeBags, Version2HasPropertiesAndNoOptionRecords) {
    ros_reader reader(path("v2"), nullptr);
    auto d = reader.query_device_description(nanoseconds(0));
    // The value comes from the sensor's properties, as this version of the file keeps no option
    // records that the reader accepts.
    EXPECT_FLOAT_EQ(option_value(d, OX2_OPTION_DEPTH_UNITS), 0.001f);
    auto options = std::dynamic_pointer_cast<options_interface>(
        d.get_sensors_snapshots().at(0).get_sensor_extensions_snapshots().find(OX2_EXTENSION_OPTIONS));
    EXPECT_STREQ(options->get_option(OX2_OPTION_DEPTH_UNITS).get_description(), "Read only option of 28");
    reader.enable_stream({{0, 0, OX2_STREAM_DEPTH, 0}});
    EXPECT_TRUE(reader.read_next_data()->as<serialized_frame>());
    // The option record in the file is of a type that the reader does not know for this version.
    // It raises an error naming type and topic, and the position must still advance, or the next
    // read would fail in the same way.
    EXPECT_EQ(ox2_test::message_of([&] { reader.read_next_data(); }),
              "Unknown message type: std_msgs/Float32(Topic: /device_0/sensor_0/option/Depth Units/value)");
    EXPECT_TRUE(reader.read_next_data()->as<serialized_frame>());  // the reader went past it
}

TEST_P(MadeBags, Version1MapsOntoTheCurrentRecords) {
    ros_reader reader(path("v1"), nullptr);
    EXPECT_EQ(reader.get_file_version(), 1u);
    auto d = reader.query_device_description(nanoseconds(0));
    auto device_info = std::dynamic_pointer_cast<info_interface>(d.get_device_extensions_snapshots().find(OX2_EXTENSION_INFO));
    EXPECT_EQ(device_info->get_info(OX2_CAMERA_INFO_NAME), "Quellix OrVix TQ9");
    EXPECT_EQ(device_info->get_info(OX2_CAMERA_INFO_PRODUCT_ID), "2150");
    // A field that the old file does not carry is still present in the description, with a
    // placeholder text.
    EXPECT_EQ(device_info->get_info(OX2_CAMERA_INFO_SERIAL_NUMBER), "N/A");
    ASSERT_EQ(d.get_sensors_snapshots().size(), 2u);
    auto sensor0 = std::dynamic_pointer_cast<info_interface>(
        d.get_sensors_snapshots()[0].get_sensor_extensions_snapshots().find(OX2_EXTENSION_INFO));
    EXPECT_EQ(sensor0->get_info(OX2_CAMERA_INFO_NAME), "Sensor 0");
    EXPECT_EQ(sensor0->get_info(OX2_CAMERA_INFO_FIRMWARE_VERSION), "5.1");
    auto& profiles0 = d.get_sensors_snapshots()[0].get_stream_profiles();
    ASSERT_EQ(profiles0.size(), 2u);  // infrared 2, and the pose stream every sensor lists
    EXPECT_EQ(profiles0[0]->get_stream_type(), OX2_STREAM_INFRARED);
    EXPECT_EQ(profiles0[0]->get_stream_index(), 2);
    EXPECT_EQ(profiles0[0]->get_format(), OX2_FORMAT_Y8);
    EXPECT_EQ(profiles0[1]->get_stream_type(), OX2_STREAM_POSE);
    auto& profiles1 = d.get_sensors_snapshots()[1].get_stream_profiles();
    ASSERT_GE(profiles1.size(), 1u);
    EXPECT_EQ(profiles1[0]->get_stream_type(), OX2_STREAM_ACCEL);
    EXPECT_EQ(profiles1[0]->get_framerate(), 250u);
    auto extrinsics = d.get_extrinsics_map();
    const stream_identifier infrared2{0, 0, OX2_STREAM_INFRARED, 2};
    // Indexing below would create an empty entry for a missing key, so its presence is settled
    // first.
    ASSERT_EQ(extrinsics.count(infrared2), 1u);
    EXPECT_EQ(extrinsics[infrared2].first, 7u);
    EXPECT_EQ(extrinsics[infrared2].second.translation[0], 0.5f);

    reader.enable_stream({{0, 0, OX2_STREAM_INFRARED, 2}, {0, 1, OX2_STREAM_ACCEL, 0}, {0, 0, OX2_STREAM_POSE, 0}});
    // The three reads rely on the recorded order of image, accelerometer sample and pose; each
    // search starts where the last one stopped.
    auto image = next_of_kind(reader, serialized_frame::kind);
    ASSERT_TRUE(image);
    const frame& played = static_cast<const frame&>(*image->as<serialized_frame>()->frame.frame);
    EXPECT_DOUBLE_EQ(played.get_frame_system_time(), 1500.0);
    EXPECT_EQ(played.get_frame_timestamp_domain(), OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK);
    EXPECT_EQ(played.get_frame_number(), 5u);
    auto accel = next_of_kind(reader, serialized_frame::kind);
    ASSERT_TRUE(accel);
    EXPECT_EQ(accel->as<serialized_frame>()->stream_id, (stream_identifier{0, 1, OX2_STREAM_ACCEL, 0}));
    auto pose = next_of_kind(reader, serialized_frame::kind);
    ASSERT_TRUE(pose);
    EXPECT_DOUBLE_EQ(pose->as<serialized_frame>()->frame->get_frame_timestamp(), 1234.0);

    // Back at the start, the image would come first again. With its stream disabled the first
    // frame has to be the accelerometer sample, although the stream was enabled before the seek.
    reader.seek_to_time(nanoseconds(0));
    reader.disable_stream({{0, 0, OX2_STREAM_INFRARED, 2}});
    auto after = next_of_kind(reader, serialized_frame::kind);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->as<serialized_frame>()->stream_id.stream_type, OX2_STREAM_ACCEL);
    EXPECT_EQ(reader.fetch_last_frames(nanoseconds(2500000000)).size(), 1u);  // the accelerometer sample
}

// The count is read from the file and refused in the constructor, before two billion sensors are
// described.
TEST_P(MadeBags, Version1SensorCountIsBounded) {
    EXPECT_EQ(ox2_test::message_of([&] { ros_reader(path("v1-sensor-count"), nullptr); }),
              "Failed to create ros reader: Invalid sensor count in legacy file: 2000000000");
}

// Copies of the version-3 file that the bag library alone would open and play with data missing.
TEST_P(MadeBags, DamagedCopiesAreRefused) {
    // The messages are regular expressions, so literal parentheses are escaped and digits stand
    // for an offset that varies.
    const struct {
        const char* file;
        const char* message;  // an expression: offsets differ between compressions
    } cases[] = {
        {"v3-index-connection-topic",
         "Invalid file format, connection 18 \\(topic \"/device_0/sensor_0/Depth_0/image/data\"\\) differs between "
         "its copies in the file"},
        {"v3-index-entry-time", "Invalid file format, index entry at \\d+ differs in time from its message"},
    };
    for (const auto& c : cases) {
        const std::string message = ox2_test::message_of([&] { ros_reader(path(c.file), nullptr); });
        // The whole text has to match, including the prefix that the constructor puts before the
        // cause.
        EXPECT_TRUE(std::regex_match(message, std::regex(std::string("Failed to create ros reader: ") + c.message)))
            << c.file << ": " << message;
    }
}

// The parameters cannot serve as test names themselves, since one is empty and the other has a
// hyphen, and GoogleTest takes only letters, digits and underscores. They are named after the
// compression instead: lz4 for the empty suffix, none for the other.
INSTANTIATE_TEST_SUITE_P(Compressions, MadeBags, ::testing::Values("", "-uncompressed"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).empty() ? std::string("lz4") : std::string("none");
                         });

}  // namespace
