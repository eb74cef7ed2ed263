// Topic names, enumeration texts and time conversions of recording files.
#include <gtest/gtest.h>

#include <stdexcept>

#include "exceptions.h"
#include "media/ros/ros-file-format.h"
#include "unit/exception-message.h"

using namespace liborvix;
using device_serializer::nanoseconds;
using device_serializer::stream_identifier;

namespace {

// Covers two-digit numbers (12, 10), what may follow the stream element (info, image/data,
// imu/metadata) and the largest 32-bit sensor index, 4294967295, which a signed parse would not
// hold.
TEST(RosFileFormat, TopicsParseIntoTheirIdentifiers) {
    struct row {
        const char* topic;
        stream_identifier expected;
    };
    const row rows[] = {
        {"/device_12/sensor_3/Infrared_2/info", {12, 3, OX2_STREAM_INFRARED, 2}},
        {"/device_0/sensor_1/Depth_0/image/data", {0, 1, OX2_STREAM_DEPTH, 0}},
        {"/device_0/sensor_4294967295/Gyro_10/imu/metadata", {0, 4294967295u, OX2_STREAM_GYRO, 10}},
    };
    for (const auto& r : rows) EXPECT_EQ(ros_topic::get_stream_identifier(r.topic), r.expected) << r.topic;
    // Elements are counted from the empty text before the leading slash: 0 is "", 1 is "device_0",
    // 2 is "sensor_0", 3 is "Depth_0" and 4 is "tf".
    EXPECT_EQ(ros_topic::get<4>("/device_0/sensor_0/Depth_0/tf"), "tf");
    EXPECT_EQ(ros_topic::get<0>("/device_0"), "");
}

TEST(RosFileFormat, MalformedTopicsFailWithTheirOwnTexts) {
    try {
        // "tf" is element 4, so 5 is the first index past the end. FAIL() is reached only if
        // nothing was thrown, and it leaves the test.
        ros_topic::get<5>("/device_0/sensor_0/Depth_0/tf");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Requeted index \"5\" is out of bound of topic: \"/device_0/sensor_0/Depth_0/tf\"");
    }
    try {
        // The prefix is matched with its case, so "Device_0" does not count as "device_" and the
        // text quotes the whole element.
        ros_topic::get_device_index("/Device_0/sensor_0/info");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to get id after prefix \"device_\"from string \"Device_0\"");
    }
    // Here the prefix matches but no number follows. That gives std::invalid_argument, a
    // logic_error, which a handler for std::runtime_error does not catch.
    EXPECT_THROW(ros_topic::get_device_index("/device_x/sensor_0"), std::invalid_argument);
    // Type and index are resolved separately: "Depth" without "_0" still names a type, and only
    // asking for its index throws.
    EXPECT_EQ(ros_topic::get_stream_type("/device_0/sensor_0/Depth/info"), OX2_STREAM_DEPTH);
    EXPECT_THROW(ros_topic::get_stream_index("/device_0/sensor_0/Depth/info"), std::invalid_argument);
}

TEST(RosFileFormat, BuildersFollowTheGrammar) {
    const stream_identifier infrared{0, 1, OX2_STREAM_INFRARED, 2};
    const stream_identifier pose{0, 3, OX2_STREAM_POSE, 0};
    // An empty list gives the bare root, and one element gets a leading slash but no trailing one.
    EXPECT_EQ(ros_topic::create_from({}), "/");
    EXPECT_EQ(ros_topic::create_from({"a"}), "/a");
    EXPECT_EQ(ros_topic::file_version_topic(), "/file_version");
    EXPECT_EQ(ros_topic::frame_data_topic(infrared), "/device_0/sensor_1/Infrared_2/image/data");
    EXPECT_EQ(ros_topic::frame_metadata_topic(infrared), "/device_0/sensor_1/Infrared_2/image/metadata");
    // The 4 passed as second argument becomes the last element, after "tf".
    EXPECT_EQ(ros_topic::stream_extrinsic_topic(infrared, 4), "/device_0/sensor_1/Infrared_2/tf/4");
    EXPECT_EQ(ros_topic::video_stream_info_topic(infrared), "/device_0/sensor_1/Infrared_2/info/camera_info");
    EXPECT_EQ(ros_topic::pose_twist_topic(pose), "/device_0/sensor_3/Pose_0/pose/twist/data");
    // Option and notification topics embed the display name, spaces included, so a changed display
    // name changes the topic written to the file.
    EXPECT_EQ(ros_topic::option_value_topic({0, 1}, OX2_OPTION_ENABLE_AUTO_EXPOSURE),
              "/device_0/sensor_1/option/Enable Auto Exposure/value");
    EXPECT_EQ(ros_topic::notification_topic({0, 2}, OX2_NOTIFICATION_CATEGORY_FRAMES_TIMEOUT),
              "/device_0/sensor_2/notification/Frames Timeout");
    // None of these values has a ros type. The text ends in the number of the enumerator, so the
    // expected string is built from the same cast.
    for (ox2_stream type : {OX2_STREAM_ANY, OX2_STREAM_GPIO, OX2_STREAM_COUNT}) {
        EXPECT_EQ(ox2_test::message_of([&] { ros_topic::frame_data_topic({0, 0, type, 0}); }),
                  "Unknown stream type when resolving ros type: " + std::to_string(static_cast<int>(type)));
    }
}

