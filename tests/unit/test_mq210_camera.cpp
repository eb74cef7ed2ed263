// The coded-light camera built by enumeration on the simulated platform, mostly through the
// exported functions: construction, camera information, sensors and options, visual presets,
// calibration, metadata, matchers and firmware operations.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include "environment.h"
#include "frame-holder.h"
#include "frame.h"
#include "bqcam/mq210-camera.h"
#include "unit/api-fakes.h"
#include "unit/exception-message.h"
#include "unit/maker-camera-rig.h"

using namespace ox2_test;
namespace bq = liborvix::bqcam;
using ox2_cameras::camera_model;
using ox2_cameras::fault;

namespace {

// Narrows the shared rig to the coded-light product id and adds shortcuts for what these tests
// need often. camera() hands out the C++ object itself, for tests that look at profiles and the
// extrinsics graph without the exported functions.
struct coded_light_rig : maker_camera_rig {
    coded_light_rig() : maker_camera_rig(liborvix::mq210_pid) {}
    // Interface 2 is the one whose journal shows power changes and control writes; the model's
    // controls are looked up under the same number, as in xu(2, 6, selector).
    std::shared_ptr<fake_uvc_device> depth() const { return handle_of(2); }
    std::shared_ptr<liborvix::mq210_camera> camera() { return create<liborvix::mq210_camera>(); }
    // Each pair is a byte offset and the float stored there. Offsets count from the start of the
    // record, which sits 16 bytes into the camera's reply. Call this before anything asks for
    // calibration, because the camera object reads the record once and keeps it.
    void set_calibration(const std::vector<std::pair<size_t, float>>& values) {
        model->set_calibration(camera_model::calibration::coded_light, calibration_record(values));
    }
};

}  // namespace

namespace {

// Owns the handles of one camera made through the exported functions.
struct api_camera {
    // Sensors are taken by position: 0 is depth, 1 is colour. A creation error stays in the error
    // member, so a test can print it when its check on device fails.
    explicit api_camera(coded_light_rig& rig) : device(rig.create_handle(error.out())) {
        // After a failed creation the other handles stay null, and the test's own assertion
        // reports the reason.
        if (!device) return;
        sensors = ox2_query_sensors(device, nullptr);
        depth = ox2_create_sensor(sensors, 0, nullptr);
        color = ox2_create_sensor(sensors, 1, nullptr);
    }
    // Releases in the reverse direction of creation: sensors first, then the list they came from,
    // the device last.
    ~api_camera() {
        ox2_delete_sensor(depth);
        ox2_delete_sensor(color);
        ox2_delete_sensor_list(sensors);
        ox2_delete_device(device);
    }
    // Must stay declared before device: members are initialised in declaration order, and the
    // initialiser of device already passes error.out().
    error_record error;
    ox2_device* device = nullptr;
    ox2_sensor_list* sensors = nullptr;
    ox2_sensor* depth = nullptr;
    ox2_sensor* color = nullptr;
};

// Asks about each option value below OX2_OPTION_COUNT instead of a chosen few, so comparing the
// result with an expected set catches an option too many as well as one missing.
std::set<ox2_option> options_of(const ox2_sensor* sensor) {
    std::set<ox2_option> found;
    for (int i = 0; i < OX2_OPTION_COUNT; ++i)
        if (ox2_supports_option(sensor, static_cast<ox2_option>(i), nullptr)) found.insert(static_cast<ox2_option>(i));
    return found;
}

// Reduces commands to their opcode bytes, so that one comparison checks number, order and kind of
// the commands together.
std::vector<uint8_t> opcodes(const std::vector<usbsim::fw_command>& commands) {
    std::vector<uint8_t> result;
    for (const auto& c : commands) result.push_back(static_cast<uint8_t>(c.opcode));
    return result;
}

}  // namespace

