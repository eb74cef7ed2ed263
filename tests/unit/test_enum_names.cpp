// Display names of every public enumeration.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "liborvix2/ox2.h"

namespace {

// A table pairs each public enumeration with its conversion function and the texts expected for
// its values, and one loop checks every row. The functions take different enum types, so each is
// wrapped to accept a plain int, which also lets the loop pass numbers outside the enumeration. A
// text's position in its row is the value it belongs to, and the length of the row marks the first
// value out of range. A second test compares pairs of functions that convert the same enumeration.
struct names_case {
    const char* enumeration;
    std::function<const char*(int)> to_string;
    std::vector<const char*> names;
};

// The enum type is deduced from the function pointer, so a row only has to name its function. The
// lambda keeps a copy of the pointer and casts the int just before the call, which gives all rows
// one common type.
template <class E>
std::function<const char*(int)> caller(const char* (*f)(E)) {
    return [f](int v) { return f(static_cast<E>(v)); };
}

// The order within a row is numeric: "Depth" stands at position 1 of the stream row, so value 1
// must give that text. When a value is added to an enumeration, its text has to go at the matching
// position, since a text put elsewhere shifts all those after it.
std::vector<names_case> all_cases() {
    return {
        {"exception_type", caller(ox2_exception_type_to_string),
         {"Unknown", "Camera Disconnected", "Backend", "Invalid Value", "Wrong Api Call Sequence",
          "Not Implemented", "Device In Recovery Mode", "Io"}},
        {"stream", caller(ox2_stream_to_string),
         {"Any", "Depth", "Color", "Infrared", "Fisheye", "Gyro", "Accel", "Gpio", "Pose", "Confidence"}},
        {"format", caller(ox2_format_to_string),
         {"ANY", "Z16", "DISPARITY16", "XYZ32F", "YUYV", "RGB8", "BGR8", "RGBA8", "BGRA8", "Y8", "Y16", "RAW10",
          "RAW16", "RAW8", "UYVY", "MOTION_RAW", "MOTION_XYZ32F", "GPIO_RAW", "6DOF", "DISPARITY32"}},
        {"distortion", caller(ox2_distortion_to_string),
         {"None", "Modified Brown Conrady", "Inverse Brown Conrady", "Ftheta", "Brown Conrady"}},
        {"option", caller(ox2_option_to_string),
         {"Backlight Compensation", "Brightness", "Contrast", "Exposure", "Gain", "Gamma", "Hue", "Saturation",
          "Sharpness", "White Balance", "Enable Auto Exposure", "Enable Auto White Balance", "Visual Preset",
          "Laser Power", "Accuracy", "Motion Range", "Filter Option", "Confidence Threshold", "Emitter Enabled",
          "Frames Queue Size", "Total Frame Drops", "Auto Exposure Mode", "Power Line Frequency",
          "Asic Temperature", "Error Polling Enabled", "Projector Temperature", "Output Trigger Enabled",
          "Motion Module Temperature", "Depth Units", "Enable Motion Correction", "Auto Exposure Priority",
          "Color Scheme", "Histogram Equalization Enabled", "Min Distance", "Max Distance", "Texture Source",
          "Filter Magnitude", "Filter Smooth Alpha", "Filter Smooth Delta", "Holes Fill", "Stereo Baseline",
          "Auto Exposure Converge Step"}},
        {"camera_info", caller(ox2_camera_info_to_string),
         {"Name", "Serial Number", "Firmware Version", "Recommended Firmware Version", "Physical Port",
          "Debug Op Code", "Advanced Mode", "Product Id", "Camera Locked", "Usb Type Descriptor"}},
        {"frame_metadata", caller(ox2_frame_metadata_to_string),
         {"Frame Counter", "Frame Timestamp", "Sensor Timestamp", "Actual Exposure", "Gain Level",
          "Auto Exposure", "White Balance", "Time Of Arrival", "Temperature", "Backend Timestamp", "Actual Fps"}},
        {"timestamp_domain", caller(ox2_timestamp_domain_to_string), {"Hardware Clock", "System Time"}},
        {"notification_category", caller(ox2_notification_category_to_string),
         {"Frames Timeout", "Frame Corrupted", "Hardware Error", "Hardware Event", "Unknown Error",
          "Firmware Update Recommended"}},
        {"log_severity", caller(ox2_log_severity_to_string), {"Debug", "Info", "Warn", "Error", "Fatal", "None"}},
        {"playback_status", caller(ox2_playback_status_to_string), {"Unknown", "Playing", "Paused", "Stopped"}},
        {"extension", caller(ox2_extension_to_string),
         {"Unknown", "Debug", "Info", "Motion", "Options", "Video", "Roi", "Depth Sensor", "Video Frame",
          "Motion Frame", "Composite Frame", "Points", "Depth Frame", "Advanced Mode", "Record", "Video Profile",
          "Playback", "Depth Stereo Sensor", "Disparity Frame", "Motion Profile", "Pose Frame", "Pose Profile",
          "Tq9", "Software Device", "Software Sensor"}},
        {"mq210_visual_preset", caller(ox2_mq210_visual_preset_to_string),
         {"Short Range", "Long Range", "Background Segmentation", "Gesture Recognition", "Object Scanning",
          "Face Analytics", "Face Login", "Gr Cursor", "Default", "Mid Range", "Ir Only"}},
    };
}

}  // namespace

TEST(EnumNames, EveryValueThenOutOfRange) {
    for (const auto& c : all_cases()) {
        // The count comes from the row and not from the enumeration's own constant. A value added
        // to the library but not to the table therefore fails the "UNKNOWN" check below, because
        // the function already returns a name for it.
        const int count = static_cast<int>(c.names.size());
        // The enumeration and the value are added to the message, since every row fails on this
        // same line and could not be told apart otherwise.
        for (int v = 0; v < count; ++v) EXPECT_STREQ(c.to_string(v), c.names[static_cast<size_t>(v)]) << c.enumeration << " " << v;
        // This is the first value past the end. For timestamp_domain, with its two names, 0 and 1
        // are named and 2 must give "UNKNOWN".
        EXPECT_STREQ(c.to_string(count), "UNKNOWN") << c.enumeration;
        // A negative number must be caught as well, since a check against the upper end alone
        // would let it through.
        EXPECT_STREQ(c.to_string(-1), "UNKNOWN") << c.enumeration;
        // EXPECT_EQ on two char pointers compares addresses, not characters. The function must
        // return the same stored text each time, so a caller may keep the pointer and need not
        // free it.
        EXPECT_EQ(c.to_string(0), c.to_string(0)) << c.enumeration << ": the same text must come back";
    }
}

TEST(EnumNames, AliasesAgree) {
    // The range runs from -1 up to and including the count, so both functions are compared on
    // every valid value and on one invalid value at each end. The pointers themselves must match,
    // which is stricter than equal text: both names have to hand out the same stored string, for
    // "UNKNOWN" too.
    for (int v = -1; v <= OX2_EXTENSION_COUNT; ++v)
        EXPECT_EQ(ox2_extension_to_string(static_cast<ox2_extension>(v)),
                  ox2_extension_type_to_string(static_cast<ox2_extension>(v)));
    // The two metadata functions are held to the same rule, with a loop of their own because the
    // enum type and its count differ.
    for (int v = -1; v <= OX2_FRAME_METADATA_COUNT; ++v)
        EXPECT_EQ(ox2_frame_metadata_to_string(static_cast<ox2_frame_metadata_value>(v)),
                  ox2_frame_metadata_value_to_string(static_cast<ox2_frame_metadata_value>(v)));
}
