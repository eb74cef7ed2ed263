// The colour and motion modules of the stereo models on the simulated cameras of the maker,
// through the exported functions: controls, metadata, calibration, firmware-gated features,
// motion correction and the refusals of odd interface layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "byte-builders.h"
#include "kt7-model-rig.h"
#include "kt7/kt7-calibration.h"
#include "kt7/kt7-motion-calibration.h"
#include "unit/log-capture.h"

namespace {

using namespace ox2_cameras;
using ox2_test::registered_options;
using ox2_test::stereo_model_rig;

// Throws instead of returning an empty sensor, so a module that was not built ends the test at the
// lookup, with its name in the message.
ox2::sensor sensor_named(const ox2::device& dev, const std::string& name) {
    for (auto& s : dev.query_sensors())
        if (name == s.get_info(OX2_CAMERA_INFO_NAME)) return s;
    throw std::logic_error("no sensor " + name);
}

// Goes from the exported handle to the library object behind it, for checks the exported functions
// don't offer. The result is a plain reference and must not be kept longer than the sensor.
liborvix::sensor_interface& internals_of(const ox2::sensor& s) { return *s.get()->sensor; }

// Filled by position in braces, so the order of the fields matters: {OX2_STREAM_ACCEL, 0, 0, 0,
// 250, ...} is index 0, no size, 250 a second.
struct profile_key {
    ox2_stream stream;
    int index;
    int width, height;  // 0 for motion profiles
    int fps;
    ox2_format format;
};

// Returns the first profile that agrees with the key in all six fields and throws when none does,
// so a test can't go on with a neighbouring profile.
ox2::stream_profile find(const ox2::sensor& s, const profile_key& key) {
    for (const auto& p : s.get_stream_profiles()) {
        int w = 0, h = 0;
        // Video streams are the types below OX2_STREAM_GYRO, and also fisheye, which lies outside
        // that range. The others are not asked for a size and keep 0x0, which is what a motion key
        // holds.
        if (p.stream_type() < OX2_STREAM_GYRO || p.stream_type() == OX2_STREAM_FISHEYE)
            ox2::detail::call([&](ox2_error** e) { ox2_get_video_stream_resolution(p.get(), &w, &h, e); });
        if (p.stream_type() == key.stream && p.stream_index() == key.index && w == key.width && h == key.height &&
            p.fps() == key.fps && p.format() == key.format)
            return p;
    }
    throw std::logic_error("no such profile");
}

// Counts the commands the simulated camera has received so far with this opcode. A negative param1
// matches any first parameter: sent(model, 0x4F) counts all of that opcode, sent(model, 0x15, 32)
// those whose first parameter is 32. The count never starts again within a rig, so tests compare
// totals.
size_t sent(const camera_model& model, uint32_t opcode, int32_t param1 = -1) {
    // One local copy gives begin and end the same sequence.
    const auto commands = model.commands();
    return static_cast<size_t>(std::count_if(commands.begin(), commands.end(), [&](const usbsim::fw_command& c) {
        return c.opcode == opcode && (param1 < 0 || c.params[0] == param1);
    }));
}

// Gives the library's message as text. A call that succeeds returns "(no error)", which fails a
// comparison readably. Exceptions of other types, such as the logic_error of the helpers here,
// pass through.
std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const ox2::error& e) {
        return e.what();
    }
    return "(no error)";
}

// Frames a sensor delivers, kept until the test is done with them.
class frame_log {
public:
    // The callback keeps a bare pointer to this log, so the sensor must have stopped before the
    // log goes out of scope.
    auto callback() {
        return [this](ox2::frame f) {
            // Frames can arrive on another thread than the one in wait_for, so the vector is
            // touched under the mutex on both sides.
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back(std::move(f));
            changed_.notify_all();
        };
    }
    // n counts from one over everything the log has received, as frames are never taken out: after
    // two frames, wait_for(3) waits for the next one. It returns at once if the frame is already
    // there.
    ox2::frame wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return frames_.size() >= n; });
        // The timed wait may end without its condition being met; throwing here keeps the index
        // below inside the vector.
        if (frames_.size() < n) throw std::logic_error("frames missing");
        return frames_[n - 1];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ox2::frame> frames_;
};

// The axes of the first accelerometer sample of a run in `format` (streamed, then stopped); the
// simulated module sends the same axes in every sample.
std::vector<float> first_accel_sample(const ox2::sensor& imu, ox2_format format) {
    imu.open(find(imu, {OX2_STREAM_ACCEL, 0, 0, 0, 1000, format}));
    frame_log frames;
    imu.start(frames.callback());
    const auto f = frames.wait_for(1);
    // The sample starts with three floats, one per axis. They are copied out because the frame and
    // its data go away with this function, while callers compare the values of several runs.
    std::vector<float> values(3);
    std::memcpy(values.data(), f.get_data(), sizeof(float) * 3);
    // Stopping comes before the local log is destroyed, since the callback points into it. Closing
    // then lets the next call open the same sensor with another format.
    imu.stop();
    imu.close();
    return values;
}

// --- colour module ---------------------------------------------------------------------------

