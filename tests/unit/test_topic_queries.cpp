// Which topics the reader's queries select, and the names of version-1 files.
#include <gtest/gtest.h>

#include <stdexcept>

#include "exceptions.h"
#include "media/ros/legacy-file-format.h"
#include "media/ros/topic-queries.h"
#include "unit/exception-message.h"

using namespace liborvix;
using device_serializer::stream_identifier;

namespace {

// One topic name and whether the query under test should select it.
struct selection {
    const char* topic;
    bool selected;
};

// A template because the version-1 queries and the current ones are passed in as they are; all it
// needs is a matches method. The topic is added to a failure to tell the rows apart.
template <class Query>
void expect_selections(const Query& query, std::initializer_list<selection> rows) {
    for (const auto& row : rows) EXPECT_EQ(query.matches(row.topic), row.selected) << row.topic;
}

// The rejected rows matter most here: they are near misses that a looser pattern would let in. A
// topic has to match from its first character to its last, so both "/other" in front and "_extra"
// behind rule it out.
TEST(TopicQueries, CurrentLayout) {
    expect_selections(FrameQuery(), {
                                        {"/device_0/sensor_1/Color_0/image/data", true},
                                        {"/device_0/sensor_2/Accel_0/imu/data", true},
                                        {"/device_0/sensor_3/Pose_0/pose/transform/data", true},
                                        {"/device_0/sensor_1/Color_0/image/metadata", false},
                                        {"/device_0/sensor_3/Pose_0/pose/accel/data", false},
                                        {"/device_0/sensor_1/Color_0/info", false},
                                        {"/file_version", false},
                                        {"/device_0/sensor_1/Color_0/image/data_extra", false},
                                        {"/other/device_0/sensor_1/Color_0/image/data", false},
                                    });
    // The argument is the device; the sensor may have any number, including one of two digits.
    // Info topics one level up, for the device, or one level down, for a stream, are not selected.
    expect_selections(SensorInfoQuery(0), {
                                              {"/device_0/sensor_0/info", true},
                                              {"/device_0/sensor_12/info", true},
                                              {"/device_0/info", false},
                                              {"/device_0/sensor_0/Depth_0/info", false},
                                          });
    // The identifier reads device 0, sensor 1, depth, stream index 1. Numbers must match whole:
    // index 1 does not select Depth_10, nor does sensor 1 select sensor_11.
    expect_selections(StreamQuery({0, 1, OX2_STREAM_DEPTH, 1}), {
                                                                    {"/device_0/sensor_1/Depth_1/image/data", true},
                                                                    {"/device_0/sensor_1/Depth_10/image/data", false},
                                                                    {"/device_0/sensor_11/Depth_1/image/data", false},
                                                                });
    // A pose is recorded under three topics, but only the transform counts as its frame. Selecting
    // accel or twist as well would yield several hits for one pose.
    expect_selections(StreamQuery({0, 3, OX2_STREAM_POSE, 0}), {
                                                                   {"/device_0/sensor_3/Pose_0/pose/transform/data", true},
                                                                   {"/device_0/sensor_3/Pose_0/pose/accel/data", false},
                                                                   {"/device_0/sensor_3/Pose_0/pose/twist/data", false},
                                                               });
    // Depth_01 is refused although it has the same numeric value as Depth_0, because the index is
    // compared as text.
    expect_selections(ExtrinsicsQuery({0, 1, OX2_STREAM_DEPTH, 0}), {
                                                                        {"/device_0/sensor_1/Depth_0/tf/0", true},
                                                                        {"/device_0/sensor_11/Depth_0/tf/0", false},
                                                                        {"/device_0/sensor_1/Depth_01/tf/0", false},
                                                                    });
    // An option name may contain spaces. Only its value is selected, not its description.
    expect_selections(OptionsQuery(), {
                                          {"/device_0/sensor_1/option/Depth Units/value", true},
                                          {"/device_0/sensor_1/option/Depth Units/description", false},
                                      });
    // A combination of no queries selects nothing, rather than everything.
    expect_selections(MultipleRegexTopicQuery({}), {{"/device_0/sensor_0/info", false}});
    // A null argument is fine here, since the answer is false whatever is asked.
    EXPECT_FALSE(FalseQuery()(nullptr));
    // The bars make this an alternation inside a larger expression, and pose/transform is what
    // keeps the other pose topics out.
    EXPECT_EQ(RegexTopicQuery::data_msg_types(), "image|imu|pose/transform");
}

// The topic ends like an image topic but has a stream name of 100000 letters. The answer has to be
// a plain false, with no exception and no crash from the length.
TEST(TopicQueries, LongTopicsMatchNothing) {
    const std::string topic = "/device_0/sensor_0/" + std::string(100000, 'a') + "_0/image/data";
    EXPECT_FALSE(FrameQuery().matches(topic));
}

// In this layout the stream type is a word in the path and the last number stands for the sensor.
// Stream info sits under /camera/ too, but is not a frame.
TEST(TopicQueries, Version1Layout) {
    expect_selections(legacy_file_format::FrameQuery(), {
                                                            {"/camera/DEPTH/image_raw/0", true},
                                                            {"/imu/ACCLEROMETER/imu_raw/0", true},
                                                            {"/camera/ox_6DoF0/0", true},
                                                            {"/camera/ox_stream_info/0", false},
                                                        });
    // The stream index 2 is joined to the word, as in INFRARED2, while sensor 1 is the last
    // element. That element is also matched whole, so 10 is refused.
    expect_selections(legacy_file_format::StreamQuery({0, 1, OX2_STREAM_INFRARED, 2}),
                      {{"/camera/INFRARED2/image_raw/1", true}, {"/camera/INFRARED2/image_raw/10", false}});
    // The first element depends on the type: the gyroscope is under /imu/, infrared under
    // /camera/. Index 0 adds no digit to the word.
    EXPECT_TRUE(legacy_file_format::FrameInfoExt({0, 0, OX2_STREAM_GYRO, 0}).matches("/imu/GYROMETER/ox_frame_info_ext/0"));
    EXPECT_TRUE(legacy_file_format::FrameInfoExt({0, 0, OX2_STREAM_INFRARED, 2}).matches("/camera/INFRARED2/ox_frame_info_ext/0"));
}

// Covers both directions between words and stream types, then the identifiers, camera info and
// timestamp domains read from version-1 files.
TEST(TopicQueries, Version1Words) {
    using legacy_file_format::parse_stream_type;
    using legacy_file_format::stream_type_to_string;
    struct row {
        const char* word;
        ox2_stream type;
        int index;
    };
    // A word without a number means index 0. ACCLEROMETER is the spelling the format uses; the
    // usual spelling is refused further down.
    for (const row& r : {row{"INFRARED", OX2_STREAM_INFRARED, 0}, row{"INFRARED2", OX2_STREAM_INFRARED, 2},
                         row{"ACCLEROMETER", OX2_STREAM_ACCEL, 0}, row{"GYROMETER", OX2_STREAM_GYRO, 0},
                         row{"ox_6DoF1", OX2_STREAM_POSE, 1}}) {
        const stream_descriptor d = parse_stream_type(r.word);
        EXPECT_EQ(d.type, r.type) << r.word;
        EXPECT_EQ(d.index, r.index) << r.word;
    }
    EXPECT_EQ(ox2_test::message_of([] { parse_stream_type("ACCELEROMETER"); }), "Unknown stream type : ACCELEROMETER");
    // DEPTH is a known word, but what follows it is not an index, so the exception is of another
    // type than for an unknown word.
    EXPECT_THROW(parse_stream_type("DEPTHX"), std::invalid_argument);
    // Infrared with index 1 has no word in this format, so it is refused instead of being written
    // as something that reads back differently.
    EXPECT_THROW(stream_type_to_string({OX2_STREAM_INFRARED, 1}), io_exception);
    EXPECT_EQ(stream_type_to_string({OX2_STREAM_INFRARED, 0}), "INFRARED");
    // A pose keeps its index even when it is 0, unlike infrared, whose 0 is dropped.
    EXPECT_EQ(stream_type_to_string({OX2_STREAM_POSE, 0}), "ox_6DoF0");
    // The device is 0, the sensor comes from the last element and the stream index from the digit
    // in the word: 1 and 2 here.
    EXPECT_EQ(legacy_file_format::get_stream_identifier("/camera/INFRARED2/image_raw/1"),
              (stream_identifier{0, 1, OX2_STREAM_INFRARED, 2}));
    EXPECT_EQ(legacy_file_format::get_stream_identifier("/camera/ox_6DoF0/3"), (stream_identifier{0, 3, OX2_STREAM_POSE, 0}));
    // Starts at a value that is no real camera info, so the check below can pass only if the call
    // has written its result.
    ox2_camera_info info = OX2_CAMERA_INFO_COUNT;
    // The identifier is recognised despite its mix of upper and lower case digits and its uneven
    // spacing.
    EXPECT_TRUE(legacy_file_format::info_from_string(
        "{ 0X7B79605B, 0x5e36, 0x4ABE,{ 0xb1, 0x01, 0x94, 0x86, 0xb8, 0x9a, 0xfe, 0xbe } }", info));
    EXPECT_EQ(info, OX2_CAMERA_INFO_FIRMWARE_VERSION);
    // Differs from the one above in its first number only. An unknown identifier is reported by
    // the return value, not by an exception.
    EXPECT_FALSE(legacy_file_format::info_from_string(
        "{ 0x11111111, 0x5e36, 0x4abe,{ 0xb1, 0x01, 0x94, 0x86, 0xb8, 0x9a, 0xfe, 0xbe } }", info));
    // Malformed text of great length must also end in false.
    EXPECT_FALSE(legacy_file_format::info_from_string(std::string(100000, '{'), info));
    // Domains 1 and 2 are known here; 3 is refused with an exception rather than mapped to a
    // default.
    EXPECT_EQ(legacy_file_format::convert(1), OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK);
    EXPECT_EQ(legacy_file_format::convert(2), OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
    EXPECT_THROW(legacy_file_format::convert(3), std::runtime_error);
}

}  // namespace