// Creation sends three commands: 0x3B twice without parameters, then 0x0C with 1, 1. The journal
// of the depth interface then shows that each ran in a power cycle of its own.
TEST(Mq210Camera, ConstructionReadsTheVersionBlockTwiceThenEnablesTimestampsEachPowered) {
    coded_light_rig rig;
    api_camera cam(rig);
    ASSERT_NE(cam.device, nullptr) << cam.error.message();
    const auto sent = rig.commands();
    // A fatal check, because the lines below index sent[0] and sent[2].
    ASSERT_EQ(opcodes(sent), (std::vector<uint8_t>{0x3B, 0x3B, 0x0C}));
    EXPECT_EQ(sent[2].params, (std::array<int32_t, 4>{1, 1, 0, 0}));
    for (const auto& c : sent) {
        EXPECT_TRUE(c.well_formed);
        EXPECT_TRUE(c.data.empty());
    }
    EXPECT_EQ(sent[0].params, (std::array<int32_t, 4>{}));
    // Each command powers the depth interface up (initialising unit 6) and down again.
    const auto power = rig.depth()->journal({"set_power_state", "init_xu"});
    const std::vector<std::string> cycle{"set_power_state D0", "init_xu 6", "set_power_state D3"};
    // Three commands of three entries each give nine. More entries are tolerated, and only the
    // first nine are compared with the repeating cycle.
    ASSERT_GE(power.size(), 9u);
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(power[i], cycle[i % 3]) << i;
    // The model keeps a power journal separate from the interface's set_power_state entries, and
    // creation must leave it empty.
    EXPECT_TRUE(rig.model->power_journal().empty());
}

TEST(Mq210Camera, WrongEchoOfTheVersionBlockFailsCreation) {
    coded_light_rig rig;
    // Injected before the handle is made, because construction itself sends 0x3B. The message
    // gives opcodes in decimal: 59 is 0x3B, and the echoed 60 is 0x3C.
    rig.model->inject_fault(0x3B, fault::wrong_echo);
    error_record error;
    EXPECT_EQ(rig.create_handle(error.out()), nullptr);
    EXPECT_EQ(error.message(), "OpCodes do not match! Sent 59 but received 60!");
    EXPECT_EQ(error.type(), OX2_EXCEPTION_TYPE_INVALID_VALUE);
}

TEST(Mq210Camera, CameraInformation) {
    coded_light_rig rig;
    api_camera cam(rig);
    ASSERT_NE(cam.device, nullptr) << cam.error.message();
    // The expected values are std::string so that EXPECT_EQ compares characters; two char pointers
    // would be compared by address. The port is taken from the rig's record of interface 2, not
    // written out, so it follows the rig.
    const std::pair<ox2_camera_info, std::string> registered[] = {
            {OX2_CAMERA_INFO_NAME, "Quellix OrVix MQ210"},
            {OX2_CAMERA_INFO_FIRMWARE_VERSION, "1.2.3.4"},
            {OX2_CAMERA_INFO_SERIAL_NUMBER, "12ab0c345678"},
            {OX2_CAMERA_INFO_PHYSICAL_PORT, rig.record(2).device_path},
            {OX2_CAMERA_INFO_DEBUG_OP_CODE, "53"},
            {OX2_CAMERA_INFO_PRODUCT_ID, "0AA5"},
    };
    for (const auto& info : registered) EXPECT_EQ(ox2_get_device_info(cam.device, info.first, nullptr), info.second);
    // These fields must be reported as unsupported, which differs from being registered with an
    // empty text.
    for (auto info : {OX2_CAMERA_INFO_RECOMMENDED_FIRMWARE_VERSION, OX2_CAMERA_INFO_ADVANCED_MODE,
                      OX2_CAMERA_INFO_CAMERA_LOCKED, OX2_CAMERA_INFO_USB_TYPE_DESCRIPTOR})
        EXPECT_EQ(ox2_supports_device_info(cam.device, info, nullptr), 0) << info;
}