TEST(Kt7ColourModule, ControlsAreTheCamerasOwnWithAutomaticPartners) {
    stereo_model_rig rig(0x0B07);
    const auto dev = rig.create();
    const auto colour = sensor_named(dev, "RGB Camera");
    // The complete set of ids is pinned, so a control that is added to or lost from the colour
    // sensor fails here.
    EXPECT_EQ(registered_options(internals_of(colour)),
              std::set<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 19, 22, 30}));

    struct manual_case {
        ox2_option manual, automatic;
    };
    for (const auto& c : {manual_case{OX2_OPTION_WHITE_BALANCE, OX2_OPTION_ENABLE_AUTO_WHITE_BALANCE},
                          manual_case{OX2_OPTION_EXPOSURE, OX2_OPTION_ENABLE_AUTO_EXPOSURE}}) {
        SCOPED_TRACE(ox2_option_to_string(c.manual));
        // The automatic control is switched on first. Otherwise the zero read below could be a
        // value it already had.
        colour.set_option(c.automatic, 1);
        const auto range = colour.get_option_range(c.manual);
        // One step above the minimum is in range and on the step grid for whatever range the
        // camera reports, and it differs from the minimum.
        const float value = range.min + range.step;
        colour.set_option(c.manual, value);
        EXPECT_EQ(colour.get_option(c.automatic), 0.f);
        EXPECT_EQ(colour.get_option(c.manual), value);
        // Asks the simulated camera itself, to show that the automatic control was switched off
        // there and not just in what the library reports.
        EXPECT_EQ(rig.model->pu(3, c.automatic)->value, 0);
    }

    // The index in this array is the option value, so the order of the texts is part of the check.
    const char* texts[] = {"Disabled", "50Hz", "60Hz", "Auto"};
    for (int value = 0; value < 4; ++value)
        EXPECT_STREQ(colour.get_option_value_description(OX2_OPTION_POWER_LINE_FREQUENCY, static_cast<float>(value)),
                     texts[value]);
}

TEST(Kt7ColourModule, AutoExposureMetadataReadsOneForEveryModeButManual) {
    stereo_model_rig rig(0x0B07);
    const auto dev = rig.create();
    const auto colour = sensor_named(dev, "RGB Camera");
    colour.open(find(colour, {OX2_STREAM_COLOR, 0, 640, 480, 30, OX2_FORMAT_RGB8}));
    frame_log frames;
    colour.start(frames.callback());
    size_t n = 0;
    // Pairs of the mode set in the camera and the metadata expected for it: 1 is manual and reads
    // 0, while 0 and 8 both read 1. The metadata is a yes or no, not the mode number.
    for (const auto& c : {std::make_pair(1, 0), std::make_pair(0, 1), std::make_pair(8, 1)}) {
        SCOPED_TRACE(c.first);
        // Changed behind the library's back while the stream runs, so the metadata has to follow
        // the camera's present mode and not the one at the start.
        rig.model->set_pu_value(3, OX2_OPTION_ENABLE_AUTO_EXPOSURE, c.first);
        // The camera sends YUYV although RGB8 was opened, so the frame passes through the
        // conversion before its metadata is read. The result is asserted because the wait below
        // would otherwise run into its timeout.
        ASSERT_EQ(rig.mounted->emit(3, mode(640, 480, 30, "YUYV")), 1);
        // The log keeps the earlier frames, so the n-th mode is checked on the n-th frame.
        const auto f = frames.wait_for(++n);
        EXPECT_EQ(f.get_frame_metadata(OX2_FRAME_METADATA_AUTO_EXPOSURE), c.second);
        EXPECT_TRUE(f.supports_frame_metadata(OX2_FRAME_METADATA_FRAME_COUNTER));
    }
    colour.stop();
    colour.close();
}

TEST(Kt7ColourModule, CalibrationIsReadOnceForIntrinsicsAndExtrinsics) {
    stereo_model_rig rig(0x0B07);
    const auto dev = rig.create();
    const auto colour = sensor_named(dev, "RGB Camera");
    const auto depth = sensor_named(dev, "Stereo Module");
    // Building the device must not have read the colour table yet. This is the zero that the count
    // at the end is measured against.
    EXPECT_EQ(sent(*rig.model, 0x15, 32), 0u);
    for (const auto& key : {profile_key{OX2_STREAM_COLOR, 0, 640, 480, 30, OX2_FORMAT_RGB8},
                            profile_key{OX2_STREAM_COLOR, 0, 1280, 720, 30, OX2_FORMAT_RGB8}}) {
        SCOPED_TRACE(key.width);
        ox2_intrinsics intrinsics{};
        ox2::detail::call([&](ox2_error** e) { ox2_get_video_stream_intrinsics(find(colour, key).get(), &intrinsics, e); });
        // The expected numbers come from the library's own function over the same table. The test
        // therefore checks that the right table and size reach the profile, not the arithmetic.
        const auto expected = liborvix::kt::get_color_stream_intrinsic(colour_table(), key.width, key.height);
        EXPECT_EQ(intrinsics.width, key.width);
        EXPECT_FLOAT_EQ(intrinsics.fx, expected.fx);
        EXPECT_FLOAT_EQ(intrinsics.ppy, expected.ppy);
        EXPECT_EQ(intrinsics.model, OX2_DISTORTION_BROWN_CONRADY);
    }
    // The transform runs from colour to depth. The direction matters, as the opposite one would
    // have the inverse rotation and translation.
    const auto to_depth = find(colour, {OX2_STREAM_COLOR, 0, 640, 480, 30, OX2_FORMAT_RGB8})
                                  .get_extrinsics_to(find(depth, {OX2_STREAM_DEPTH, 0, 1280, 720, 30, OX2_FORMAT_Z16}));
    const auto expected = liborvix::kt::get_color_stream_extrinsic(colour_table());
    EXPECT_FLOAT_EQ(to_depth.translation[0], expected.translation[0]);
    EXPECT_FLOAT_EQ(to_depth.rotation[4], expected.rotation[4]);
    // Two sets of intrinsics and one of extrinsics cost a single read, so both kinds have to share
    // the table once it has been fetched.
    EXPECT_EQ(sent(*rig.model, 0x15, 32), 1u);
}

