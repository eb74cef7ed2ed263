// Control options over the fake device: value conversion, failures, automatic-to-manual
// switching, the error-polling switch and firmware commands over an extension unit.
#include <cmath>
#include <limits>

#include "error-handling.h"
#include "log-capture.h"
#include "sensor-test-support.h"
#include "uvc-options.h"

using namespace liborvix;
using namespace ox2_test;

namespace {

// The extension-unit tests below share this unit and tell their controls apart by number.
const lp::extension_unit depth_xu{0, 3, 2, {}};

// Gives the fake device three controls with known starting values before a test builds options on
// them: gain 16, automatic exposure on, exposure 100.
struct control_rig : uvc_rig {
    control_rig() : uvc_rig({mode(640, 480, 30, make_fourcc("YUY2"))}, {pf_yuy2}) {
        uvc->set_pu_control(OX2_OPTION_GAIN, 16, lp::control_range(0, 128, 1, 16));
        uvc->set_pu_control(OX2_OPTION_ENABLE_AUTO_EXPOSURE, 1, lp::control_range(0, 1, 1, 1));
        uvc->set_pu_control(OX2_OPTION_EXPOSURE, 100, lp::control_range(1, 10000, 1, 100));
    }
};

}  // namespace

// 5.9 becomes 5, and -2.7 becomes -2, not -3. The -2 lies outside the control's 0 to 128 range and
// is still written, so set checks whether the value fits an integer, not the range. A refused
// value changes neither the device nor the recording count.
TEST(UvcPuOption, SetTruncatesTowardZeroAndRefusesWhatDoesNotFit) {
    control_rig rig;
    uvc_pu_option gain(*rig.sensor, OX2_OPTION_GAIN);
    int recorded = 0;
    gain.enable_recording([&](const option&) { ++recorded; });
    gain.set(5.9f);
    EXPECT_EQ(rig.uvc->pu_value(OX2_OPTION_GAIN), 5);
    gain.set(-2.7f);
    EXPECT_EQ(rig.uvc->pu_value(OX2_OPTION_GAIN), -2);
    EXPECT_EQ(gain.query(), -2.f);
    EXPECT_EQ(recorded, 2);
    // 3e9 and -3e9 lie outside a signed 32-bit integer, which ends near 2.147e9; NaN and infinity
    // have no integer value at all.
    for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity(), 3e9f, -3e9f})
        EXPECT_THROW(gain.set(bad), invalid_value_exception);
    EXPECT_EQ(rig.uvc->pu_value(OX2_OPTION_GAIN), -2);
    EXPECT_EQ(recorded, 2);
}

TEST(UvcPuOption, RangesDescriptionsAndFailures) {
    control_rig rig;
    // The map gives texts for single values; a value without an entry has a null description, not
    // an empty one.
    uvc_pu_option gain(*rig.sensor, OX2_OPTION_GAIN, {{0.f, "Off"}});
    const auto range = gain.get_range();
    EXPECT_EQ(range.min, 0.f);
    EXPECT_EQ(range.max, 128.f);
    EXPECT_EQ(range.def, 16.f);
    EXPECT_STREQ(gain.get_description(), "UVC image gain");
    EXPECT_STREQ(gain.get_value_description(0.f), "Off");
    EXPECT_EQ(gain.get_value_description(1.f), nullptr);
    EXPECT_EQ(gain.get_value_description(std::nanf("")), nullptr);  // not the first entry's text
    EXPECT_STREQ(uvc_pu_option(*rig.sensor, OX2_OPTION_LASER_POWER).get_description(), "Laser Power");

    rig.uvc->set_pu_control(OX2_OPTION_HUE, 0, lp::control_range());
    EXPECT_EQ(uvc_pu_option(*rig.sensor, OX2_OPTION_HUE).get_range().step, 1.f);  // short data: {0, 0, 1, 0}

    // Makes the fake's set_pu call fail, so that the option has to turn a backend failure into an
    // exception.
    rig.uvc->failures().inject("set_pu");
    try {
        gain.set(3);
        FAIL();
    } catch (const invalid_value_exception& e) {
        // rfind with position 0 tests for a prefix. The rest of the message is the system's last
        // error, which the test cannot foresee.
        EXPECT_EQ(std::string(e.what()).rfind("set_pu(id=4) failed! Last Error: ", 0), 0u) << e.what();
    }
}