TEST(Mq210Camera, SensorsOptionsAndDefaults) {
    coded_light_rig rig;
    api_camera cam(rig);
    ASSERT_NE(cam.device, nullptr) << cam.error.message();
    EXPECT_STREQ(ox2_get_sensor_info(cam.depth, OX2_CAMERA_INFO_NAME, nullptr), "Coded-Light Depth Sensor");
    EXPECT_STREQ(ox2_get_sensor_info(cam.color, OX2_CAMERA_INFO_NAME, nullptr), "RGB Camera");

    // The whole set is compared, so adding or removing a depth option in the camera means changing
    // this list too.
    EXPECT_EQ(options_of(cam.depth),
              (std::set<ox2_option>{OX2_OPTION_VISUAL_PRESET, OX2_OPTION_LASER_POWER, OX2_OPTION_ACCURACY,
                                    OX2_OPTION_MOTION_RANGE, OX2_OPTION_FILTER_OPTION, OX2_OPTION_CONFIDENCE_THRESHOLD,
                                    OX2_OPTION_FRAMES_QUEUE_SIZE, OX2_OPTION_DEPTH_UNITS}));
    std::set<ox2_option> color_options{OX2_OPTION_FRAMES_QUEUE_SIZE};
    // Relies on the numeric order of the enum: both ends and everything between them are expected
    // on the colour sensor. An enumerator inserted inside this range would become expected here as
    // well.
    for (int i = OX2_OPTION_BACKLIGHT_COMPENSATION; i <= OX2_OPTION_ENABLE_AUTO_WHITE_BALANCE; ++i)
        color_options.insert(static_cast<ox2_option>(i));
    EXPECT_EQ(options_of(cam.color), color_options);

    EXPECT_STREQ(ox2_get_option_description(cam.depth, OX2_OPTION_MOTION_RANGE, nullptr),
                 "Motion vs. Range trade-off, with lower values allowing for better motion\nsensitivity and higher "
                 "values allowing for better depth range");
    EXPECT_STREQ(ox2_get_option_description(cam.depth, OX2_OPTION_LASER_POWER, nullptr),
                 "Power of the MQ210 projector, with 0 meaning projector off");
    // Starting from zeros makes a call that fills nothing fail below, since the maximum must be
    // 100 and the default 9.
    float min = 0, max = 0, step = 0, def = 0;
    ox2_get_option_range(cam.depth, OX2_OPTION_MOTION_RANGE, &min, &max, &step, &def, nullptr);
    EXPECT_EQ(std::vector<float>({min, max, step, def}), std::vector<float>({0, 100, 1, 9}));

    // Exactly one default per sensor.
    const struct {
        ox2_sensor* sensor;
        int width, height;
        ox2_format format;
    } defaults[] = {{cam.depth, 640, 480, OX2_FORMAT_Z16}, {cam.color, 1920, 1080, OX2_FORMAT_RGB8}};
    for (const auto& d : defaults) {
        // The profiles are read through this list, so it is deleted only after the loop over them
        // has ended.
        ox2_stream_profile_list* profiles = ox2_get_stream_profiles(d.sensor, nullptr);
        int found = 0;
        for (int i = 0; i < ox2_get_stream_profiles_count(profiles, nullptr); ++i) {
            const ox2_stream_profile* p = ox2_get_stream_profile(profiles, i, nullptr);
            // Only default profiles are compared. Counting them in found catches both a sensor
            // without a default and one with two, cases the comparisons inside the loop could
            // miss.
            if (!ox2_is_stream_profile_default(p, nullptr)) continue;
            ++found;
            ox2_stream stream;
            ox2_format format;
            int index = 0, uid = 0, fps = 0, width = 0, height = 0;
            ox2_get_stream_profile_data(p, &stream, &format, &index, &uid, &fps, nullptr);
            ox2_get_video_stream_resolution(p, &width, &height, nullptr);
            EXPECT_EQ(width, d.width);
            EXPECT_EQ(height, d.height);
            EXPECT_EQ(format, d.format);
            EXPECT_EQ(fps, 30);
        }
        EXPECT_EQ(found, 1);
        ox2_delete_stream_profiles_list(profiles);
    }
}

