// The stereo family's own options: emitter, ASIC and projector temperatures, the motion module's
// temperature and motion correction, and the firmware-backed depth unit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exceptions.h"
#include "frame.h"
#include "hid-sensor.h"
#include "kt7/kt7-options.h"
#include "stream.h"
#include "unit/exception-message.h"
#include "unit/kt7-test-support.h"
#include "unit/log-capture.h"
#include "unit/sensor-test-support.h"

using namespace liborvix;
using ox2_test::message_of;
namespace k = ox2_test::kt7;

// Drives the options of the stereo camera against fake USB, HID and firmware transports, and
// compares the values returned, the bytes sent and the error texts. Temperature options are
// queried before and after streaming starts, since they refuse to answer until then. For the depth
// unit, firmware replies are queued in the order the option will ask for them and the recorded
// requests are inspected afterwards. Motion correction is exercised by announcing the start of
// streaming and then passing hand-built frames straight to the sensor's frame hook.
TEST(Kt7Options, EmitterValuesAreDescribedByTheirWholePart) {
    ox2_test::uvc_rig rig({});
    emitter_option emitter(*rig.sensor);
    EXPECT_STREQ(emitter.get_value_description(0.f), "Off");
    EXPECT_STREQ(emitter.get_value_description(1.7f), "On");
    EXPECT_STREQ(emitter.get_value_description(2.f), "Auto");
    EXPECT_EQ(message_of([&] { emitter.get_value_description(3.f); }), "value not found");
    EXPECT_STREQ(emitter.get_description(), "Power Control for K700 Projector, 0-off, 1-on, (2-deprecated)");
}

TEST(Kt7Options, TemperaturesAreReadWhileStreamingOnly) {
    ox2_test::log_capture log;
    ox2_test::uvc_rig rig({ox2_test::yuy2_vga}, {pf_yuy2});
    asic_and_projector_temperature_options projector(*rig.sensor, OX2_OPTION_PROJECTOR_TEMPERATURE);
    asic_and_projector_temperature_options asic(*rig.sensor, OX2_OPTION_ASIC_TEMPERATURE);
    const auto range = projector.get_range();
    EXPECT_EQ(range.min, -40.f);
    EXPECT_EQ(range.max, 125.f);

    rig.sensor->open({rig.profile(OX2_STREAM_COLOR, 0, 640, 480, 30, OX2_FORMAT_RGB8)});
    // An opened sensor does not count as streaming yet; the query works only after start below.
    EXPECT_EQ(message_of([&] { projector.query(); }), "query option is allow only in streaming!");
    ox2_test::frame_catcher frames;
    rig.sensor->start(frames.callback());

    // Bytes 0 and 1 are the valid flags of projector and ASIC, bytes 2 and 3 their temperatures as
    // signed bytes: 0xE7 is 231, less 256 gives -25, and 0x28 is 40.
    rig.uvc->set_xu_value(kt::KT7_ASIC_AND_PROJECTOR_TEMPERATURES, {0x01, 0x00, 0xE7, 0x28});
    EXPECT_EQ(projector.query(), -25.f);
    EXPECT_EQ(asic.query(), 40.f);  // its valid flag is 0: logged, still returned
    EXPECT_EQ(log.count("ERROR", "Asic Temperature value is not valid!"), 1u);
    // With the flags swapped it is the projector's turn to log. Its earlier query had a valid flag
    // and logged nothing, so the count expected below is exactly one.
    rig.uvc->set_xu_value(kt::KT7_ASIC_AND_PROJECTOR_TEMPERATURES, {0x00, 0x01, 0xE7, 0x28});
    EXPECT_EQ(projector.query(), -25.f);
    EXPECT_EQ(log.count("ERROR", "Projector Temperature value is not valid!"), 1u);

    rig.uvc->failures().inject("get_xu");
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix and leaves the system's error text after it open.
    EXPECT_EQ(message_of([&] { projector.query(); }).rfind("get_xu(ctrl=KT7_ASIC_AND_PROJECTOR_TEMPERATURES) failed! Last Error: ", 0), 0u);
    // The constructor accepts an option that is no temperature; the refusal comes only when the
    // description is asked for.
    asic_and_projector_temperature_options other(*rig.sensor, OX2_OPTION_LASER_POWER);
    EXPECT_EQ(message_of([&] { other.get_description(); }), "Laser Power is not temperature option!");

    frames.release_all();
    rig.sensor->stop();
    rig.sensor->close();
}

