// The UVC sensor: profile list, open/start/stop/close with their refusals, power counting, and
// the undoing of a failed open or start.
#include <functional>

#include "log-capture.h"
#include "metadata-parsers.h"
#include "sensor-test-support.h"
#include "uvc-options.h"

using namespace liborvix;
using namespace ox2_test;

namespace {

// The expected journal texts below spell these modes as size@rate and code, for example 640x480@60
// YUY2.
const auto yuy2_720 = mode(1280, 720, 30, make_fourcc("YUY2"));
const auto yuy2_480 = mode(640, 480, 30, make_fourcc("YUY2"));
const auto yuy2_480_60 = mode(640, 480, 60, make_fourcc("YUY2"));

// Despite the name, the sensor starts closed: the constructor passes two modes and one pixel
// format to the rig, and a test calls open() itself.
struct opened_rig : uvc_rig {
    opened_rig() : uvc_rig({yuy2_720, yuy2_480}, {pf_yuy2}) {}
    stream_profiles colour_720() const { return {profile(OX2_STREAM_COLOR, 0, 1280, 720, 30, OX2_FORMAT_RGB8)}; }
    // Lists the larger mode first, the reverse of the order in which the sensor commits them, so a
    // test can tell request order from commit order. Both formats are served from YUY2 modes.
    stream_profiles two_modes() const {
        return {profile(OX2_STREAM_COLOR, 0, 1280, 720, 30, OX2_FORMAT_RGB8),
                profile(OX2_STREAM_COLOR, 0, 640, 480, 30, OX2_FORMAT_YUYV)};
    }
};

// Returns the text of the wrong-sequence exception, or an empty string if the call went through,
// which then differs from the expected message. An exception of another type is not caught here
// and fails the test.
std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const wrong_api_call_sequence_exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(UvcSensor, EveryStateRefusesTheWrongCallsWithItsText) {
    // The order matters: the setup below compares with >=, so a streaming row passes through
    // opened first. The trace prints the number, for example 2 for streaming.
    enum state { closed, opened, streaming };
    struct row {
        state from;
        const char* operation;
        const char* message;
    };
    const std::vector<row> rows = {
        {closed, "start", "start_streaming(...) failed. UVC device was not opened!"},
        {closed, "stop", "stop_streaming() failed. UVC device is not streaming!"},
        {closed, "close", "close() failed. UVC device was not opened!"},
        {opened, "open", "open(...) failed. UVC device is already opened!"},
        {opened, "stop", "stop_streaming() failed. UVC device is not streaming!"},
        {streaming, "open", "open(...) failed. UVC device is streaming!"},
        {streaming, "start", "start_streaming(...) failed. UVC device is already streaming!"},
        {streaming, "close", "close() failed. UVC device is streaming!"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.operation) + " in state " + std::to_string(r.from));
        // A new rig for each row, so a state left by one refusal cannot leak into the next.
        opened_rig rig;
        frame_catcher frames;
        if (r.from >= opened) rig.sensor->open(rig.colour_720());
        if (r.from >= streaming) rig.sensor->start(frames.callback());
        // Drops what reaching the state recorded, so that the journal check below sees the refused
        // call alone.
        rig.uvc->clear_journal();
        const std::map<std::string, std::function<void()>> calls = {
            {"open", [&] { rig.sensor->open(rig.colour_720()); }},
            {"start", [&] { rig.sensor->start(frames.callback()); }},
            {"stop", [&] { rig.sensor->stop(); }},
            {"close", [&] { rig.sensor->close(); }},
        };
        EXPECT_EQ(refusal(calls.at(r.operation)), r.message);
        EXPECT_EQ(rig.sensor->is_streaming(), r.from == streaming);
        // A refusal has to come before any device work: not even a power change may be recorded.
        // The words select entries by how they begin, so "stream" finds stream_on and "probe"
        // finds probe_and_commit.
        EXPECT_TRUE(rig.uvc->journal({"probe", "stream", "start", "stop", "close", "set_power"}).empty());
        // Unwinds in the order the sensor accepts, since close() is itself refused while
        // streaming.
        if (r.from == streaming) rig.sensor->stop();
        if (r.from >= opened) rig.sensor->close();
    }
}

