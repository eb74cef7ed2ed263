// Every stereo model on the simulated cameras of the maker, through the exported functions: what
// each model is built as, its sensors, options, default profiles and frame-matcher trees.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "exception-message.h"
#include "exceptions.h"
#include "kt7-model-rig.h"
#include "matcher.h"
#include "stream.h"

namespace {

using ox2_test::counter_frames;
using ox2_test::registered_options;
using ox2_test::stereo_model_rig;

// "Depth 0 1280x720 Z16 30" for each default profile of the sensor.
std::set<std::string> defaults_of(liborvix::sensor_interface& s) {
    // A set ignores the order of the profiles and folds equal texts into one, so duplicates among
    // the defaults do not show.
    std::set<std::string> texts;
    for (const auto& p : s.get_stream_profiles()) {
        if (!p->is_default()) continue;
        std::ostringstream text;
        text << ox2_stream_to_string(p->get_stream_type()) << " " << p->get_stream_index() << " ";
        // Motion profiles fail this cast and get no size, which gives texts such as "Gyro 0
        // MOTION_XYZ32F 1000".
        if (auto video = std::dynamic_pointer_cast<liborvix::video_stream_profile_interface>(p))
            text << video->get_width() << "x" << video->get_height() << " ";
        text << ox2_format_to_string(p->get_format()) << " " << p->get_framerate();
        texts.insert(text.str());
    }
    return texts;
}

// These strings are compared letter for letter with the matcher names, including the space before
// each closing bracket. In F the depth and both infrared streams sit under FN; the T strings put
// the same streams under TS, with the other streams of the model beside them.
const std::string F = "(FN: I Depth I Infrared I Infrared )";
const std::string T = "(TS: I Depth I Infrared I Infrared )";
const std::string T_C = "(TS: I Depth I Infrared I Infrared I Color )";
const std::string T_M = "(TS: I Depth I Infrared I Infrared I Fisheye I Accel I Gyro )";
const std::string T_C_M = "(TS: I Depth I Infrared I Infrared I Color I Fisheye I Accel I Gyro )";
const std::string motion = "(TS: I Fisheye I Accel I Gyro )";

// One row of the table below. The vectors sensors and defaults run in parallel: defaults[i]
// belongs to sensors[i], so a sensor added to a row needs its set of defaults at the same place.
struct model_case {
    uint16_t pid;
    const char* name;
    std::vector<std::string> sensors;
    std::set<int> added, removed;  // depth options beside those of the plain stereo device
    std::string with_counter, without_counter;
    std::vector<std::set<std::string>> defaults;  // per sensor
};

const std::vector<std::string> S = {"Stereo Module"};
const std::vector<std::string> S_RGB = {"Stereo Module", "RGB Camera"};
const std::vector<std::string> S_W_M = {"Stereo Module", "Wide FOV Camera", "Motion Module"};
const std::vector<std::string> S_RGB_W_M = {"Stereo Module", "RGB Camera", "Wide FOV Camera", "Motion Module"};

// The depth default is the same in the next three sets and only infrared differs: 848x480 Y8 at
// index 1 here, 1280x720 RGB8 at index 0 for rolling_shutter, and 1280x720 Y8 at index 1 for
// with_colour.
const std::set<std::string> depth_only = {"Depth 0 1280x720 Z16 30", "Infrared 1 848x480 Y8 30"};
const std::set<std::string> rolling_shutter = {"Depth 0 1280x720 Z16 30", "Infrared 0 1280x720 RGB8 30"};
const std::set<std::string> with_colour = {"Depth 0 1280x720 Z16 30", "Infrared 1 1280x720 Y8 30"};
const std::set<std::string> colour = {"Color 0 640x480 RGB8 30"};
const std::set<std::string> fisheye = {"Fisheye 0 640x480 RAW8 30"};
const std::set<std::string> imu = {"Gyro 0 MOTION_XYZ32F 1000", "Accel 0 MOTION_XYZ32F 1000"};

// 0x0AF6 is the plain device the option differences count from, so its own row has none. 0x0AD3
// adds the same options as 0x0AD2, yet its infrared default is the one of the colour models.
const model_case models[] = {
        {0x0AD1, "K700", S, {11}, {}, F, T, {rolling_shutter}},
        {0x0B0C, "K702", S, {13, 18, 25}, {23, 24, 26}, F, T, {{"Depth 0 720x720 Z16 30"}}},
        {0x0AD2, "K711", S, {11, 13, 18, 25}, {}, F, T, {rolling_shutter}},
        {0x0B03, "K764", S, {11, 13, 18, 25}, {}, F, T, {rolling_shutter}},
        {0x0AD6, "USB2", S, {}, {}, F, T, {depth_only}},
        {0x0AF6, "K722", S, {}, {}, F, T, {depth_only}},
        {0x0AD4, "K733", S, {13, 18, 25}, {}, F, T, {depth_only}},
        {0x0AD3, "K713", S_RGB, {11, 13, 18, 25}, {}, "(TS: " + F + " I Color )", T_C, {with_colour, colour}},
        {0x0B07, "K736", S_RGB, {13, 18, 25}, {}, "(TS: " + F + " I Color )", T_C, {with_colour, colour}},
        {0x0AFE, "K722 with Tracking Module", S_W_M, {}, {}, "(TS: " + F + " " + motion + " )", T_M,
         {depth_only, fisheye, imu}},
        {0x0AD5, "K733 with Tracking Module", S_W_M, {13, 18, 25}, {}, "(TS: " + F + " " + motion + " )", T_M,
         {depth_only, fisheye, imu}},
        {0x0B01, "K733 with Tracking Module and RGB Module", S_RGB_W_M, {13, 18, 25}, {},
         "(TS: (TS: " + F + " I Color ) " + motion + " )", T_C_M, {with_colour, colour, fisheye, imu}},
};

TEST(Kt7Models, EveryModelIsBuiltWithItsSensorsOptionsDefaultsAndMatchers) {
    std::set<int> plain_options;
    {
        stereo_model_rig plain(0x0AF6);
        // The temporary device lives to the end of this statement, long enough for the option ids
        // to be copied out. The inner block then takes the plain rig away before the models are
        // built.
        plain_options = registered_options(stereo_model_rig::internals(plain.create()).get_sensor(0));
    }
    counter_frames frames;
    for (const auto& c : models) {
        SCOPED_TRACE(c.name);
        stereo_model_rig rig(c.pid);
        const auto dev = rig.create();
        EXPECT_EQ(dev.get_info(OX2_CAMERA_INFO_NAME), std::string("Quellix OrVix ") + c.name);

        const auto sensors = dev.query_sensors();
        std::vector<std::string> names;
        for (const auto& s : sensors) names.emplace_back(s.get_info(OX2_CAMERA_INFO_NAME));
        EXPECT_EQ(names, c.sensors);

        auto expected_options = plain_options;
        // For K702 this adds 13, 18 and 25 to the plain set, and the next line takes out 23, 24
        // and 26.
        for (int id : c.added) expected_options.insert(id);
        for (int id : c.removed) expected_options.erase(id);
        auto& internals = stereo_model_rig::internals(dev);
        // Whole sets are compared, so an option that nobody listed fails the test as surely as a
        // missing one.
        EXPECT_EQ(registered_options(internals.get_sensor(0)), expected_options);

        // The check of the sensor names does not stop the test, so the loop is bounded by both
        // sizes and a model with too few sensors is not indexed past its end.
        for (size_t i = 0; i < c.defaults.size() && i < sensors.size(); ++i) {
            SCOPED_TRACE(c.sensors[i]);
            EXPECT_EQ(defaults_of(internals.get_sensor(i)), c.defaults[i]);
        }

        // The same device gives two trees, by whether the frame carries a counter. For K713 the
        // first is TS over the FN group and Color, the second one flat TS over the four streams.
        EXPECT_EQ(internals.create_matcher(frames.make(true))->get_name(), c.with_counter);
        EXPECT_EQ(internals.create_matcher(frames.make(false))->get_name(), c.without_counter);
    }
}

TEST(Kt7Models, ProductsWithoutAModelFailToBeCreated) {
    for (uint16_t pid : {0x0AFF, 0x0B00}) {
        stereo_model_rig rig(pid);
        const auto list = rig.devices();
        // The camera is still listed. Its missing model shows when the entry is turned into a
        // device.
        ASSERT_EQ(list.size(), 1u);
        try {
            // Indexing the list creates the device, so the exception comes from this line and the
            // result is not needed.
            list[0];
            ADD_FAILURE() << "created";
        } catch (const ox2::error& e) {
            std::ostringstream expected;
            // The stream prints hex without leading zeros, so the literal carries one: 0x0AFF
            // gives "0x0aff" and 0x0B00 gives "0x0b00".
            expected << "Unsupported OX700 model! 0x0" << std::hex << pid;
            EXPECT_EQ(e.what(), expected.str());
            EXPECT_EQ(e.get_type(), OX2_EXCEPTION_TYPE_UNKNOWN);
        }
    }
}

}  // namespace