TEST(RosFileFormat, TextsConvertByExactDisplayName) {
    ox2_option option;
    convert("Depth Units", option);
    EXPECT_EQ(option, OX2_OPTION_DEPTH_UNITS);
    try {
        // Only the case differs from the text accepted above, which is enough to be refused.
        convert("depth units", option);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to convert source: \"depth units\" to matching ox2_optin");
    }
    ox2_format format;
    // Two texts lead to Y8, the encoding name "8UC1" and the display name. In the other direction
    // Z16 is written as "mono16", while YUYV keeps its own name.
    convert("8UC1", format);
    EXPECT_EQ(format, OX2_FORMAT_Y8);
    convert("Y8", format);
    EXPECT_EQ(format, OX2_FORMAT_Y8);
    EXPECT_THROW(convert("y8", format), std::runtime_error);
    EXPECT_EQ(convert(OX2_FORMAT_Z16), "mono16");
    EXPECT_EQ(convert(OX2_FORMAT_YUYV), "YUYV");
    ox2_timestamp_domain domain = OX2_TIMESTAMP_DOMAIN_COUNT;
    EXPECT_TRUE(try_parse("System Time", domain));
    EXPECT_EQ(domain, OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
    // An underscore, an empty text and a trailing space all fail, so nothing is trimmed or
    // normalised. The domain is set to COUNT before each try to show that a failed parse leaves
    // the output untouched.
    for (const char* text : {"SYSTEM_TIME", "", "System Time "}) {
        domain = OX2_TIMESTAMP_DOMAIN_COUNT;
        EXPECT_FALSE(try_parse(text, domain)) << text;
        EXPECT_EQ(domain, OX2_TIMESTAMP_DOMAIN_COUNT);
    }
}

TEST(RosFileFormat, TimesRoundAndCarry) {
    // rosbag accepts no message stamped earlier than ros::TIME_MIN, which is 0 s and 1 ns, so zero
    // is raised to 1 ns. Reading maps 1 ns back to zero, and a real time of 1 ns therefore comes
    // back as zero too.
    EXPECT_EQ(to_bag_time(nanoseconds(0)), (bag_time{0, 1}));
    EXPECT_EQ(to_bag_time(nanoseconds(1)), (bag_time{0, 1}));
    EXPECT_EQ(to_file_time(to_bag_time(nanoseconds(0))), nanoseconds(0));
    EXPECT_EQ(to_file_time(to_bag_time(nanoseconds(1))), nanoseconds(0));
    EXPECT_EQ(to_bag_time(nanoseconds(1500000000)), (bag_time{1, 500000000}));
    EXPECT_EQ(to_bag_time(nanoseconds(999999999)), (bag_time{0, 999999999}));
    // A seek target keeps zero, as it is compared with message times and not written.
    EXPECT_EQ(to_seek_bag_time(nanoseconds(0)), (bag_time{0, 0}));
    // Frame stamps are in milliseconds: 1234.5 ms is 1 s and 234500000 ns.
    EXPECT_EQ(frame_stamp(1234.5), (bag_time{1, 234500000}));
    EXPECT_EQ(frame_stamp(1500.25), (bag_time{1, 500250000}));
    EXPECT_EQ(split_seconds(0.9999999996), (bag_time{1, 0}));  // a rounded-up 10^9 carries
    EXPECT_DOUBLE_EQ(frame_stamp_to_ms({1, 500250000}), 1500.25);
}

}  // namespace