TEST(UvcSensor, OpenStartStopCloseDriveTheDeviceInOrder) {
    opened_rig rig;
    frame_catcher frames;
    std::vector<std::string> hooked;
    // Records the modes as the hook receives them, to be compared with the commit order further
    // down.
    rig.sensor->open_hook = [&](std::vector<lp::stream_profile> modes) {
        for (const auto& m : modes) hooked.push_back(lp::to_text(m));
    };
    std::vector<bool> events;
    rig.sensor->register_before_streaming_changes_callback([&](bool on) { events.push_back(on); });
    const auto requests = rig.two_modes();
    rig.uvc->clear_journal();

    rig.sensor->open(requests);
    // The active streams are reported in the order requested, although the device gets the modes
    // in another order.
    EXPECT_EQ(rig.sensor->get_active_streams(), requests);
    rig.sensor->start(frames.callback());
    rig.sensor->stop();
    rig.sensor->close();
    EXPECT_TRUE(rig.sensor->get_active_streams().empty());

    // Power comes up before the first commit and goes down after the last close. The 640x480 mode
    // is committed first although it was requested second, one stream_on follows both commits, and
    // the closes run in commit order. Callbacks start with start(), not with open().
    EXPECT_EQ(
        rig.uvc->journal({"probe", "stream", "start", "stop", "close", "set_power"}),
        (std::vector<std::string>{"set_power_state D0", "probe_and_commit 640x480@30 YUY2",
                                  "probe_and_commit 1280x720@30 YUY2", "stream_on", "start_callbacks", "stop_callbacks",
                                  "close 640x480@30 YUY2", "close 1280x720@30 YUY2", "set_power_state D3"}));
    EXPECT_EQ(hooked, (std::vector<std::string>{"640x480@30 YUY2", "1280x720@30 YUY2"}));
    // One announcement for start() and one for stop(); open() and close() add none.
    EXPECT_EQ(events, (std::vector<bool>{true, false}));
}

TEST(UvcSensor, AFailingCommitClosesWhatWasCommittedAndReleasesPower) {
    uvc_rig rig({yuy2_720, yuy2_480, yuy2_480_60}, {pf_yuy2});
    // Requested in the order they are committed, so the second commit is the 60 fps mode.
    const stream_profiles three = {rig.profile(OX2_STREAM_COLOR, 0, 640, 480, 30, OX2_FORMAT_RGB8),
                                   rig.profile(OX2_STREAM_COLOR, 0, 640, 480, 60, OX2_FORMAT_RGB8),
                                   rig.profile(OX2_STREAM_COLOR, 0, 1280, 720, 30, OX2_FORMAT_RGB8)};
    rig.uvc->clear_journal();
    // The count picks the call that fails: the first commit succeeds and the second throws.
    rig.uvc->failures().inject("probe_and_commit", 2);

    EXPECT_THROW(rig.sensor->open(three), backend_exception);
    // The failed commit is journalled but gets no close, because only 640x480@30 had been
    // committed. 1280x720 is never tried, and power is released last.
    EXPECT_EQ(
        rig.uvc->journal({"probe", "close", "set_power", "stream"}),
        (std::vector<std::string>{"set_power_state D0", "probe_and_commit 640x480@30 YUY2",
                                  "probe_and_commit 640x480@60 YUY2", "close 640x480@30 YUY2", "set_power_state D3"}));
    EXPECT_EQ(rig.uvc->get_power_state(), lp::D3);
    EXPECT_TRUE(rig.uvc->committed().empty());
    rig.sensor->open(three);  // still closed, so it can open now
    rig.sensor->close();
}

// Both modes are committed when stream_on throws, so the undo has two closes to make, the first of
// which fails as well.
TEST(UvcSensor, AFailingStreamOnUndoesTheWholeOpen) {
    opened_rig rig;
    rig.uvc->failures().inject("stream_on");
    rig.uvc->failures().inject("close");  // a failing undo close does not stop the others
    EXPECT_THROW(rig.sensor->open(rig.two_modes()), backend_exception);
    // The mode whose close failed may still count as committed, hence at most one rather than
    // none. The two journalled closes show that the second was attempted after the first threw,
    // and D3 shows that power was released regardless.
    EXPECT_TRUE(rig.uvc->committed().size() <= 1u);
    EXPECT_EQ(rig.uvc->journal({"close"}).size(), 2u);
    EXPECT_EQ(rig.uvc->get_power_state(), lp::D3);

    rig.uvc->clear_journal();
    // The injected failures are used up by now, so this open shows that the sensor itself went
    // back to closed.
    rig.sensor->open(rig.colour_720());
    EXPECT_EQ(rig.uvc->journal({"stream_on"}).size(), 1u);
    rig.sensor->close();
}

