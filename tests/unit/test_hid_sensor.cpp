// The HID sensor over the fake HID device: construction, profiles, open/close refusals and the
// sample path on the device's capture thread.
#include "hid-sensor.h"
#include "log-capture.h"
#include "sensor-test-support.h"

using namespace liborvix;
using namespace ox2_test;

namespace {

const std::vector<std::pair<std::string, stream_profile>> motion_table = {
    {"gyro", {OX2_STREAM_GYRO, 0, 1, 1, 200, OX2_FORMAT_MOTION_XYZ32F}},
    {"gyro", {OX2_STREAM_GYRO, 0, 1, 1, 400, OX2_FORMAT_MOTION_XYZ32F}},
    {"accel", {OX2_STREAM_ACCEL, 0, 1, 1, 63, OX2_FORMAT_MOTION_XYZ32F}},
};

struct hid_rig {
    hid_rig()
        : time(std::make_shared<fake_time_service>(10)),
          hid(std::make_shared<fake_hid_device>(std::vector<std::string>{"accel", "gyro"})) {
        environment::get_instance().set_time_service(time);
        sensor = std::make_shared<hid_sensor>(
            hid, std::make_unique<kt7_timestamp_reader>(time), std::make_unique<kt7_timestamp_reader>(time),
            std::map<ox2_stream, std::map<unsigned, unsigned>>{{OX2_STREAM_GYRO, {{200, 100}}}}, motion_table, &dev);
        sensor->register_pixel_format(pf_accel_axes);
        sensor->register_pixel_format(pf_gyro_axes);
    }
    ~hid_rig() {
        sensor.reset();
        environment::get_instance().set_time_service(std::make_shared<lp::os_time_service>());
    }
    std::shared_ptr<stream_profile_interface> profile(ox2_stream stream, uint32_t fps) const {
        for (const auto& p : sensor->get_stream_profiles())
            if (p->get_stream_type() == stream && p->get_framerate() == fps) return p;
        ADD_FAILURE() << "no such profile";
        return nullptr;
    }

    std::shared_ptr<fake_time_service> time;
    std::shared_ptr<fake_hid_device> hid;
    test_device dev;
    std::shared_ptr<hid_sensor> sensor;
};

}  // namespace

TEST(HidSensor, ConstructionLearnsTheSensorsAndProfilesFollowThem) {
    hid_rig rig;
    EXPECT_EQ(rig.hid->journal(), (std::vector<std::string>{"open accel@63 gyro@200", "close"}));
    std::vector<std::pair<ox2_stream, uint32_t>> order;
    for (const auto& p : rig.sensor->get_stream_profiles()) {
        order.emplace_back(p->get_stream_type(), p->get_framerate());
        EXPECT_EQ(p->get_format(), OX2_FORMAT_MOTION_XYZ32F);
        EXPECT_FALSE(p->is_default());
    }
    EXPECT_EQ(order, (std::vector<std::pair<ox2_stream, uint32_t>>{
                         {OX2_STREAM_GYRO, 200}, {OX2_STREAM_GYRO, 400}, {OX2_STREAM_ACCEL, 63}}));
    EXPECT_EQ(rig.sensor->get_info(OX2_CAMERA_INFO_NAME), "Motion Module");
}

TEST(HidSensor, OpenUsesTheSamplingFrequencyAndRefusesASecondOpen) {
    hid_rig rig;
    rig.hid->clear_journal();
    rig.sensor->open({rig.profile(OX2_STREAM_GYRO, 200), rig.profile(OX2_STREAM_ACCEL, 63)});
    EXPECT_EQ(rig.hid->journal(), (std::vector<std::string>{"open accel@63 gyro@100"}));
    try {
        rig.sensor->open({rig.profile(OX2_STREAM_GYRO, 400)});
        FAIL();
    } catch (const wrong_api_call_sequence_exception& e) {
        EXPECT_STREQ(e.what(), "Hid device is already opened!");
    }
    rig.sensor->close();
    try {
        rig.sensor->close();
        FAIL();
    } catch (const wrong_api_call_sequence_exception& e) {
        EXPECT_STREQ(e.what(), "close() failed. Hid device was not opened!");
    }
}

TEST(HidSensor, AFailedOpenLeavesNothingConfigured) {
    hid_rig rig;
    rig.hid->failures().inject("open");
    EXPECT_THROW(rig.sensor->open({rig.profile(OX2_STREAM_GYRO, 400)}), backend_exception);
    rig.hid->clear_journal();
    rig.sensor->open({rig.profile(OX2_STREAM_ACCEL, 63)});
    EXPECT_EQ(rig.hid->journal(), (std::vector<std::string>{"open accel@63"}));  // no gyro left over
    rig.sensor->close();
}

TEST(ConcurrencyHidSensor, SamplesBecomeMotionFramesOnTheCaptureThread) {
    log_capture log;
    hid_rig rig;
    frame_catcher frames;
    rig.sensor->open({rig.profile(OX2_STREAM_GYRO, 400)});
    rig.sensor->start(frames.callback());
    std::vector<uint8_t> sample(24, 0);
    rig.hid->push_sample("gyro", sample);
    rig.hid->push_sample("gyro", std::vector<uint8_t>(3, 0));  // shorter than its format reads
    rig.hid->push_sample("accel", sample);                     // a sensor nobody opened
    rig.hid->push_sample("gyro", sample);
    rig.hid->wait_idle();

    ASSERT_EQ(frames.count(), 2u);
    EXPECT_NE(dynamic_cast<motion_frame*>(frames.at(0)), nullptr);
    EXPECT_EQ(frames.at(0)->get_stream()->get_stream_type(), OX2_STREAM_GYRO);
    EXPECT_EQ(frames.at(0)->get_frame_number(), 1u);
    EXPECT_EQ(frames.at(1)->get_frame_number(), 2u);
    EXPECT_EQ(frames.at(0)->get_frame_timestamp(), 10);
    frames.release_all();
    rig.sensor->stop();
    rig.sensor->close();
    EXPECT_EQ(log.count("DEBUG", "Dropped a sample of the unconfigured HID sensor accel"), 1u);
}

TEST(HidSensor, DestroyingAStreamingSensorClosesEvenWhenStopFails) {
    auto rig = std::make_unique<hid_rig>();
    frame_catcher frames;
    rig->sensor->open({rig->profile(OX2_STREAM_ACCEL, 63)});
    rig->sensor->start(frames.callback());
    rig->hid->failures().inject("stop_capture");
    auto hid = rig->hid;
    hid->clear_journal();
    rig.reset();
    EXPECT_EQ(hid->journal(), (std::vector<std::string>{"stop_capture", "close"}));
}

TEST(HidSensor, CustomGpioNumbers) {
    log_capture log;
    EXPECT_EQ(custom_gpio_to_stream_type(3), OX2_STREAM_GPIO);
    EXPECT_EQ(custom_gpio_to_stream_type(4), OX2_STREAM_ANY);
    EXPECT_EQ(log.count("ERROR", "custom_gpio 4 is incorrect!"), 1u);
}