// Looks up the Z16 and Y8 profiles of the depth sensor, then checks that infrared carries index 1,
// is not a default, and is linked to depth in the extrinsics graph.
TEST(Mq210Camera, InfraredProfileKeepsIndexOneOnTheCamerasInfraredStream) {
    coded_light_rig rig;
    auto camera = rig.camera();
    auto& depth = camera->get_sensor(0);
    std::shared_ptr<liborvix::stream_profile_interface> z16, y8;
    for (const auto& p : depth.get_stream_profiles()) {
        const auto record = liborvix::to_profile(*p);
        // Width and rate are enough to narrow the choice here; if several profiles of a format
        // pass, the last one wins.
        if (record.width != 640 || record.fps != 30) continue;
        if (record.format == OX2_FORMAT_Z16) z16 = p;
        if (record.format == OX2_FORMAT_Y8) y8 = p;
    }
    // Both pointers are dereferenced from here on, so a missing profile has to end the test.
    ASSERT_TRUE(z16 && y8);
    EXPECT_EQ(y8->get_stream_type(), OX2_STREAM_INFRARED);
    EXPECT_EQ(y8->get_stream_index(), 1);
    EXPECT_FALSE(y8->is_default());
    // Zeroed first, so the 1 expected in rotation[0] can only come from the graph.
    ox2_extrinsics between{};
    ASSERT_TRUE(liborvix::environment::get_instance().get_extrinsics_graph().try_fetch_extrinsics(*z16, *y8, &between));
    EXPECT_EQ(between.rotation[0], 1.f);
    EXPECT_EQ(between.rotation[1], 0.f);
    EXPECT_EQ(between.translation[2], 0.f);
}

namespace {

// The unit-6 selectors written since the journal was cleared, each with the value it holds now.
std::vector<std::pair<int, int>> xu_writes(coded_light_rig& rig) {
    std::vector<std::pair<int, int>> writes;
    for (const auto& entry : rig.depth()->journal({"set_xu "})) {
        // 7 is the length of "set_xu ", so the number parsed is the selector that follows;
        // std::stoi stops at the first character that is no digit.
        const int selector = std::stoi(entry.substr(7));
        // The value comes from the model, not from the journal entry. A selector written twice
        // would therefore appear twice with its final value. Only the first byte is looked at.
        writes.emplace_back(selector, rig.model->xu(2, 6, static_cast<uint8_t>(selector))->value.at(0));
    }
    return writes;
}

}  // namespace