TEST(Kt7ColourModule, ColourModelsNeedExactlyOneColourInterface) {
    for (uint16_t pid : {0x0B07, 0x0B01}) {
        SCOPED_TRACE(pid);
        // The records are edited before the device is created, which makes the camera look as if
        // it had two colour interfaces.
        stereo_model_rig rig(pid, {}, [](platform_records& records) {
            for (const auto& r : records.uvc) {
                if (r.info.mi != 3) continue;
                // A copy is needed before push_back, which may move the vector's storage and leave
                // r dangling. The break right after it is needed for the same reason, as the
                // loop's iterators are no longer valid.
                auto second = r;
                // A different id keeps the second record from being the same interface listed
                // twice.
                second.info.id += "-b";
                records.uvc.push_back(second);
                break;
            }
        });
        EXPECT_EQ(error_of([&] { rig.create(); }),
                  "OX7XX with RGB models are expected to include a single color device! - 2 found");
    }
}

// --- motion module ---------------------------------------------------------------------------

TEST(Kt7MotionModule, FirmwareVersionGatesTheModulesFeatures) {
    struct case_t {
        const char* firmware;
        const char* info;
        bool gpio;
        bool software_auto_exposure;
    };
    const case_t cases[] = {
            {"5.5.7.99", "5.5.7.99", false, false},
            {"5.5.8.0", "5.5.8.0\n2.0.1.0", false, false},
            {"5.6.0.0", "5.6.0.0\n2.0.1.0", true, false},
            {"5.6.2.99", "5.6.2.99\n2.0.1.0", true, false},
            {"5.6.3.0", "5.6.3.0\n2.0.1.0", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware);
        // The version is set through the configuring callback because the features are chosen
        // while the device is built; a later change would come too late.
        stereo_model_rig rig(0x0AD5, [&](camera_model& m) { m.set_firmware_version(c.firmware); });
        const auto dev = rig.create();
        EXPECT_STREQ(dev.get_info(OX2_CAMERA_INFO_FIRMWARE_VERSION), c.info);

        const auto imu = sensor_named(dev, "Motion Module");
        int gpio_profiles = 0;
        for (const auto& p : imu.get_stream_profiles())
            if (p.stream_type() == OX2_STREAM_GPIO) ++gpio_profiles;
        // GPIO comes as four profiles or none, and the temperature option follows the same limit.
        EXPECT_EQ(gpio_profiles, c.gpio ? 4 : 0);
        EXPECT_EQ(registered_options(internals_of(imu)).count(OX2_OPTION_MOTION_MODULE_TEMPERATURE), c.gpio ? 1u : 0u);

        const auto fisheye = sensor_named(dev, "Wide FOV Camera");
        const std::set<int> plain = {3, 4, 19};
        // The software auto-exposure keeps the three plain ids and adds 10, 21, 22 and 41.
        const std::set<int> with_auto_exposure = {3, 4, 10, 19, 21, 22, 41};
        EXPECT_EQ(registered_options(internals_of(fisheye)), c.software_auto_exposure ? with_auto_exposure : plain);
        if (c.software_auto_exposure) {
            // Starting from -1 shows that the zeros below were written by the call. Until a region
            // is set, the getter succeeds and answers all zeros.
            int min_x = -1, min_y = -1, max_x = -1, max_y = -1;
            ox2::detail::call([&](ox2_error** e) {
                ox2_get_region_of_interest(fisheye.get(), &min_x, &min_y, &max_x, &max_y, e);
            });
            EXPECT_EQ(std::vector<int>({min_x, min_y, max_x, max_y}), std::vector<int>({0, 0, 0, 0}));
            fisheye.set_option(OX2_OPTION_EXPOSURE, 200);  // manual: the auto-exposure goes off first
            EXPECT_EQ(fisheye.get_option(OX2_OPTION_ENABLE_AUTO_EXPOSURE), 0.f);
        } else {
            // Without the software auto-exposure the exposure option carries the fisheye camera's
            // own text, and the region call further down must fail instead of answering zeros.
            EXPECT_STREQ(fisheye.get_option_description(OX2_OPTION_EXPOSURE), "Exposure time of Fisheye camera");
            EXPECT_EQ(error_of([&] {
                          int v[4];
                          ox2::detail::call([&](ox2_error** e) {
                              ox2_get_region_of_interest(fisheye.get(), &v[0], &v[1], &v[2], &v[3], e);
                          });
                      }),
                      "Region-of-interest is not implemented for this device!");
        }
    }
    // A module running the camera's own firmware adds no second line.
    stereo_model_rig same(0x0AFE, [](camera_model& m) { m.set_motion_firmware_version("5.9.9.2"); });
    // The camera's own version is the rig's default here, so equal versions on both sides collapse
    // into one line.
    EXPECT_STREQ(same.create().get_info(OX2_CAMERA_INFO_FIRMWARE_VERSION), "5.9.9.2");
}