namespace {

// A firmware channel over a scripted command transfer.
struct channel_rig {
    channel_rig() : rig({}), transfer(std::make_shared<ox2_test::fake_command_transfer>()) {
        monitor = std::make_shared<hw_monitor>(std::make_shared<locked_transfer>(transfer, *rig.sensor));
    }
    // Makes a 20-byte table: the unit as a little-endian 32-bit count of micrometres, then filler
    // of seven times the index, 28 at byte 4 up to 133 at byte 19. The filler is never zero, so a
    // write that cleared or shifted the rest of the table would show.
    std::vector<uint8_t> depth_table(uint32_t micrometres) {
        std::vector<uint8_t> table(20);
        for (size_t i = 4; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i * 7);
        write_le32(table.data(), micrometres);
        return table;
    }
    // Members are built in this order and destroyed in reverse. The rig must stay first, because
    // the constructor hands its sensor to the locked transfer held by the monitor.
    ox2_test::uvc_rig rig;
    std::shared_ptr<ox2_test::fake_command_transfer> transfer;
    std::shared_ptr<hw_monitor> monitor;
};

}  // namespace

TEST(Kt7Options, DepthUnitsWriteTheFirmwareTableBack) {
    channel_rig c;
    depth_scale_option units(c.monitor);
    int recorded = 0;
    units.enable_recording([&](const option&) { ++recorded; });
    const auto read = c.depth_table(1000);
    // Setting the unit is a read followed by a write, so the table reply is queued ahead of the
    // plain acknowledgement. Swapping the two would answer the read with no table.
    c.transfer->queue_reply(k::reply(kt::GET_ADV, read));
    c.transfer->queue_reply(k::reply(kt::SET_ADV));
    units.set(0.0001f);
    const auto sent = k::opcodes_of(c.transfer->requests());
    ASSERT_EQ(sent, (std::vector<uint32_t>{0x2C, 0x2B}));
    const auto query = k::parse_command(c.transfer->requests()[0]);
    EXPECT_EQ(query.params[0], 9);
    // The second parameter selects which table is wanted: 0 the current one, while the range test
    // below sees 1 for the minimum and 2 for the maximum.
    EXPECT_EQ(query.params[1], 0);
    const auto write = k::parse_command(c.transfer->requests()[1]);
    EXPECT_EQ(write.params[0], 9);
    ASSERT_EQ(write.data.size(), 20u);
    // 0.0001 m is 100 micrometres, replacing the 1000 that was read. The other 16 bytes must go
    // back as they came, since the command writes the whole table.
    EXPECT_EQ(read_le32(write.data.data()), 100u);
    EXPECT_TRUE(std::equal(write.data.begin() + 4, write.data.end(), read.begin() + 4));
    EXPECT_EQ(recorded, 1);

    c.transfer->queue_reply(k::reply(kt::GET_ADV, c.depth_table(100)));
    EXPECT_FLOAT_EQ(units.query(), 0.0001f);
}