TEST(UvcSensor, AFailingOpenHookLeavesNothingCommitted) {
    opened_rig rig;
    // The hook throws a different type from the device's backend_exception, so the expectation
    // below also proves that the hook's own error reaches the caller of open().
    rig.sensor->open_hook = [](std::vector<lp::stream_profile>) { throw invalid_value_exception("preset failed"); };
    EXPECT_THROW(rig.sensor->open(rig.colour_720()), invalid_value_exception);
    EXPECT_TRUE(rig.uvc->committed().empty());
    EXPECT_EQ(rig.uvc->get_power_state(), lp::D3);
    // An empty hook is allowed: open() then runs without one.
    rig.sensor->open_hook = nullptr;
    rig.sensor->open(rig.colour_720());
    rig.sensor->close();
}

// A failed start() falls back to opened, not to closed. The callback is dropped, and listeners
// already told true are told false, so they are not left believing that streaming is under way.
TEST(UvcSensor, AFailingStartLeavesTheSensorOpenedWithoutCallback) {
    opened_rig rig;
    frame_catcher frames;
    std::vector<bool> events;
    rig.sensor->register_before_streaming_changes_callback([&](bool on) { events.push_back(on); });
    rig.sensor->open(rig.colour_720());
    rig.uvc->failures().inject("start_callbacks");
    EXPECT_THROW(rig.sensor->start(frames.callback()), backend_exception);
    EXPECT_FALSE(rig.sensor->is_streaming());
    EXPECT_EQ(rig.sensor->get_frames_callback(), nullptr);
    EXPECT_EQ(events, (std::vector<bool>{true, false}));
    // No new open() is needed, which proves that the earlier one survived the failure.
    rig.sensor->start(frames.callback());
    rig.sensor->stop();
    rig.sensor->close();
}

TEST(UvcSensor, AFailingPowerUpTakesNoReference) {
    opened_rig rig;
    // Makes the power-up fail after the device has reached D0, while its extension unit is being
    // initialised.
    rig.uvc->failures().inject("init_xu");
    rig.sensor->register_xu(lp::extension_unit{0, 3, 2, {}});
    uvc_xu_option<uint8_t> xu(*rig.sensor, lp::extension_unit{0, 3, 2, {}}, 1, "test");
    // The sensor is closed, so the query has to power the device up itself and meets the injected
    // failure.
    EXPECT_THROW(xu.query(), backend_exception);
    rig.uvc->clear_journal();
    xu.query();  // a count left at 1 would skip the power-up here
    EXPECT_EQ(rig.uvc->journal({"set_power", "init_xu"}),
              (std::vector<std::string>{"set_power_state D0", "init_xu 3", "set_power_state D3"}));
    EXPECT_TRUE(rig.uvc->contract_violations().empty());
}

