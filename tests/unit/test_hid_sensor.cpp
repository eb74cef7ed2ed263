// The HID sensor over the fake HID device: construction, profiles, open/close refusals and the
// sample path on the device's capture thread.
#include <cstring>

#include "hid-sensor.h"
#include "log-capture.h"
#include "sensor-test-support.h"

using namespace liborvix;
using namespace ox2_test;

// The constructor opens the device once to learn its sensors and closes it again. The profiles
// come out with both gyro rates before the accel one, although the device was opened with accel
// first.
TEST(HidSensor, ConstructionLearnsTheSensorsAndProfilesFollowThem) {
    hid_rig rig;
    // Read before anything else uses the rig, so both entries come from construction alone.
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
    // Drops the open and close left by the constructor, so the next comparison sees this test's
    // open only.
    rig.hid->clear_journal();
    rig.sensor->open({rig.profile(OX2_STREAM_GYRO, 200), rig.profile(OX2_STREAM_ACCEL, 63)});
    // The gyro profile of 200 frames per second opens the device at 100, so the number passed down
    // is looked up for the profile and is not its frame rate. For accel at 63 the two are equal.
    EXPECT_EQ(rig.hid->journal(), (std::vector<std::string>{"open accel@63 gyro@100"}));
    try {
        rig.sensor->open({rig.profile(OX2_STREAM_GYRO, 400)});
        FAIL();
    } catch (const wrong_api_call_sequence_exception& e) {
        EXPECT_STREQ(e.what(), "Hid device is already opened!");
    }
    // The refused second open must leave the first one in force: this close succeeds, and only the
    // next one is refused.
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
    // The failure strikes the gyro open below; the accel open after it goes through.
    rig.hid->failures().inject("open");
    EXPECT_THROW(rig.sensor->open({rig.profile(OX2_STREAM_GYRO, 400)}), backend_exception);
    rig.hid->clear_journal();
    rig.sensor->open({rig.profile(OX2_STREAM_ACCEL, 63)});
    EXPECT_EQ(rig.hid->journal(), (std::vector<std::string>{"open accel@63"}));  // no gyro left over
    rig.sensor->close();
}

// Four samples go in and two frames come out. The 3-byte sample and the one from the unopened
// accel are dropped without using up a frame number, so the frames are numbered 1 and 2.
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
    // Samples are handled on the capture thread; without this wait the count below could be read
    // too early.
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
    // Held by pointer so that the sensor can be destroyed in the middle of the test, while it is
    // still streaming.
    auto rig = std::make_unique<hid_rig>();
    frame_catcher frames;
    rig->sensor->open({rig->profile(OX2_STREAM_ACCEL, 63)});
    rig->sensor->start(frames.callback());
    rig->hid->failures().inject("stop_capture");
    // Copied out because the journal is read after the rig is gone.
    auto hid = rig->hid;
    hid->clear_journal();
    rig.reset();
    // The failed stop must neither escape the destructor nor skip the close that follows it.
    EXPECT_EQ(hid->journal(), (std::vector<std::string>{"stop_capture", "close"}));
}

TEST(HidSensor, CustomGpioNumbers) {
    log_capture log;
    EXPECT_EQ(custom_gpio_to_stream_type(3), OX2_STREAM_GPIO);
    // 3 is still accepted and 4 is not: the bad number is logged and mapped to OX2_STREAM_ANY
    // instead of raising an exception.
    EXPECT_EQ(custom_gpio_to_stream_type(4), OX2_STREAM_ANY);
    EXPECT_EQ(log.count("ERROR", "custom_gpio 4 is incorrect!"), 1u);
}

// Each sample size against the frame it gives: the frame holds what the format makes of a sample
// (three floats), never the sample's own size, and a sample shorter than its format reads is
// dropped with a warning.
TEST(ConcurrencyHidSensor, AFrameIsSizedByItsFormatWhateverTheSampleSize) {
    struct row {
        size_t sample_bytes;
        bool delivered;
    };
    // The format reads 10 bytes, so 9 falls one short, 10 just fits, and the extra bytes of 11 and
    // 24 are ignored.
    const row rows[] = {{9, false}, {10, true}, {11, true}, {24, true}};
    for (const auto& r : rows) {
        // Log, rig and catcher are new for each row, so the counts below start from zero.
        log_capture log;
        hid_rig rig;
        frame_catcher frames;
        rig.sensor->open({rig.profile(OX2_STREAM_GYRO, 400)});
        rig.sensor->start(frames.callback());
        std::vector<uint8_t> sample(r.sample_bytes, 0);
        // With 18 in the low byte of x and 0.1 degree per second per unit, the result is 1.8 * pi
        // / 180 = 0.0314159 radians per second.
        sample[0] = 18;  // x: 1.8 degrees per second
        rig.hid->push_sample("gyro", sample);
        rig.hid->wait_idle();
        ASSERT_EQ(frames.count(), r.delivered ? 1u : 0u) << r.sample_bytes;
        if (r.delivered) {
            const auto& data = dynamic_cast<motion_frame*>(frames.at(0))->data;
            ASSERT_EQ(data.size(), 3 * sizeof(float)) << r.sample_bytes;
            float xyz[3];
            // Copied out because a byte buffer may not be read through a float pointer.
            std::memcpy(xyz, data.data(), sizeof xyz);
            EXPECT_NEAR(xyz[0], 0.0314159f, 1e-6f) << r.sample_bytes;
        } else {
            EXPECT_EQ(log.count("WARNING", "Dropped motion sample of 9 bytes from gyro: its format reads 10"), 1u);
        }
        frames.release_all();
        rig.sensor->stop();
        rig.sensor->close();
    }
}