TEST(Kt7Options, DepthUnitsRefuseWhatTheTableCannotHoldAndShortReplies) {
    channel_rig c;
    depth_scale_option units(c.monitor);
    // The field is an unsigned 32-bit count of micrometres, at most 4294967295. 4295 m would need
    // 4295000000 and just misses, while NaN and infinity have no integer value at all.
    for (float v : {-0.001f, 4295.f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        const auto text = message_of([&] { units.set(v); });
        EXPECT_EQ(text.rfind("set(depth_scale_option) failed! Given value ", 0), 0u) << v;
        EXPECT_NE(text.find(" is out of range."), std::string::npos) << v;
    }
    // Refusal happens before the firmware is contacted, so not even the table read is sent.
    EXPECT_TRUE(c.transfer->requests().empty());
    // One byte short of the 20-byte table, the closest length that must still be refused.
    c.transfer->queue_reply(k::reply(kt::GET_ADV, std::vector<uint8_t>(19, 0)));
    EXPECT_EQ(message_of([&] { units.query(); }), "Not enough bytes returned from the firmware!");
}

TEST(Kt7Options, DepthUnitsRangeIsAskedOnce) {
    channel_rig c;
    depth_scale_option units(c.monitor);
    // Replies for the minimum and then the maximum, 1 and 100000 micrometres, giving 0.000001 and
    // 0.1 m. Only two are queued for two rounds of the loop, so the second round has to be
    // answered from the stored range. Step and default appear in neither reply.
    c.transfer->queue_reply(k::reply(kt::GET_ADV, c.depth_table(1)));
    c.transfer->queue_reply(k::reply(kt::GET_ADV, c.depth_table(100000)));
    for (int i = 0; i < 2; ++i) {
        const auto range = units.get_range();
        EXPECT_FLOAT_EQ(range.min, 0.000001f);
        EXPECT_FLOAT_EQ(range.max, 0.1f);
        EXPECT_FLOAT_EQ(range.step, 0.000001f);
        EXPECT_FLOAT_EQ(range.def, 0.001f);
    }
    ASSERT_EQ(c.transfer->requests().size(), 2u);
    EXPECT_EQ(k::parse_command(c.transfer->requests()[0]).params[1], 1);
    EXPECT_EQ(k::parse_command(c.transfer->requests()[1]).params[1], 2);
}

namespace {

struct motion_rig {
    motion_rig()
        : time(std::make_shared<ox2_test::fake_time_service>(10)),
          hid(std::make_shared<ox2_test::fake_hid_device>(std::vector<std::string>{"accel", "gyro", "custom"})) {
        sensor = std::make_shared<hid_sensor>(
                hid, std::make_unique<kt7_timestamp_reader>(time), std::make_unique<kt7_timestamp_reader>(time),
                std::map<ox2_stream, std::map<unsigned, unsigned>>{},
                std::vector<std::pair<std::string, stream_profile>>{
                        {"accel", {OX2_STREAM_ACCEL, 0, 1, 1, 63, OX2_FORMAT_MOTION_XYZ32F}}},
                &dev);
        sensor->register_pixel_format(pf_accel_axes);
    }
    std::shared_ptr<ox2_test::fake_time_service> time;
    std::shared_ptr<ox2_test::fake_hid_device> hid;
    // Declared ahead of the sensor, which receives its address, so that the device is destroyed
    // after the sensor.
    ox2_test::test_device dev;
    std::shared_ptr<hid_sensor> sensor;
};

// A motion sample of `stream` in `format`, as the sensor hands it to its hook.
struct motion_sample {
    // The frame's size follows from the number of axes, 4 bytes for each, so passing two values
    // yields an 8-byte sample that is too short to correct.
    motion_sample(ox2_stream stream, ox2_format format, std::vector<float> axes) {
        auto profile = std::make_shared<motion_stream_profile>();
        profile->set_stream_type(stream);
        profile->set_format(format);
        f.set_stream(profile);
        f.data.resize(axes.size() * sizeof(float));
        std::memcpy(f.data.data(), axes.data(), f.data.size());
    }
    std::vector<float> axes() const {
        std::vector<float> result(f.data.size() / sizeof(float));
        std::memcpy(result.data(), f.data.data(), result.size() * sizeof(float));
        return result;
    }
    frame f;
};

}  // namespace

TEST(Kt7Options, MotionCorrectionScalesAndOffsetsEachAxisWhileActive) {
    motion_rig rig;
    const kt::imu_intrinsics accel{{0.1f, 0.2f, 0.3f}, {2.f, 2.f, 2.f}};
    const kt::imu_intrinsics gyro{{1.f, 1.f, 1.f}, {10.f, 10.f, 10.f}};
    // The range reads minimum 0, maximum 1, step 1, default 1, which is why correction is already
    // active before any set. The lambda refers to the two locals above, so they have to outlive
    // the option.
    enable_motion_correction correction(
            rig.sensor.get(), [&] { return enable_motion_correction::corrections{accel, gyro}; }, {0, 1, 1, 1});
    rig.sensor->raise_on_before_streaming_changes(true);  // the calibration is read as streaming starts
    auto run = [&](motion_sample& s) {
        rig.sensor->frame_hook(s.f.get_stream()->get_stream_type(), &s.f, callback_invocation_holder());
    };

    motion_sample a(OX2_STREAM_ACCEL, OX2_FORMAT_MOTION_XYZ32F, {1.f, 1.f, 1.f});
    run(a);
    const auto corrected = a.axes();
    // Each axis is multiplied by its scale and then loses its offset: 1 × 2 - 0.1 = 1.9.
    // Subtracting first would give 1.8 here.
    EXPECT_FLOAT_EQ(corrected[0], 1.9f);
    EXPECT_FLOAT_EQ(corrected[1], 1.8f);
    EXPECT_FLOAT_EQ(corrected[2], 1.7f);

    motion_sample g(OX2_STREAM_GYRO, OX2_FORMAT_MOTION_XYZ32F, {1.f, 2.f, 3.f});
    run(g);
    // The gyro uses its own pair: 1 × 10 - 1 = 9, then 19 and 29. Mixing up the two sets of
    // corrections would show at once.
    EXPECT_EQ(g.axes(), (std::vector<float>{9.f, 19.f, 29.f}));

    // Holds a full 12 bytes, so it is the format alone that keeps the values unchanged.
    motion_sample raw(OX2_STREAM_ACCEL, OX2_FORMAT_MOTION_RAW, {1.f, 1.f, 1.f});
    run(raw);
    EXPECT_EQ(raw.axes(), (std::vector<float>{1.f, 1.f, 1.f}));
    motion_sample cut(OX2_STREAM_ACCEL, OX2_FORMAT_MOTION_XYZ32F, {1.f, 1.f});  // under 12 bytes: left alone
    run(cut);
    EXPECT_EQ(cut.axes(), (std::vector<float>{1.f, 1.f}));

    EXPECT_EQ(correction.query(), 1.f);
    correction.set(0.f);
    EXPECT_EQ(correction.query(), 0.f);
    motion_sample off(OX2_STREAM_ACCEL, OX2_FORMAT_MOTION_XYZ32F, {1.f, 1.f, 1.f});
    run(off);
    EXPECT_EQ(off.axes(), (std::vector<float>{1.f, 1.f, 1.f}));
    // 0.5 lies between the limits but not on a step of 1, and is refused with the same text as a
    // value outside them.
    EXPECT_EQ(message_of([&] { correction.set(0.5f); }),
              "set(enable_motion_correction) failed! Given value 0.5 is out of range.");
    correction.set(1.f);
    EXPECT_EQ(correction.query(), 1.f);
}

TEST(Kt7Options, MotionModuleTemperatureFromTheCustomReport) {
    motion_rig rig;
    motion_module_temperature_option temperature(*rig.sensor);
    EXPECT_EQ(message_of([&] { temperature.query(); }), "query option is allow only in streaming!");
    EXPECT_EQ(message_of([&] { temperature.get_range(); }), "get option range is allow only in streaming!");

    ox2_test::frame_catcher frames;
    rig.sensor->open({rig.sensor->get_stream_profiles().front()});
    rig.sensor->start(frames.callback());
    const std::string report = "data-field-custom-value_2";
    rig.hid->set_custom_report("custom", report, platform::value, {'4', '1', '.', '5'});  // no terminating zero
    // Text ends at the first zero byte, so the trailing 9 must be ignored and the result is -40.
    // The value above has no zero, so there the report's length has to end it.
    rig.hid->set_custom_report("custom", report, platform::minimum, {'-', '4', '0', 0, '9'});
    rig.hid->set_custom_report("custom", report, platform::maximum, {'8', '5', 0});
    EXPECT_FLOAT_EQ(temperature.query(), 41.5f);
    const auto range = temperature.get_range();
    EXPECT_EQ(range.min, -40.f);
    EXPECT_EQ(range.max, 85.f);
    // An empty report is an error of its own and is not read as 0 degrees.
    rig.hid->set_custom_report("custom", report, platform::value, {});
    EXPECT_EQ(message_of([&] { temperature.query(); }),
              "query() motion_module_temperature_option failed! Empty buffer arrived.");
    frames.release_all();
    rig.sensor->stop();
    rig.sensor->close();
}