// Each case lists the selectors a preset writes, in order: 1 is laser, 2 accuracy, 5 filter, 6
// confidence, 3 motion range. Presets 6 and 10 touch the laser alone, and preset 0 leaves motion
// range as it was. Preset 8 writes all five defaults back.
TEST(Mq210Camera, PresetsWriteTheirControlsInOrder) {
    struct preset_case {
        float preset;
        std::vector<std::pair<int, int>> writes;  // selector, value
    };
    // The camera's defaults: laser 16, accuracy 2, filter 5, confidence 3, motion 9.
    const preset_case cases[] = {
            {0, {{1, 1}, {2, 1}, {5, 5}, {6, 1}}},
            {2, {{1, 16}, {2, 1}, {5, 6}, {6, 2}, {3, 22}}},
            {6, {{1, 1}}},
            {10, {{1, 1}}},
            {8, {{1, 16}, {2, 2}, {5, 5}, {6, 3}, {3, 9}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        // A new camera for each case, so no preset starts from controls that an earlier one
        // changed.
        coded_light_rig rig;
        api_camera cam(rig);
        ASSERT_NE(cam.device, nullptr) << cam.error.message();
        EXPECT_EQ(ox2_get_option(cam.depth, OX2_OPTION_VISUAL_PRESET, nullptr), 8.f);
        // Cleared after creation and the first query, so only the writes caused by the preset are
        // compared.
        rig.depth()->clear_journal();
        error_record error;
        ox2_set_option(cam.depth, OX2_OPTION_VISUAL_PRESET, c.preset, error.out());
        EXPECT_EQ(error.message(), "");
        EXPECT_EQ(xu_writes(rig), c.writes);  // each selector is written once, so its value is the one written
        EXPECT_EQ(ox2_get_option(cam.depth, OX2_OPTION_VISUAL_PRESET, nullptr), c.preset);
        EXPECT_TRUE(rig.model->power_journal().empty());
    }
}

TEST(Mq210Camera, PresetOutOfRangeWritesNothing) {
    coded_light_rig rig;
    api_camera cam(rig);
    ASSERT_NE(cam.device, nullptr) << cam.error.message();
    rig.depth()->clear_journal();
    // 2.5 lies between two presets, 11 is just above the highest one accepted in the table above,
    // and NaN compares false with everything, so a plain pair of range comparisons could let it
    // through.
    const std::pair<float, const char*> cases[] = {
            {2.5f, "set(preset_option) failed! Given value 2.5 is out of range."},
            {11.f, "set(preset_option) failed! Given value 11 is out of range."},
            {std::nanf(""), "set(preset_option) failed! Given value nan is out of range."},
    };
    for (const auto& c : cases) {
        error_record error;
        ox2_set_option(cam.depth, OX2_OPTION_VISUAL_PRESET, c.first, error.out());
        EXPECT_EQ(error.message(), c.second);
        EXPECT_EQ(error.type(), OX2_EXCEPTION_TYPE_INVALID_VALUE);
    }
    // The rejection has to come before the first control write; a late check would leave the
    // camera with half a preset.
    EXPECT_TRUE(rig.depth()->journal({"set_xu"}).empty());
    EXPECT_EQ(ox2_get_option(cam.depth, OX2_OPTION_VISUAL_PRESET, nullptr), 8.f);
    EXPECT_STREQ(ox2_get_option_value_description(cam.depth, OX2_OPTION_VISUAL_PRESET, 3, nullptr),
                 "Gesture Recognition");
    EXPECT_STREQ(ox2_get_option_value_description(cam.depth, OX2_OPTION_VISUAL_PRESET, 11, nullptr), "UNKNOWN");
    // None of these fits an int: 3e9 is above 2147483647, and NaN has no integer value. Converting
    // such a float is undefined behaviour in C++, so the lookup has to answer without relying on
    // the conversion.
    for (float beyond : {std::nanf(""), 3e9f, -3e9f})
        EXPECT_STREQ(ox2_get_option_value_description(cam.depth, OX2_OPTION_VISUAL_PRESET, beyond, nullptr), "UNKNOWN");
}

// Preset 0 writes laser, accuracy, filter and confidence in that order. With the third write
// failing, the first two stay in the camera, the fourth is not tried and the selected preset does
// not change.
TEST(Mq210Camera, FailedWriteStopsThePresetThere) {
    coded_light_rig rig;
    api_camera cam(rig);
    ASSERT_NE(cam.device, nullptr) << cam.error.message();
    rig.depth()->clear_journal();
    rig.depth()->failures().inject("set_xu", 3);
    error_record error;
    ox2_set_option(cam.depth, OX2_OPTION_VISUAL_PRESET, 0, error.out());
    // rfind with position 0 tests for a prefix, which leaves the rest of the message open.
    EXPECT_EQ(error.message().rfind("set_xu(id=5) failed!", 0), 0u) << error.message();
    // Three entries: two writes that succeeded and the one that failed, which is journalled too. A
    // fourth would mean that the preset went on to confidence.
    EXPECT_EQ(rig.depth()->journal({"set_xu"}).size(), 3u);
    // Preset 0 lowers the laser from 16 to 1, and nothing rolls this back when a later write
    // fails.
    EXPECT_EQ(rig.model->xu(2, 6, bq::laser_power)->value, std::vector<uint8_t>{1});
    EXPECT_EQ(rig.model->xu(2, 6, bq::accuracy)->value, std::vector<uint8_t>{1});
    EXPECT_EQ(rig.model->xu(2, 6, bq::filter_option)->value, std::vector<uint8_t>{5});  // as it was
    EXPECT_EQ(ox2_get_option(cam.depth, OX2_OPTION_VISUAL_PRESET, nullptr), 8.f);
}

namespace {

// Returns the first profile of this stream type and size; format and frame rate are ignored. The
// reference stays valid only while the sensor keeps its profile, because the shared pointers used
// here end with the function. No match throws, which fails the calling test.
const liborvix::video_stream_profile_interface& profile_of(liborvix::sensor_interface& sensor, ox2_stream stream,
                                                           uint32_t width, uint32_t height) {
    for (const auto& p : sensor.get_stream_profiles()) {
        auto video = std::dynamic_pointer_cast<liborvix::video_stream_profile_interface>(p);
        if (p->get_stream_type() == stream && video && video->get_width() == width && video->get_height() == height)
            return *video;
    }
    throw std::runtime_error("no such profile");
}

}  // namespace

// Creating the camera does not read calibration. The first depth units query sends 0x3D, and the
// later requests for depth scale, intrinsics and extrinsics must be answered from the kept record.
TEST(Mq210Calibration, ReadOnceOnFirstUseForDepthUnitsIntrinsicsAndExtrinsics) {
    coded_light_rig rig;
    api_camera cam(rig);
    ASSERT_NE(cam.device, nullptr) << cam.error.message();
    // Marks the end of the creation traffic; commands(made) then returns only what was sent
    // afterwards.
    const size_t made = rig.commands().size();
    EXPECT_FLOAT_EQ(ox2_get_option(cam.depth, OX2_OPTION_DEPTH_UNITS, nullptr), 0.001f);
    const auto sent = rig.commands(made);
    ASSERT_EQ(opcodes(sent), std::vector<uint8_t>{0x3D});
    EXPECT_EQ(sent[0].params, (std::array<int32_t, 4>{2, 0, 0, 0}));

    EXPECT_FLOAT_EQ(ox2_get_depth_scale(cam.depth, nullptr), 0.001f);
    auto& depth = *cam.depth->sensor;
    profile_of(depth, OX2_STREAM_DEPTH, 640, 480).get_intrinsics();
    profile_of(*cam.color->sensor, OX2_STREAM_COLOR, 1920, 1080).get_intrinsics();
    ox2_extrinsics e{};
    liborvix::environment::get_instance().get_extrinsics_graph().try_fetch_extrinsics(
            profile_of(depth, OX2_STREAM_DEPTH, 640, 480), profile_of(*cam.color->sensor, OX2_STREAM_COLOR, 1920, 1080),
            &e);
    // Still the single 0x3D from the first query. This part looks at the traffic; the values
    // themselves are checked in the tests below.
    EXPECT_EQ(rig.commands(made).size(), 1u);
}

// The float at offset 0 is the depth range in millimetres, spread over the 65535 steps of a 16-bit
// depth value. 131070 / 65535 is 2 mm, so the unit is 0.002 m. A range of 0 gives a unit of 0, not
// an error.
TEST(Mq210Calibration, DepthUnitFromTheDepthRange) {
    const std::pair<float, float> cases[] = {{65535.f, 0.001f}, {0.f, 0.f}, {131070.f, 0.002f}};
    for (const auto& c : cases) {
        coded_light_rig rig;
        rig.set_calibration({{0, c.first}});
        api_camera cam(rig);
        ASSERT_NE(cam.device, nullptr) << cam.error.message();
        EXPECT_FLOAT_EQ(ox2_get_depth_scale(cam.depth, nullptr), c.second) << c.first;
    }
}

TEST(Mq210Calibration, IntrinsicsOfDepthInfraredAndColour) {
    coded_light_rig rig;
    // Offsets 4 and 20 hold the depth focal lengths, 12 and 24 the centre, 60 to 76 the five
    // distortion coefficients; 300, 316, 308 and 320 are the colour counterparts. Values are
    // relative to half the frame: focal 1 at width 640 gives 320, and centre 0 gives the middle,
    // also 320.
    rig.set_calibration({{4, 1.f}, {20, 1.f}, {12, 0.f}, {24, 0.f}, {60, 0.1f}, {64, 0.2f}, {68, 0.3f}, {72, 0.4f},
                         {76, 0.5f}, {300, 1.f}, {316, 1.f}, {308, 0.f}, {320, 0.f}});
    auto camera = rig.camera();
    // Both streams come from sensor 0 and must report the same intrinsics, distortion included.
    for (auto stream : {OX2_STREAM_DEPTH, OX2_STREAM_INFRARED}) {
        SCOPED_TRACE(stream);
        const auto i = profile_of(camera->get_sensor(0), stream, 640, 480).get_intrinsics();
        EXPECT_EQ(i.width, 640);
        EXPECT_EQ(i.height, 480);
        EXPECT_FLOAT_EQ(i.ppx, 320);
        EXPECT_FLOAT_EQ(i.ppy, 240);
        EXPECT_FLOAT_EQ(i.fx, 320);
        EXPECT_FLOAT_EQ(i.fy, 240);
        EXPECT_EQ(i.model, OX2_DISTORTION_INVERSE_BROWN_CONRADY);
        EXPECT_EQ(std::vector<float>(i.coeffs, i.coeffs + 5), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));
    }
    struct colour_case {
        uint32_t width, height;
        float fx, ppx;
    };
    // A 4:3 frame is the middle of the calibrated 16:9 one.
    const colour_case cases[] = {{640, 480, 640 * 0.6666667f, 320}, {1920, 1080, 960, 960}, {1280, 720, 640, 640}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const auto i = profile_of(camera->get_sensor(1), OX2_STREAM_COLOR, c.width, c.height).get_intrinsics();
        EXPECT_FLOAT_EQ(i.fx, c.fx);
        EXPECT_FLOAT_EQ(i.ppx, c.ppx);
        EXPECT_FLOAT_EQ(i.fy, c.height * 0.5f);
        EXPECT_EQ(i.model, OX2_DISTORTION_NONE);
        EXPECT_EQ(std::vector<float>(i.coeffs, i.coeffs + 5), std::vector<float>(5, 0.f));
    }
}

TEST(Mq210Calibration, DepthToColourExtrinsicsAndDepthToInfraredIdentity) {
    coded_light_rig rig;
    // The rotation fills nine floats from 336 to 368, so 336, 352 and 368 are its diagonal, and
    // the translation follows at 372. The 0.5 at 340 makes the matrix asymmetric, so a swap of
    // rows and columns shows.
    rig.set_calibration({{336, 1.f}, {340, 0.5f}, {352, 1.f}, {368, 1.f}, {372, 10.f}, {376, 20.f}, {380, 30.f}});
    auto camera = rig.camera();
    auto& graph = liborvix::environment::get_instance().get_extrinsics_graph();
    const auto& depth = profile_of(camera->get_sensor(0), OX2_STREAM_DEPTH, 640, 480);
    ox2_extrinsics e{};
    ASSERT_TRUE(graph.try_fetch_extrinsics(depth, profile_of(camera->get_sensor(1), OX2_STREAM_COLOR, 1920, 1080), &e));
    // In column order the index is column * 3 + row, so row 0, column 1 lands in slot 3. Slot 1
    // holds R[1][0], which stays 0.
    EXPECT_EQ(e.rotation[3], 0.5f);  // R[0][1] of the record, column by column
    EXPECT_EQ(e.rotation[1], 0.f);
    // The record holds millimetres and the graph metres: 10 becomes 0.01.
    EXPECT_FLOAT_EQ(e.translation[0], 0.01f);
    EXPECT_FLOAT_EQ(e.translation[1], 0.02f);
    EXPECT_FLOAT_EQ(e.translation[2], 0.03f);
    // The same e is reused with the colour values still in it, so the identity below shows that
    // this call overwrote them.
    ASSERT_TRUE(graph.try_fetch_extrinsics(depth, profile_of(camera->get_sensor(0), OX2_STREAM_INFRARED, 640, 480), &e));
    EXPECT_EQ(std::vector<float>(e.rotation, e.rotation + 9), (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(std::vector<float>(e.translation, e.translation + 3), std::vector<float>(3, 0.f));
}

// A short reply is refused, nothing is kept, and the next request asks the camera again.
TEST(Mq210Calibration, ShortReplyFailsAndIsReadAgain) {
    coded_light_rig rig;
    api_camera cam(rig);
    ASSERT_NE(cam.device, nullptr) << cam.error.message();
    const size_t made = rig.commands().size();
    // Injected after creation, so it meets the first calibration request. The 464 bytes expected
    // are the 16 leading bytes and the record up to byte 463.
    rig.model->inject_fault(0x3D, fault::cut_payload);
    error_record error;
    ox2_get_option(cam.depth, OX2_OPTION_DEPTH_UNITS, error.out());
    EXPECT_EQ(error.message(), "Calibration reply too short: expected 464 bytes, got 394");
    EXPECT_EQ(error.type(), OX2_EXCEPTION_TYPE_INVALID_VALUE);
    EXPECT_FLOAT_EQ(ox2_get_option(cam.depth, OX2_OPTION_DEPTH_UNITS, nullptr), 0.001f);
    // One command for the short reply and one for the retry. A single command would mean that the
    // failed result had been kept.
    EXPECT_EQ(rig.commands(made).size(), 2u);
}

// A reply of exactly the record's end is enough; bytes past 788 are ignored.
TEST(Mq210Calibration, RecordIsBytes16To463OfTheReply) {
    bytes payload(16, 0);
    const bytes record = calibration_record({{0, 65535.f}});
    payload.insert(payload.end(), record.begin(), record.end());
    EXPECT_FLOAT_EQ(bq::depth_units(bq::parse_calibration(payload)), 0.001f);
    // resize keeps the bytes already there and fills the new ones with 0xFF, which read as a float
    // would be NaN. The depth range has to come out unchanged.
    payload.resize(2000, 0xFF);
    EXPECT_FLOAT_EQ(bq::parse_calibration(payload).depth_range_mm, 65535.f);
}

// Depth units, intrinsics and extrinsics asked for at once from several threads: one read.
TEST(Mq210Concurrency, FirstCalibrationRequestsFromManyThreadsReadTheCameraOnce) {
    coded_light_rig rig;
    auto camera = rig.camera();
    const size_t made = rig.commands().size();
    auto& depth = camera->get_sensor(0);
    auto& color = camera->get_sensor(1);
    // Profiles are looked up before the threads start, so each thread does nothing but its one
    // calibration request.
    const auto& depth_profile = profile_of(depth, OX2_STREAM_DEPTH, 640, 480);
    const auto& color_profile = profile_of(color, OX2_STREAM_COLOR, 1920, 1080);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined before the test ends.
        threads.emplace_back([&, t] {
            // Each thread waits until all six have arrived, so the first requests come close
            // together instead of one after another. By t % 3, two threads each ask for depth
            // units, intrinsics and extrinsics.
            ++ready;
            while (ready < 6) std::this_thread::yield();
            if (t % 3 == 0) {
                EXPECT_FLOAT_EQ(depth.get_option(OX2_OPTION_DEPTH_UNITS).query(), 0.001f);
            } else if (t % 3 == 1) {
                EXPECT_EQ(color_profile.get_intrinsics().width, 1920);
            } else {
                ox2_extrinsics e{};
                EXPECT_TRUE(liborvix::environment::get_instance().get_extrinsics_graph().try_fetch_extrinsics(
                        depth_profile, color_profile, &e));
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(opcodes(rig.commands(made)), std::vector<uint8_t>{0x3D});
}