// The template type decides how many bytes go over the wire and how they are read back. Values too
// wide for the type wrap, while NaN is refused.
TEST(UvcXuOption, ValuesKeepTheirWidthAndSign) {
    control_rig rig;
    uvc_xu_option<uint8_t> byte(*rig.sensor, depth_xu, 7, "a byte");
    // 300 does not fit in one byte and keeps its low 8 bits: 300 - 256 = 44.
    byte.set(300);
    EXPECT_EQ(rig.uvc->xu_value(7), (std::vector<uint8_t>{44}));
    // 200 has the top bit set, so reading it as a signed byte would give -56.
    rig.uvc->set_xu_value(7, {200});
    EXPECT_EQ(byte.query(), 200.f);

    uvc_xu_option<uint16_t> half(*rig.sensor, depth_xu, 8, "two bytes");
    half.set(0x1234);
    // The low byte comes first, so 0x1234 is stored as 34 12.
    EXPECT_EQ(rig.uvc->xu_value(8), (std::vector<uint8_t>{0x34, 0x12}));

    uvc_xu_option<uint32_t> word(*rig.sensor, depth_xu, 9, "four bytes");
    word.set(3e9f);  // above the signed 32-bit range, still a valid 32-bit control value
    // A float holds 3e9 exactly, so the round trip can be compared without a tolerance.
    EXPECT_EQ(word.query(), 3e9f);
    EXPECT_THROW(byte.set(std::nanf("")), invalid_value_exception);
    EXPECT_STREQ(byte.get_description(), "a byte");

    rig.uvc->failures().inject("get_xu");
    try {
        byte.query();
        FAIL();
    } catch (const invalid_value_exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("get_xu(id=7) failed! Last Error: ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(rig.uvc->contract_violations().empty());
}

// Exposure is set through a wrapper that first turns automatic exposure off if it is on. In the
// journal 10 is the automatic control and 3 the exposure, and the order matters: the manual value
// is written once the device is in manual mode.
TEST(AutoDisablingControl, SwitchesTheAutomaticOptionToManualFirst) {
    log_capture log;
    control_rig rig;
    auto automatic = std::make_shared<uvc_pu_option>(*rig.sensor, OX2_OPTION_ENABLE_AUTO_EXPOSURE);
    auto exposure = std::make_shared<uvc_pu_option>(*rig.sensor, OX2_OPTION_EXPOSURE);
    auto_disabling_control control(exposure, automatic);

    rig.uvc->clear_journal();
    control.set(200);
    EXPECT_EQ(rig.uvc->journal({"set_pu"}), (std::vector<std::string>{"set_pu 10 0", "set_pu 3 200"}));
    EXPECT_EQ(log.count("DEBUG", "Move option to manual mode in order to set a value"), 1u);

    rig.uvc->clear_journal();
    control.set(300);  // already manual
    // The automatic control already reads 0, so it is not written again.
    EXPECT_EQ(rig.uvc->journal({"set_pu"}), (std::vector<std::string>{"set_pu 3 300"}));

    // Drops the test's own reference; setting and reading exposure through the wrapper must go on
    // working.
    automatic.reset();
    rig.uvc->clear_journal();
    control.set(400);
    EXPECT_EQ(rig.uvc->journal({"set_pu"}), (std::vector<std::string>{"set_pu 3 400"}));
    EXPECT_EQ(control.query(), 400.f);
}

// A command travels as one write followed by one read of 1024 bytes. Larger commands are refused
// before the device is locked or written.
TEST(CommandTransferOverXu, CarriesOnePacketPerExchange) {
    control_rig rig;
    command_transfer_over_xu transfer(*rig.sensor, depth_xu, 1);
    try {
        transfer.send_receive(std::vector<uint8_t>(1025, 1));
        FAIL();
    } catch (const invalid_value_exception& e) {
        EXPECT_STREQ(e.what(), "Requested XU command size 1025 exceeds permitted limit 1024");
    }
    EXPECT_TRUE(rig.uvc->journal({"set_xu"}).empty());
    EXPECT_EQ(rig.uvc->lock_depth(), 0);

    std::vector<uint8_t> reply(1024, 0);
    reply[0] = 0xAB;
    // The reply's length is stored near the end of the packet, at offset 1020, and does not count
    // the first 4 bytes. A length of 16 therefore gives an answer of 4 + 16 = 20 bytes, starting
    // with the 0xAB at offset 0.
    reply[1020] = 16;
    rig.uvc->queue_xu_reply(1, reply);
    rig.uvc->clear_journal();
    const auto answer = transfer.send_receive(std::vector<uint8_t>(1024, 2));
    EXPECT_EQ(answer.size(), 20u);
    EXPECT_EQ(answer[0], 0xAB);
    // The lock spans both the write and the read, so no other exchange can come between a command
    // and its reply.
    EXPECT_EQ(rig.uvc->journal({"lock", "unlock", "set_xu", "get_xu"}),
              (std::vector<std::string>{"lock", "set_xu 1 1024", "get_xu 1 1024", "unlock"}));
    // With false as the last argument the answer is empty.
    EXPECT_TRUE(transfer.send_receive({1, 2, 3}, 100, false).empty());
}

// The length bytes FD 03 make 0x03FD = 1021. With the 4 leading bytes that is 1025, one more than
// the packet holds, so this is the smallest length that must be refused.
TEST(CommandTransferOverXu, AReplyLengthBeyondThePacketIsRefused) {
    control_rig rig;
    command_transfer_over_xu transfer(*rig.sensor, depth_xu, 1);
    std::vector<uint8_t> reply(1024, 0);
    reply[1020] = 0xFD;  // 1021
    reply[1021] = 0x03;
    rig.uvc->queue_xu_reply(1, reply);
    EXPECT_THROW(transfer.send_receive({1}), invalid_value_exception);
    // The exception must not leave the device locked or powered up.
    EXPECT_EQ(rig.uvc->lock_depth(), 0);
    EXPECT_EQ(rig.uvc->get_power_state(), lp::D3);
}

// A fresh object throws when asked for its method instead of returning an empty one.
TEST(RoiSensorBase, HasNoMethodUntilOneIsSet) {
    roi_sensor_base roi;
    try {
        roi.get_roi_method();
        FAIL();
    } catch (const not_implemented_exception& e) {
        EXPECT_STREQ(e.what(), "Region-of-interest is not implemented for this device!");
    }
}

namespace {

// An error register that always reads clear.
class clear_error_register : public const_value_option {
public:
    clear_error_register() : const_value_option("error register", 0.f) {}
};

// The handler needs a decoder to be built, but the register always reads 0, so there is no error
// to decode.
class unused_decoder : public notification_decoder {
public:
    notification decode(int value) override {
        return notification(OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR, value, OX2_LOG_SEVERITY_ERROR, "unused");
    }
};

// The handler is built from the sensor's notification processor. The sensor belongs to the base
// class, so it exists before the handler and outlives it.
struct polling_rig : control_rig {
    polling_rig()
        : handler(1000, std::make_unique<clear_error_register>(), sensor->get_notifications_processor(),
                  std::make_unique<unused_decoder>()) {}
    polling_error_handler handler;
};

}  // namespace

// Zero switches polling off and positive values switch it on. 0.5 counts as on, which it would not
// if it were first cut to an integer. The refused -1 leaves the setting as it was.
TEST(PollingErrorsDisable, NegativeValuesAreRefusedOthersSwitchPolling) {
    polling_rig rig;
    polling_errors_disable option(&rig.handler);
    EXPECT_EQ(option.query(), 1.f);  // construction does not start polling
    try {
        option.set(-1);
        FAIL();
    } catch (const invalid_value_exception& e) {
        EXPECT_STREQ(e.what(), "Invalid polling errors disable request -1.000000");
    }
    EXPECT_EQ(option.query(), 1.f);
    option.set(0.5f);
    EXPECT_EQ(option.query(), 1.f);
    option.set(0);
    EXPECT_EQ(option.query(), 0.f);
    EXPECT_STREQ(option.get_value_description(0), "Disable error polling");
    EXPECT_STREQ(option.get_value_description(1), "Enable error polling");
}

// The same callback is registered twice. The first time the sensor has no polling option and just
// stores the callback; the second time the option exists and is switched on as a side effect.
TEST(SensorBase, SubscribingToNotificationsSwitchesErrorPollingOn) {
    polling_rig rig;
    auto callback = share_callback<ox2_notifications_callback>(
        new notifications_callback([](ox2_notification*, void*) {}, nullptr));
    rig.sensor->register_notifications_callback(callback);  // without the option: nothing else
    EXPECT_EQ(rig.sensor->get_notifications_callback(), callback);

    auto polling = std::make_shared<polling_errors_disable>(&rig.handler);
    // Polling starts out reading as on, so it is switched off first; otherwise the final check
    // would pass without the registration doing anything.
    polling->set(0);
    rig.sensor->register_option(OX2_OPTION_ERROR_POLLING_ENABLED, polling);
    rig.sensor->register_notifications_callback(callback);
    EXPECT_EQ(polling->query(), 1.f);
    // Stops polling again before the rig and its handler are destroyed.
    polling->set(0);
}