TEST(UvcSensor, OptionReadsOnAClosedSensorPowerTheDeviceEachTime) {
    opened_rig rig;
    rig.sensor->register_xu(lp::extension_unit{0, 3, 2, {}});
    rig.sensor->register_xu(lp::extension_unit{0, 5, 2, {}});
    // The range reads minimum, maximum, step, default: 0 to 128 in steps of 1, default 64.
    rig.uvc->set_pu_control(OX2_OPTION_GAIN, 64, lp::control_range(0, 128, 1, 64));
    rig.sensor->register_pu(OX2_OPTION_GAIN);
    rig.uvc->clear_journal();

    rig.sensor->get_option(OX2_OPTION_GAIN).query();
    rig.sensor->get_option(OX2_OPTION_GAIN).query();
    // One power cycle: both extension units are initialised again after each power-up, in the
    // order they were registered. Two reads on a closed sensor make two whole cycles, eight
    // entries in all.
    const std::vector<std::string> once = {"set_power_state D0", "init_xu 3", "init_xu 5", "set_power_state D3"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(rig.uvc->journal({"set_power", "init_xu"}), twice);

    rig.sensor->open(rig.colour_720());
    rig.uvc->clear_journal();
    rig.sensor->get_option(OX2_OPTION_GAIN).query();
    // An open sensor already holds the power, so a read neither raises nor drops it.
    EXPECT_TRUE(rig.uvc->journal({"set_power", "init_xu"}).empty());
    rig.sensor->close();
    EXPECT_TRUE(rig.uvc->contract_violations().empty());
}

TEST(UvcSensor, DestroyingAStreamingSensorStopsClosesAndPowersDown) {
    auto rig = std::make_unique<opened_rig>();
    frame_catcher frames;
    rig->sensor->open(rig->colour_720());
    rig->sensor->start(frames.callback());
    // This copy keeps the device alive after the rig is gone, so that its journal can still be
    // read.
    auto uvc = rig->uvc;
    uvc->clear_journal();
    rig.reset();
    // The destructor takes the same steps as stop() and close(), in that order. Powering down
    // before the close would reach a device that is already off.
    EXPECT_EQ(uvc->journal({"stop", "close", "set_power"}),
              (std::vector<std::string>{"stop_callbacks", "close 1280x720@30 YUY2", "set_power_state D3"}));
}

// An exception leaving a destructor would end the process, so the failed stop has to be caught and
// logged. The final D3 shows that the remaining teardown went on to release the power.
TEST(UvcSensor, AFailureWhileDestroyingIsLoggedAndDestructionCompletes) {
    log_capture log;
    auto rig = std::make_unique<opened_rig>();
    frame_catcher frames;
    rig->sensor->open(rig->colour_720());
    rig->sensor->start(frames.callback());
    rig->uvc->failures().inject("stop_callbacks");
    auto uvc = rig->uvc;
    rig.reset();
    EXPECT_EQ(log.count("ERROR", "An error has occurred while stop_streaming()!"), 1u);
    EXPECT_EQ(uvc->get_power_state(), lp::D3);
}

TEST(UvcSensor, ProfilesComeLargestAndFastestFirstWithColourRgbFirst) {
    // The modes are given out of order, so the sequence checked below must come from sorting.
    uvc_rig rig({yuy2_480, yuy2_720, yuy2_480_60}, {pf_yuy2});
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, ox2_format>> order;
    for (const auto& p : rig.sensor->get_stream_profiles()) {
        const auto r = to_profile(*p);
        order.emplace_back(r.width, r.height, r.fps, r.format);
    }
    // Each mode fills a block of six: 0 to 5 hold 1280x720@30, 6 to 11 hold 640x480@60 and 12 to
    // 17 hold 640x480@30. Size decides before rate, so 720p at 30 comes ahead of 480p at 60.
    ASSERT_EQ(order.size(), 18u);  // six unpackers, three modes
    EXPECT_EQ(order[0], std::make_tuple(1280u, 720u, 30u, OX2_FORMAT_RGB8));
    EXPECT_EQ(order[1], std::make_tuple(1280u, 720u, 30u, OX2_FORMAT_Y16));  // then descending format value
    EXPECT_EQ(order[6], std::make_tuple(640u, 480u, 60u, OX2_FORMAT_RGB8));
    EXPECT_EQ(order[12], std::make_tuple(640u, 480u, 30u, OX2_FORMAT_RGB8));
    EXPECT_EQ(order[17], std::make_tuple(640u, 480u, 30u, OX2_FORMAT_YUYV));
}

TEST(UvcSensor, UnregisteredFormatsAreReportedOnceAndYieldNoProfiles) {
    log_capture log;
    uvc_rig rig({yuy2_480, mode(640, 480, 30, make_fourcc("Z16 ")), mode(640, 480, 30, make_fourcc("GREY"))},
                {pf_yuy2});
    EXPECT_EQ(rig.sensor->get_stream_profiles().size(), 6u);
    // The names are listed alphabetically, not in device order. The code "Z16 " has four
    // characters, its last a space, which accounts for the two spaces before the bracket.
    EXPECT_EQ(log.count("WARNING", "Unregistered Media formats : [ GREY Z16  ]; Supported: [ YUY2 ]"), 1u);
    // A second listing must not repeat the warning, so the count stays at 1.
    rig.sensor->get_stream_profiles();
    EXPECT_EQ(log.count("WARNING", "Unregistered Media formats : [ GREY Z16  ]; Supported: [ YUY2 ]"), 1u);
}

TEST(SensorBase, RegistrationsAreRefusedTwice) {
    uvc_rig rig({yuy2_480}, {pf_yuy2});
    try {
        rig.sensor->register_pixel_format(pf_yuy2);
        // Reached only if the duplicate was accepted without an exception.
        FAIL();
    } catch (const invalid_value_exception& e) {
        // The number is the format's code in hexadecimal, one byte per character: Y is 59, U is
        // 55, Y is 59 and 2 is 32.
        EXPECT_STREQ(e.what(), "Pixel format 59555932 has been already registered with the sensor Test Sensor");
    }
    try {
        // The test has registered no parser itself, so the refusal shows that this attribute has
        // one from the start.
        rig.sensor->register_metadata(OX2_FRAME_METADATA_TIME_OF_ARRIVAL,
                                      std::make_shared<md_time_of_arrival_parser>());
        FAIL();
    } catch (const invalid_value_exception& e) {
        EXPECT_STREQ(e.what(), "Metadata attribute parser for Time Of Arrival is already defined");
    }
    // The attribute decides, not the parser: a parser of another kind is refused too once the
    // attribute has one.
    EXPECT_THROW(rig.sensor->register_metadata(OX2_FRAME_METADATA_BACKEND_TIMESTAMP,
                                               std::make_shared<md_time_of_arrival_parser>()),
                 invalid_value_exception);
}

TEST(SensorBase, DefaultsAndDeviceFallBack) {
    uvc_rig rig({yuy2_480}, {pf_yuy2});
    EXPECT_EQ(rig.sensor->get_info(OX2_CAMERA_INFO_NAME), "Test Sensor");
    EXPECT_TRUE(rig.sensor->supports_info(OX2_CAMERA_INFO_SERIAL_NUMBER));
    EXPECT_EQ(rig.sensor->get_info(OX2_CAMERA_INFO_SERIAL_NUMBER), "SN-0001");
    // An info that cannot be found is reported as unsupported, and reading it anyway throws
    // instead of returning an empty text.
    EXPECT_FALSE(rig.sensor->supports_info(OX2_CAMERA_INFO_FIRMWARE_VERSION));
    EXPECT_THROW(rig.sensor->get_info(OX2_CAMERA_INFO_FIRMWARE_VERSION), invalid_value_exception);
    EXPECT_EQ(rig.sensor->get_option(OX2_OPTION_FRAMES_QUEUE_SIZE).query(), 16.f);
}

TEST(SensorBase, BeforeStreamingTokensReuseTheLowestFree) {
    uvc_rig rig({yuy2_480}, {pf_yuy2});
    log_capture log;
    EXPECT_EQ(rig.sensor->register_before_streaming_changes_callback([](bool) {}), 0);
    EXPECT_EQ(rig.sensor->register_before_streaming_changes_callback([](bool) {}), 1);
    rig.sensor->unregister_before_start_callback(0);
    // Token 0 was freed and 1 is still taken, so 0 is handed out again rather than 2.
    EXPECT_EQ(rig.sensor->register_before_streaming_changes_callback([](bool) {}), 0);
    // An unknown token is only warned about; the call does not throw.
    rig.sensor->unregister_before_start_callback(7);
    EXPECT_EQ(log.count("WARNING", "Failed to unregister token #7 from \"on_before_streaming_changes\""), 1u);
}

TEST(UvcSensor, TryRegisterPuKeepsOnlySaneControls) {
    log_capture log;
    uvc_rig rig({yuy2_480}, {pf_yuy2});
    // The second argument is the current value, the range follows it. This control passes: 10 and
    // the default 50 both lie within 0 to 100, and the step is not zero.
    rig.uvc->set_pu_control(OX2_OPTION_GAIN, 10, lp::control_range(0, 100, 1, 50));
    rig.uvc->set_pu_control(OX2_OPTION_HUE, 0, lp::control_range(5, 5, 1, 5));            // minimum == maximum
    rig.uvc->set_pu_control(OX2_OPTION_GAMMA, 0, lp::control_range(0, 100, 0, 50));       // step 0
    rig.uvc->set_pu_control(OX2_OPTION_SHARPNESS, 0, lp::control_range(0, 100, 1, 200));  // default outside
    rig.uvc->set_pu_control(OX2_OPTION_CONTRAST, 500, lp::control_range(0, 100, 1, 50));  // value outside
    for (auto id : {OX2_OPTION_GAIN, OX2_OPTION_HUE, OX2_OPTION_GAMMA, OX2_OPTION_SHARPNESS, OX2_OPTION_CONTRAST})
        rig.sensor->try_register_pu(id);
    EXPECT_TRUE(rig.sensor->supports_option(OX2_OPTION_GAIN));
    for (auto id : {OX2_OPTION_HUE, OX2_OPTION_GAMMA, OX2_OPTION_SHARPNESS, OX2_OPTION_CONTRAST})
        EXPECT_FALSE(rig.sensor->supports_option(id));
    // A control with unusable numbers is left out without this warning, which is kept for a read
    // that throws.
    EXPECT_EQ(log.count("WARNING", "Exception was thrown when inspecting properties of a sensor"), 0u);

    rig.sensor->try_register_pu(OX2_OPTION_SATURATION);  // no such control: the range read throws
    EXPECT_FALSE(rig.sensor->supports_option(OX2_OPTION_SATURATION));
    EXPECT_EQ(log.count("WARNING", "Exception was thrown when inspecting properties of a sensor"), 1u);
    // Registration writes the control's current value, 10, back to the device, not its default of
    // 50. The single entry shows that nothing was written for the rejected controls.
    EXPECT_EQ(rig.uvc->journal({"set_pu"}), (std::vector<std::string>{"set_pu 4 10"}));
}