TEST(Kt7MotionModule, RegionGoesToTheSoftwareAutoExposure) {
    stereo_model_rig rig(0x0AFE);
    const auto dev = rig.create();
    const auto fisheye = sensor_named(dev, "Wide FOV Camera");
    // The arguments are min x, min y, max x, max y, so this region is the single pixel (10, 20). A
    // minimum equal to its maximum is accepted.
    ox2::detail::call([&](ox2_error** e) { ox2_set_region_of_interest(fisheye.get(), 10, 20, 10, 20, e); });
    int v[4] = {};
    ox2::detail::call([&](ox2_error** e) { ox2_get_region_of_interest(fisheye.get(), &v[0], &v[1], &v[2], &v[3], e); });
    EXPECT_EQ(std::vector<int>(v, v + 4), std::vector<int>({10, 20, 10, 20}));
}

TEST(Kt7MotionModule, ImuRatesAreSentAsSamplingFrequencies) {
    stereo_model_rig rig(0x0AD5);
    const auto dev = rig.create();
    const auto imu = sensor_named(dev, "Motion Module");
    struct case_t {
        std::vector<profile_key> profiles;
        std::string opened;
    };
    // The rate in the profile is not the number sent: 250 goes out as 2, 400 as 4 and 1000 as 10.
    // GPIO opens the custom sensor with its rate of 1. The raw format uses the same numbers as
    // XYZ32F at 1000.
    const case_t cases[] = {
            {{{OX2_STREAM_ACCEL, 0, 0, 0, 250, OX2_FORMAT_MOTION_XYZ32F}, {OX2_STREAM_GYRO, 0, 0, 0, 400, OX2_FORMAT_MOTION_XYZ32F}},
             "open accel_3d@2 gyro_3d@4"},
            {{{OX2_STREAM_ACCEL, 0, 0, 0, 1000, OX2_FORMAT_MOTION_RAW}, {OX2_STREAM_GYRO, 0, 0, 0, 1000, OX2_FORMAT_MOTION_RAW}},
             "open accel_3d@10 gyro_3d@10"},
            {{{OX2_STREAM_GPIO, 1, 0, 0, 1, OX2_FORMAT_GPIO_RAW}}, "open custom@1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opened);
        std::vector<ox2::stream_profile> profiles;
        for (const auto& key : c.profiles) profiles.push_back(find(imu, key));
        // Both streams go into one open call, and the expected text names them in a single journal
        // entry.
        imu.open(profiles);
        // Taken before close, so that the last entry is the open and not what closing adds after
        // it.
        const auto journal = rig.mounted->hid_handles().front()->journal();
        imu.close();
        // An empty journal ends the test here, as back() needs at least one entry.
        ASSERT_FALSE(journal.empty());
        auto opened = journal.back();
        EXPECT_EQ(opened, c.opened);
    }
}

TEST(Kt7MotionModule, CalibrationFromTheEepromGivesIntrinsicsAndExtrinsics) {
    bytes eeprom = motion_eeprom();
    // The first three values turn up as offsets and the last three as scales. All six differ, so a
    // swapped axis or a swapped group would show.
    const float gyro[] = {1, 2, 3, 4, 5, 6};
    std::memcpy(&eeprom[400], gyro, sizeof(gyro));
    // The bytes were changed, so the table must be sealed again: one whose CRC fails is refused
    // and would give no calibration.
    seal_eeprom(eeprom);
    stereo_model_rig rig(0x0AD5, [&](camera_model& m) { m.set_calibration(camera_model::calibration::eeprom, eeprom); });
    const auto dev = rig.create();
    const auto imu = sensor_named(dev, "Motion Module");
    const auto fisheye = sensor_named(dev, "Wide FOV Camera");

    ox2_motion_device_intrinsic intrinsics{};
    ox2::detail::call([&](ox2_error** e) {
        ox2_get_motion_intrinsics(find(imu, {OX2_STREAM_GYRO, 0, 0, 0, 400, OX2_FORMAT_MOTION_XYZ32F}).get(),
                                  &intrinsics, e);
    });
    // Each row holds the axis scale on the diagonal and the offset in the last column: the x row
    // is 4, 0, 0, 1 from gyro[3] and gyro[0].
    const float rows[3][4] = {{4, 0, 0, 1}, {0, 5, 0, 2}, {0, 0, 6, 3}};
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(std::vector<float>(intrinsics.data[r], intrinsics.data[r] + 4), std::vector<float>(rows[r], rows[r] + 4));

    const auto fe = find(fisheye, {OX2_STREAM_FISHEYE, 0, 640, 480, 30, OX2_FORMAT_RAW8});
    const auto accel = find(imu, {OX2_STREAM_ACCEL, 0, 0, 0, 1000, OX2_FORMAT_MOTION_XYZ32F});
    const auto fe_to_accel = fe.get_extrinsics_to(accel);
    float stored[12];
    // Twelve floats from offset 208: nine of rotation, then three of translation. They are
    // compared exactly because they should reach the caller unchanged.
    std::memcpy(stored, &eeprom[208], sizeof(stored));
    EXPECT_EQ(std::vector<float>(fe_to_accel.rotation, fe_to_accel.rotation + 9), std::vector<float>(stored, stored + 9));
    EXPECT_EQ(std::vector<float>(fe_to_accel.translation, fe_to_accel.translation + 3),
              std::vector<float>(stored + 9, stored + 12));
    // The streams of the motion module share one origin, so accelerometer to gyroscope and
    // accelerometer to GPIO are both the identity without any shift.
    const std::vector<float> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (const auto& key : {profile_key{OX2_STREAM_GYRO, 0, 0, 0, 1000, OX2_FORMAT_MOTION_XYZ32F},
                            profile_key{OX2_STREAM_GPIO, 3, 0, 0, 1, OX2_FORMAT_GPIO_RAW}}) {
        const auto to = accel.get_extrinsics_to(find(imu, key));
        EXPECT_EQ(std::vector<float>(to.rotation, to.rotation + 9), identity);
        EXPECT_EQ(std::vector<float>(to.translation, to.translation + 3), std::vector<float>({0, 0, 0}));
    }

    const auto table = fisheye_table();
    // The two keys differ in frame rate alone, and the intrinsics must not depend on it.
    for (const auto& key : {profile_key{OX2_STREAM_FISHEYE, 0, 640, 480, 30, OX2_FORMAT_RAW8},
                            profile_key{OX2_STREAM_FISHEYE, 0, 640, 480, 60, OX2_FORMAT_RAW8}}) {
        ox2_intrinsics fe_intrinsics{};
        ox2::detail::call([&](ox2_error** e) { ox2_get_video_stream_intrinsics(find(fisheye, key).get(), &fe_intrinsics, e); });
        const auto expected = liborvix::kt::get_intrinsic_fisheye_table(table, 640, 480);
        EXPECT_EQ(fe_intrinsics.model, OX2_DISTORTION_FTHETA);
        EXPECT_FLOAT_EQ(fe_intrinsics.fx, expected.fx);
        EXPECT_FLOAT_EQ(fe_intrinsics.ppx, expected.ppx);
    }
    // Gyroscope intrinsics and the extrinsics above all come from one read of the EEPROM.
    EXPECT_EQ(sent(*rig.model, 0x4F), 1u);
}

TEST(Kt7MotionModule, MotionCorrectionAppliesTheEepromScalesAndOffsets) {
    bytes eeprom = motion_eeprom();
    // Offsets first, then scales, in the same layout as the gyroscope values. Six floats are 24
    // bytes, so this block ends at 400, where the gyroscope's begins.
    const float accel[] = {0.1f, 0.2f, 0.3f, 2, 2, 2};
    std::memcpy(&eeprom[376], accel, sizeof(accel));
    seal_eeprom(eeprom);
    stereo_model_rig rig(0x0AD5, [&](camera_model& m) { m.set_calibration(camera_model::calibration::eeprom, eeprom); });
    const auto dev = rig.create();
    const auto imu = sensor_named(dev, "Motion Module");

    auto sample = [&](ox2_format format, float correction) {
        // The option is set before the run starts, because the calibration is fetched at the start
        // of streaming with the correction on.
        imu.set_option(OX2_OPTION_ENABLE_MOTION_CORRECTION, correction);
        return first_accel_sample(imu, format);
    };
    const auto raw = sample(OX2_FORMAT_MOTION_XYZ32F, 0);
    const auto corrected = sample(OX2_FORMAT_MOTION_XYZ32F, 1);
    // Corrected is scale times raw minus offset. A raw x of 1 would become 2 * 1 - 0.1 = 1.9. Two
    // separate runs can be compared because the simulated axes do not change.
    for (int axis = 0; axis < 3; ++axis) EXPECT_FLOAT_EQ(corrected[axis], 2 * raw[axis] - accel[axis]);
    const auto raw_format_off = sample(OX2_FORMAT_MOTION_RAW, 0);
    const auto raw_format_on = sample(OX2_FORMAT_MOTION_RAW, 1);
    // The raw format is delivered as it came, with the correction on or off, so the values must
    // match exactly and not just nearly.
    EXPECT_EQ(raw_format_on, raw_format_off);
}

// The device is built without reading the module's EEPROM; the correction reads it when streaming
// starts with it on. A read that fails leaves that run's samples as they come and is tried again
// at the next start, so one short reply does not cost the correction for the device's life.
TEST(Kt7MotionModule, MotionCorrectionReadsTheCalibrationWhenStreamingStarts) {
    // The beginning shared by the three log messages; the reason from the table follows it.
    const std::string not_calibrated = "Motion Device is not calibrated! Motion Data Correction will not be available! "
                                       "Error: ";
    struct calibration_case {
        const char* what;
        stereo_model_rig::configure_model configure;
        std::string error;
        // True when the fault hits just the first reply, so the second read gets a good table.
        // False when the stored table itself is bad and reading again can't help.
        bool second_start_corrects;
    };
    const calibration_case cases[] = {
            {"a short reply to the first read", [](camera_model& m) { m.inject_fault(0x4F, fault::three_bytes); },
             "Incomplete bulk usb transfer!", true},
            {"half the EEPROM in the first reply", [](camera_model& m) { m.inject_fault(0x4F, fault::cut_payload); },
             "Calibration data CRC error, parsing aborted!", true},
            {"an EEPROM whose CRC fails",
             [](camera_model& m) { m.set_calibration(camera_model::calibration::eeprom, flipped(motion_eeprom(), 450)); },
             "Calibration data CRC error, parsing aborted!", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Created before the rig, so that messages logged while the device is being built are
        // captured too.
        ox2_test::log_capture log;
        stereo_model_rig rig(0x0AD5, c.configure);
        const auto dev = rig.create();
        const auto imu = sensor_named(dev, "Motion Module");
        EXPECT_EQ(sent(*rig.model, 0x4F), 0u);
        // The option is offered although the calibration is still unread, so its presence says
        // nothing about whether the table is good.
        EXPECT_TRUE(imu.supports(OX2_OPTION_ENABLE_MOTION_CORRECTION));

        auto sample = [&] { return first_accel_sample(imu, OX2_FORMAT_MOTION_XYZ32F); };
        // What the library said about the calibration, when it says something else.
        auto errors = [&] {
            std::string text;
            for (const auto& line : log.lines())
                if (line.find(" ERROR ") != std::string::npos) text += line + "\n";
            return text;
        };
        const auto first_run = sample();  // correction on from the start
        // The failed read is logged as an error, and the run still delivers samples: the
        // correction is lost but the stream is not.
        EXPECT_EQ(log.count("ERROR", not_calibrated + c.error), 1u) << errors();
        const auto second_run = sample();
        // Taken now, before the later runs can add to the count. It covers the two starts with the
        // correction on, one read for each.
        const size_t reads = sent(*rig.model, 0x4F);
        imu.set_option(OX2_OPTION_ENABLE_MOTION_CORRECTION, 0);
        // The run with the correction off is the yardstick for the other two. It comes last so
        // that the first two starts are the device's first.
        const auto raw = sample();

        // Exact equality: after a failed read the samples must not pass through the correction
        // arithmetic at all.
        EXPECT_EQ(first_run, raw);
        // The faults spoil the transfer and the flipped byte spoils a copy, so the untouched
        // EEPROM gives the scales and offsets a successful second read must have used.
        const auto accel = liborvix::kt::parse_tq8_eeprom(motion_eeprom()).accel_intrinsics;
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_FLOAT_EQ(second_run[axis], c.second_start_corrects
                                                      ? raw[axis] * accel.scale[axis] - accel.offset[axis]
                                                      : raw[axis])
                    << axis;
        EXPECT_EQ(reads, 2u);
        // One error where the second read went well, two where both failed. The uncorrected run in
        // between must not have added another.
        EXPECT_EQ(log.count("ERROR", not_calibrated + c.error), c.second_start_corrects ? 1u : 2u);
        // Read once it read well: later starts send nothing more.
        imu.set_option(OX2_OPTION_ENABLE_MOTION_CORRECTION, 1);
        sample();
        // With a good table the total stays at 2. A table that never passed its check is not kept,
        // so it is asked for again and the total reaches 4.
        EXPECT_EQ(sent(*rig.model, 0x4F), c.second_start_corrects ? 2u : 4u);
    }
}

TEST(Kt7MotionModule, OddInterfaceLayoutsAreRefused) {
    struct case_t {
        const char* name;
        uint16_t pid;
        stereo_model_rig::edit_records edit;
        std::string error;
        ox2_exception_type type;
    };
    // The two refusals differ in type as well as in text: the missing HID part is reported as
    // unknown, the doubled fisheye as an invalid value.
    const case_t cases[] = {
            {"colour and motion model offered without HID", 0x0B01, [](platform_records& r) { r.hid.clear(); },
             "HID device is missing!", OX2_EXCEPTION_TYPE_UNKNOWN},
            {"two fisheye interfaces", 0x0AD5,
             [](platform_records& r) {
                 for (const auto& u : r.uvc)
                     if (u.info.mi == 3) {
                         // Copied before push_back, and the loop is left directly afterwards,
                         // because growing the vector invalidates u and the loop's iterators.
                         auto second = u;
                         second.info.id += "-b";
                         r.uvc.push_back(second);
                         break;
                     }
             },
             "OX755 model is expected to include a single fish-eye device!", OX2_EXCEPTION_TYPE_INVALID_VALUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stereo_model_rig rig(c.pid, {}, c.edit);
        try {
            rig.create();
            // Reached when create() does not throw, which would otherwise let the test pass
            // without a check.
            ADD_FAILURE() << "created";
        } catch (const ox2::error& e) {
            EXPECT_EQ(e.what(), c.error);
            EXPECT_EQ(e.get_type(), c.type);
        }
    }
}

}  // namespace

namespace {

TEST(Kt7MotionModule, ProfilesKeptPastTheirDeviceAnswerZeroIntrinsics) {
    // Declared outside the block, so the lists live on when the rig, the device and the sensors
    // are gone. The custom deleter frees them through the exported function.
    std::shared_ptr<ox2_stream_profile_list> imu_profiles, fisheye_profiles;
    {
        stereo_model_rig rig(0x0AD5);
        const auto dev = rig.create();
        const auto imu = sensor_named(dev, "Motion Module");
        const auto fisheye = sensor_named(dev, "Wide FOV Camera");
        imu_profiles.reset(ox2::detail::call([&](ox2_error** e) { return ox2_get_stream_profiles(imu.get(), e); }),
                           ox2_delete_stream_profiles_list);
        fisheye_profiles.reset(
                ox2::detail::call([&](ox2_error** e) { return ox2_get_stream_profiles(fisheye.get(), e); }),
                ox2_delete_stream_profiles_list);
    }
    for (int i = 0; i < ox2_get_stream_profiles_count(imu_profiles.get(), nullptr); ++i) {
        const auto* p = ox2_get_stream_profile(imu_profiles.get(), i, nullptr);
        ox2_motion_device_intrinsic intrinsics;
        // The fill makes each float a large number that is not zero, so the zeros checked below
        // must have been written by the call.
        std::memset(&intrinsics, 0x7F, sizeof(intrinsics));
        ox2_error* e = nullptr;
        // Called directly and not through the throwing wrapper, because an error is an expected
        // answer for some of these profiles.
        ox2_get_motion_intrinsics(p, &intrinsics, &e);
        if (e) {  // GPIO profiles have none
            // The error object belongs to the caller and has to be freed before going on to the
            // next profile.
            ox2_free_error(e);
            continue;
        }
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_EQ(intrinsics.data[r][c], 0.f);
    }
    const auto* fe = ox2_get_stream_profile(fisheye_profiles.get(), 0, nullptr);
    ox2_intrinsics intrinsics;
    // Filled for the same reason as above: width and fx have to be set to zero by the call. Unlike
    // the GPIO case, an error here throws and fails the test.
    std::memset(&intrinsics, 0x7F, sizeof(intrinsics));
    ox2::detail::call([&](ox2_error** e) { ox2_get_video_stream_intrinsics(fe, &intrinsics, e); });
    EXPECT_EQ(intrinsics.width, 0);
    EXPECT_EQ(intrinsics.fx, 0.f);
}

// NaN passes no option's range test: every kind of option refuses it as an invalid value and
// keeps what it held, and the software auto-exposure, which would keep a NaN step in its
// estimates, still brings the simulated fisheye's frames to mid-grey afterwards.
TEST(Kt7MotionModuleConcurrency, NaNIsRefusedEverywhereAndTheAutoExposureStillConverges) {
    stereo_model_rig rig(0x0AD5, [](camera_model& m) { m.set_advanced_mode(true); });
    rig.mounted->set_threaded(true, false);
    const auto dev = rig.create();
    const auto depth = sensor_named(dev, "Stereo Module");
    const auto fisheye = sensor_named(dev, "Wide FOV Camera");
    const auto imu = sensor_named(dev, "Motion Module");
    // A processing block takes options without belonging to a device, which brings the check to
    // options outside the sensors.
    std::shared_ptr<ox2_processing_block> block(ox2_create_decimation_filter_block(nullptr), ox2_delete_processing_block);
    // Sensors and blocks are both handed to the exported option functions as ox2_options. The
    // pointer owns nothing, so the sensor it came from must stay alive while the table is used.
    const auto options_of = [](const ox2::sensor& s) { return reinterpret_cast<ox2_options*>(s.get()); };
    const struct {
        const char* where;
        ox2_options* options;
        ox2_option option;
    } cases[] = {
            {"fisheye", options_of(fisheye), OX2_OPTION_AUTO_EXPOSURE_CONVERGE_STEP},
            {"fisheye", options_of(fisheye), OX2_OPTION_ENABLE_AUTO_EXPOSURE},
            {"fisheye", options_of(fisheye), OX2_OPTION_AUTO_EXPOSURE_MODE},
            {"fisheye", options_of(fisheye), OX2_OPTION_POWER_LINE_FREQUENCY},
            {"fisheye", options_of(fisheye), OX2_OPTION_GAIN},      // switches the auto-exposure off when taken
            {"fisheye", options_of(fisheye), OX2_OPTION_EXPOSURE},
            {"fisheye", options_of(fisheye), OX2_OPTION_FRAMES_QUEUE_SIZE},
            {"depth", options_of(depth), OX2_OPTION_VISUAL_PRESET},
            {"depth", options_of(depth), OX2_OPTION_DEPTH_UNITS},
            {"depth", options_of(depth), OX2_OPTION_ERROR_POLLING_ENABLED},
            {"depth", options_of(depth), OX2_OPTION_EMITTER_ENABLED},
            {"depth", options_of(depth), OX2_OPTION_LASER_POWER},
            {"motion", options_of(imu), OX2_OPTION_ENABLE_MOTION_CORRECTION},
            {"decimation block", reinterpret_cast<ox2_options*>(block.get()), OX2_OPTION_FILTER_MAGNITUDE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.where << " " << ox2_option_to_string(c.option));
        // Read first, so that the test does not depend on the default of any option.
        const float before = ox2::detail::call([&](ox2_error** e) { return ox2_get_option(c.options, c.option, e); });
        ox2_error* e = nullptr;
        ox2_set_option(c.options, c.option, std::nanf(""), &e);
        // Asserted, since the lines below read the error and would have nothing to read if NaN had
        // been accepted.
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(ox2_get_liborvix_exception_type(e), OX2_EXCEPTION_TYPE_INVALID_VALUE) << ox2_get_error_message(e);
        ox2_free_error(e);
        // Exact comparison is right here: the refused call must not have touched the value. For
        // gain and exposure the refusal also leaves the auto-exposure running, which the streaming
        // part below relies on.
        EXPECT_EQ(ox2::detail::call([&](ox2_error** e) { return ox2_get_option(c.options, c.option, e); }), before);
    }
    ox2_error* e = nullptr;
    // Asking for the text of a NaN value is refused too, with a null text and an error that the
    // caller frees.
    EXPECT_EQ(ox2_get_option_value_description(options_of(depth), OX2_OPTION_EMITTER_ENABLED, std::nanf(""), &e), nullptr);
    EXPECT_NE(e, nullptr);
    ox2_free_error(e);

    // The fisheye's mean follows exposure x gain. The auto-exposure leaves alone a mean within about
    // 64 of mid-grey (its hysteresis); from 41 it steps into that band. Frames come from the
    // camera's delivery thread, whose buffers stay lent to the auto-exposure until it is done.
    std::mutex mutex;
    std::condition_variable arrived;
    // -1 means no frame yet. A pixel lies between 0 and 255, so it can't be mistaken for one.
    int first = -1, latest = -1;
    fisheye.open(find(fisheye, {OX2_STREAM_FISHEYE, 0, 640, 480, 30, OX2_FORMAT_RAW8}));
    fisheye.start([&](ox2::frame f) {
        std::lock_guard<std::mutex> lock(mutex);
        // The first pixel stands for the brightness of the whole frame.
        latest = static_cast<const uint8_t*>(f.get_data())[0];
        if (first < 0) first = latest;
        arrived.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The band is 128 plus or minus 64. Any frame within it ends the wait, so the brightness
        // need not come to rest on one value.
        const bool settled =
                arrived.wait_for(lock, std::chrono::seconds(60), [&] { return latest >= 64 && latest <= 192; });
        // 41 lies outside the band, which proves that the exposure had to be changed to get there.
        EXPECT_EQ(first, 41);
        EXPECT_TRUE(settled) << latest;
    }
    // The lock was given up at the end of the block above, so a callback still waiting for the
    // mutex can finish while the stream stops. The callback refers to local variables and must be
    // over before they go.
    fisheye.stop();
    fisheye.close();
}

TEST(Kt7MotionModuleConcurrency, DestroyingAStreamingMotionDeviceReturns) {
    stereo_model_rig rig(0x0AFE);
    rig.mounted->set_threaded(true, false);
    // Outlive the device: its delivery thread runs the callback until the device has gone.
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
    long long marked = 0;
    {
        const auto dev = rig.create();
        const auto fisheye = sensor_named(dev, "Wide FOV Camera");
        fisheye.open(find(fisheye, {OX2_STREAM_FISHEYE, 0, 640, 480, 30, OX2_FORMAT_RAW8}));
        // The frame is taken by value and released when the callback returns.
        fisheye.start([&](ox2::frame f) {  // each frame is let go at once: the device's buffers return
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
            // Adds up the auto-exposure flag, so the sum equals the number of frames exactly when
            // each of them carried a 1.
            marked += f.get_frame_metadata(OX2_FRAME_METADATA_AUTO_EXPOSURE);
            arrived.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        // Thirty frames make sure that the auto-exposure has been given work by the time the
        // device goes.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return count >= 30; }));
        EXPECT_EQ(marked, count);  // frames 3, 6, ... have gone to the worker
        // Frames keep coming while the device is torn down and their callback needs this mutex, so
        // it is released before the block ends.
        lock.unlock();
        // The device goes while its fisheye streams: its sensor's close must not wait for the
        // frames the worker still holds.
    }
    // Getting here is the result: destruction came back without stop() or close() being called
    // first. If it did not, the test would hang and not fail.
    SUCCEED();
}

}  // namespace
