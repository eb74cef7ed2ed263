// The advanced mode of a stereo camera through the exported functions, over the simulated
// maker's bench: argument checks, the capability look-up, the switch and the group pairs.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "context-test-support.h"
#include "frame-fakes.h"
#include "handles.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "liborvix2/ox2.h"
#include "products.h"
#include "support/api_depth_sensor.h"
#include "unit/kt7-advanced-api-rig.h"
#include "unit/kt7-sim-rig.h"

using namespace ox2_test::kt7;

namespace {

// The error a call left, taken and freed.
struct taken_error {
    std::string message;
    // Starts at the count of types, which none of the tests expects, so a missing error cannot
    // pass for one of type UNKNOWN.
    ox2_exception_type type = OX2_EXCEPTION_TYPE_COUNT;
    std::string function;
    std::string args;
};

// Copies the texts before freeing the error, because the pointers the library returns belong to
// it. Clearing the caller's pointer lets the same variable serve the next call. With no error the
// message stays empty, which a test can use to tell that a call succeeded. When streamed after an
// expectation it runs only if that expectation failed.
taken_error take(ox2_error*& e) {
    taken_error t;
    if (!e) return t;
    t.message = ox2_get_error_message(e);
    t.type = ox2_get_liborvix_exception_type(e);
    t.function = ox2_get_failed_function(e);
    t.args = ox2_get_failed_args(e);
    ox2_free_error(e);
    e = nullptr;
    return t;
}

// One exported function: called with or without its second pointer; answers whether the
// caller's record (or int) still holds what it held before the call.
struct exported_call {
    // Also the function name the library is expected to report in the error.
    const char* function;
    const char* second;     // the second pointer's name, null when there is none
    // Numbers appear in this text as they were passed, such as mode:-3 or enable:-1, so it has to
    // agree with the constants in the matching lambda.
    const char* null_args;  // the argument text with every pointer null
    std::function<bool(ox2_device*, bool null_second, ox2_error**)> call;
    // Marks the group setters, the calls after which the visual preset must read custom. Toggling
    // is left false, since it writes no group.
    bool setter;
};

// Compares every byte with the 0xA5 fill made by patterned, so one check works for any record type
// and notices a change in any field. It relies on both functions using the same fill value.
template <class Record>
bool untouched(const Record& r) {
    Record pattern;
    std::memset(&pattern, 0xA5, sizeof pattern);
    return std::memcmp(&r, &pattern, sizeof r) == 0;
}

// Gives a record whose content a camera is unlikely to return by chance. The group setters also
// send it as their data.
template <class Record>
Record patterned() {
    Record r;
    std::memset(&r, 0xA5, sizeof r);
    return r;
}

// Makes two table entries, the setter and then the getter, from one exported name. The record type
// is a separate argument because the names do not always agree, as with rau_thresholds_control and
// STRauColorThresholdsControl. The expansion ends in a comma, so uses are written one after
// another with no separator. A setter answers true since its record is const; a getter answers
// whether the patterned record survived.
#define OX2_GROUP_CALLS(exported, record)                                                                   \
    {"ox2_set_" #exported, "group", "dev:nullptr, group:nullptr",                                          \
     [](ox2_device* d, bool null, ox2_error** e) {                                                         \
         const auto r = patterned<record>();                                                               \
         ox2_set_##exported(d, null ? nullptr : &r, e);                                                    \
         return true;                                                                                      \
     },                                                                                                    \
     true},                                                                                                \
    {"ox2_get_" #exported, "group", "dev:nullptr, group:nullptr, mode:-3",                                 \
     [](ox2_device* d, bool null, ox2_error** e) {                                                         \
         auto r = patterned<record>();                                                                     \
         ox2_get_##exported(d, null ? nullptr : &r, -3, e);                                                \
         return untouched(r);                                                                              \
     },                                                                                                    \
     false},

// Built on first use and shared by the tests that loop over it. It holds 26 entries: the switch,
// the query, and a setter and getter for each of 12 groups. A new group added here is covered by
// both loops.
const std::vector<exported_call>& exported_calls() {
    static const std::vector<exported_call> calls = {
            {"ox2_toggle_advanced_mode", nullptr, "dev:nullptr, enable:-1",
             [](ox2_device* d, bool, ox2_error** e) {
                 ox2_toggle_advanced_mode(d, -1, e);
                 return true;
             },
             false},
            {"ox2_is_enabled", "enabled", "dev:nullptr, enabled:nullptr",
             [](ox2_device* d, bool null, ox2_error** e) {
                 // Seven is neither of the answers the query gives, so a write of 0 or 1 would be
                 // noticed.
                 int enabled = 7;
                 ox2_is_enabled(d, null ? nullptr : &enabled, e);
                 return enabled == 7;
             },
             false},
            OX2_GROUP_CALLS(depth_control, STDepthControlGroup)
            OX2_GROUP_CALLS(rsm, STRsm)
            OX2_GROUP_CALLS(rau_support_vector_control, STRauSupportVectorControl)
            OX2_GROUP_CALLS(color_control, STColorControl)
            OX2_GROUP_CALLS(rau_thresholds_control, STRauColorThresholdsControl)
            OX2_GROUP_CALLS(slo_color_thresholds_control, STSloColorThresholdsControl)
            OX2_GROUP_CALLS(slo_penalty_control, STSloPenaltyControl)
            OX2_GROUP_CALLS(hdad, STHdad)
            OX2_GROUP_CALLS(color_correction, STColorCorrection)
            OX2_GROUP_CALLS(depth_table, STDepthTableControl)
            OX2_GROUP_CALLS(ae_control, STAEControl)
            OX2_GROUP_CALLS(census, STCensusRadius)
    };
    return calls;
}
#undef OX2_GROUP_CALLS

TEST(Kt7AdvancedModeApi, EveryFunctionNamesItsNullPointersBeforeTheLookUpAndRefusesOtherCameras) {
    advanced_api_rig r;
    // The loop below passes both devices to every function. A null one would be refused for its
    // pointer and hide the missing capability this test is about.
    ASSERT_NE(r.other_dev, nullptr);
    ASSERT_NE(r.generic_dev, nullptr);
    const std::string missing = "Object does not support \"liborvix::kt7_advanced_mode_interface\" interface! ";
    // Noted so that the end of the test can show that none of these refused calls sent the stereo
    // camera a command.
    const size_t sent_before = r.stereo->commands().size();
    for (const auto& c : exported_calls()) {
        SCOPED_TRACE(c.function);
        // Both pointers are null here, yet the error must name dev, which fixes the order of the
        // argument checks.
        c.call(nullptr, true, &r.e);
        auto t = take(r.e);
        EXPECT_EQ(t.message, "null pointer passed for argument \"dev\"");
        EXPECT_EQ(t.type, OX2_EXCEPTION_TYPE_UNKNOWN);
        EXPECT_EQ(t.function, c.function);
        EXPECT_EQ(t.args, c.null_args);
        // The toggle takes only the device pointer, so it has no second pointer to check.
        if (c.second) {
            // The pointer checks come first, even on a camera without the capability.
            c.call(r.generic_dev, true, &r.e);
            EXPECT_EQ(take(r.e).message, std::string("null pointer passed for argument \"") + c.second + "\"");
        }
        for (ox2_device* other : {r.generic_dev, r.other_dev}) {
            // A true answer means the caller's record or int kept its old content although the
            // call failed.
            EXPECT_TRUE(c.call(other, false, &r.e));
            t = take(r.e);
            EXPECT_EQ(t.message, missing);
            EXPECT_EQ(t.type, OX2_EXCEPTION_TYPE_UNKNOWN);
            EXPECT_EQ(t.function, c.function);
        }
        // Without an error slot the failure is dropped.
        EXPECT_TRUE(c.call(r.generic_dev, false, nullptr));
    }
    EXPECT_EQ(r.stereo->commands().size(), sent_before);
}

// A device that is no stereo model but hands out another's advanced mode through extend_to, as a
// record device wrapping a stereo camera does.
class extending_device : public ox2_test::fake_device, public liborvix::extendable_interface {
public:
    // Keeps a plain pointer and does not own it, so the device behind it must outlive this object.
    // Null is allowed and makes extend_to refuse.
    explicit extending_device(liborvix::kt7_advanced_mode_interface* advanced) : advanced_(advanced) {}
    bool extend_to(ox2_extension extension, void** out) override {
        // The question is noted before it is answered, so refused look-ups are counted too.
        asked.push_back(extension);
        if (extension != OX2_EXTENSION_ADVANCED_MODE || !advanced_) return false;
        *out = advanced_;
        return true;
    }
    std::vector<ox2_extension> asked;

private:
    liborvix::kt7_advanced_mode_interface* advanced_;
};

TEST(Kt7AdvancedModeApi, TheCapabilityIsFoundThroughExtendToAsWell) {
    advanced_api_rig r;
    ASSERT_NE(r.stereo_dev, nullptr);
    // Done before the first query, since the device keeps the answer it gets.
    r.stereo->set_advanced_mode(true);
    // Takes the interface from the real stereo device, so that commands given to the wrapper end
    // up at the same simulated camera.
    auto* advanced = dynamic_cast<liborvix::kt7_advanced_mode_interface*>(r.stereo_dev->device.get());
    ASSERT_NE(advanced, nullptr);

    auto wrapper = std::make_shared<extending_device>(advanced);
    ox2_device wrapped{nullptr, nullptr, wrapper};
    int enabled = 7;
    ox2_is_enabled(&wrapped, &enabled, &r.e);
    EXPECT_EQ(r.e, nullptr) << take(r.e).message;
    EXPECT_EQ(enabled, 1);
    const STAEControl ae{777};
    // Written through the wrapper and read back through the stereo device itself. Getting 777 from
    // the second shows that both reach one camera.
    ox2_set_ae_control(&wrapped, &ae, &r.e);
    STAEControl read{};
    ox2_get_ae_control(r.stereo_dev, &read, 0, &r.e);
    EXPECT_EQ(r.e, nullptr) << take(r.e).message;
    EXPECT_EQ(read.autoexposure_setpoint, 777u);
    // Two entries for the two calls made on the wrapper: each exported call looks the capability
    // up anew. The getter in between used the stereo device and so does not count.
    EXPECT_EQ(wrapper->asked, (std::vector<ox2_extension>{OX2_EXTENSION_ADVANCED_MODE, OX2_EXTENSION_ADVANCED_MODE}));

    // A device that has extend_to but answers false must fail with the same message as one without
    // the capability.
    auto refusing = std::make_shared<extending_device>(nullptr);
    ox2_device refused{nullptr, nullptr, refusing};
    ox2_is_enabled(&refused, &enabled, &r.e);
    EXPECT_EQ(take(r.e).message, "Object does not support \"liborvix::kt7_advanced_mode_interface\" interface! ");
    EXPECT_EQ(refusing->asked, std::vector<ox2_extension>{OX2_EXTENSION_ADVANCED_MODE});
}

// The stereo device of a fresh query (the one a re-plugged camera comes back as), or null.
ox2_device* stereo_device_of(ox2_context* context, ox2_error*& e) {
    // The caller owns the handle this function returns and must delete it. Handles of other
    // cameras are deleted as the loop passes them, and the loop stops at the first match. The list
    // is freed before returning, and the found device remains usable after that.
    ox2_device_list* list = ox2_query_devices(context, &e);
    ox2_device* found = nullptr;
    for (int i = 0; i < ox2_get_device_count(list, &e) && !found; ++i) {
        ox2_device* dev = ox2_create_device(list, i, &e);
        if (dev && std::string(ox2_get_device_info(dev, OX2_CAMERA_INFO_PRODUCT_ID, &e)) == "0AD3")
            found = dev;
        else if (dev)
            ox2_delete_device(dev);
    }
    ox2_delete_device_list(list);
    return found;
}

// The reset re-plugs the camera: each switch goes to the device the camera came back as.
TEST(Kt7AdvancedModeApi, ToggleSendsTheSwitchThenTheResetAndTheNewDeviceReportsIt) {
    advanced_api_rig r;
    ASSERT_NE(r.stereo_dev, nullptr);
    // Without this the reset would leave the camera attached, and the checks on the lost device
    // and on its successor would have nothing to observe.
    r.bus.mounts.front()->set_replug_on_reset(true);
    int enabled = 7;
    ox2_is_enabled(r.stereo_dev, &enabled, &r.e);
    ASSERT_EQ(r.e, nullptr) << ox2_get_error_message(r.e);
    EXPECT_EQ(enabled, 0);
    const struct {
        // Only two odd values are tried: -1 is sent as 0 and 2 is sent as 1. A plain nonzero test
        // would have turned -1 into on. The third number is what the device found afterwards must
        // report.
        int enable;
        int32_t sent;
        int enabled_after;
    } cases[] = {{-1, 0, 0}, {2, 1, 1}};
    ox2_device* dev = r.stereo_dev;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enable);
        const size_t before = r.stereo->commands().size();
        ox2_toggle_advanced_mode(dev, c.enable, &r.e);
        ASSERT_EQ(r.e, nullptr) << ox2_get_error_message(r.e);
        const auto sent = r.stereo->commands();
        // Exactly two commands, so the toggle neither queries the mode nor retries. Being an
        // assertion, it also protects the two indexed reads below.
        ASSERT_EQ(sent.size(), before + 2);
        EXPECT_EQ(sent[before].opcode, 0x2Du);
        EXPECT_EQ(sent[before].params[0], c.sent);
        EXPECT_EQ(sent[before + 1].opcode, 0x20u);
        // The device the switch went to lost its camera.
        STAEControl ae{};
        ox2_get_ae_control(dev, &ae, 0, &r.e);
        // Any error will do here; what matters is that the old handle no longer reaches a camera.
        EXPECT_NE(take(r.e).message, "");
        // The first handle is the rig's and is left alone. The later ones came from
        // stereo_device_of and are this test's to delete, the last of them after the loop.
        if (dev != r.stereo_dev) ox2_delete_device(dev);
        dev = stereo_device_of(r.context, r.e);
        ASSERT_NE(dev, nullptr) << ox2_get_error_message(r.e);
        // The new device has no kept answer yet, so this asks the camera and shows the mode it
        // came back in.
        ox2_is_enabled(dev, &enabled, &r.e);
        EXPECT_EQ(r.e, nullptr) << take(r.e).message;
        EXPECT_EQ(enabled, c.enabled_after);
    }
    ox2_delete_device(dev);
}

TEST(Kt7AdvancedModeApi, GroupPairsReachTheCameraAndAFailedGetterKeepsTheRecord) {
    advanced_api_rig r;
    ASSERT_NE(r.stereo_dev, nullptr);
    r.stereo->set_advanced_mode(true);
    // The fields mix integers and floats, with fractions such as 0.25 that a float holds exactly.
    STRsm rsm{1, 0.5f, 0.25f, 84};
    ox2_set_rsm(r.stereo_dev, &rsm, &r.e);
    ASSERT_EQ(r.e, nullptr) << ox2_get_error_message(r.e);
    // The write waited once. The rig counts pauses, and the failing cases below compare against
    // that count.
    EXPECT_EQ(r.pauses, 1);
    STRsm read{};
    ox2_get_rsm(r.stereo_dev, &read, 0, &r.e);
    ASSERT_EQ(r.e, nullptr) << ox2_get_error_message(r.e);
    EXPECT_EQ(read.usersm, 1u);
    EXPECT_FLOAT_EQ(read.rsmrauslodiffthreshold, 0.25f);
    EXPECT_EQ(read.rsmremovethreshold, 84u);

    // The mode travels unchanged, negative too.
    STDepthTableControl table{};
    // The mode is the second parameter of the read, after the group number. The answer itself is
    // not examined, only what was sent.
    ox2_get_depth_table(r.stereo_dev, &table, -3, &r.e);
    EXPECT_EQ(r.stereo->commands().back().params[1], -3);

    // Bad replies reach the caller as errors of type UNKNOWN, a failed channel with its own error;
    // the caller's record stays.
    const struct {
        // The opcode also selects the call under test: 0x2C goes through the getter of the census
        // group and 0x2B through its setter.
        uint32_t opcode;
        ox2_cameras::fault fault;
        const char* message;
        ox2_exception_type type;
    } bad[] = {{0x2C, ox2_cameras::fault::three_bytes, "Incomplete operation result!", OX2_EXCEPTION_TYPE_UNKNOWN},
               {0x2C, ox2_cameras::fault::wrong_echo, "Operation failed with error code=45", OX2_EXCEPTION_TYPE_UNKNOWN},
               {0x2C, ox2_cameras::fault::empty_payload, "The camera returned invalid sized result!",
                OX2_EXCEPTION_TYPE_UNKNOWN},
               {0x2C, ox2_cameras::fault::cut_payload, "The camera returned invalid sized result!",
                OX2_EXCEPTION_TYPE_UNKNOWN},
               {0x2B, ox2_cameras::fault::wrong_echo, "Operation failed with error code=44", OX2_EXCEPTION_TYPE_UNKNOWN},
               {0x2C, ox2_cameras::fault::no_answer, "libusb_bulk_transfer(...) returned LIBUSB_ERROR_TIMEOUT",
                OX2_EXCEPTION_TYPE_BACKEND}};
    for (const auto& c : bad) {
        SCOPED_TRACE(c.message);
        // The wrong echo is one above the opcode sent. A read, 0x2C, is answered with 0x2D and
        // reports 45; a write, 0x2B, is answered with 0x2C and reports 44.
        r.stereo->inject_fault(c.opcode, c.fault);
        // Both fields start with known values, so a getter that copied before checking the reply
        // would be caught by the comparisons at the end of the loop.
        STCensusRadius census{5, 6};
        const int pauses_before = r.pauses;
        if (c.opcode == 0x2C)
            ox2_get_census(r.stereo_dev, &census, 0, &r.e);
        else
            ox2_set_census(r.stereo_dev, &census, &r.e);
        const auto t = take(r.e);
        EXPECT_EQ(t.message, c.message);
        // The type separates the two kinds of failure. A reply that arrived but is wrong gives
        // UNKNOWN, while a transfer that timed out keeps the type BACKEND.
        EXPECT_EQ(t.type, c.type);
        EXPECT_EQ(t.function, c.opcode == 0x2C ? "ox2_get_census" : "ox2_set_census");
        EXPECT_EQ(census.censusenablereg_udiameter, 5u);
        EXPECT_EQ(census.censusenablereg_vdiameter, 6u);
        EXPECT_EQ(r.pauses, pauses_before);  // a failed write does not settle
    }
}

// The callback receives ownership of each frame, so it has to release it even though the content
// is of no interest.
void ignore_frame(ox2_frame* frame, void*) { ox2_release_frame(frame); }

// Counts one opcode from a noted journal position onward. Each comparison adds 0 or 1, and a
// position at or past the end gives 0.
size_t count_opcode(const std::vector<usbsim::fw_command>& sent, size_t from, uint32_t opcode) {
    size_t n = 0;
    for (size_t i = from; i < sent.size(); ++i) n += sent[i].opcode == opcode;
    return n;
}

TEST(Kt7AdvancedModeApi, TheVisualPresetRefusesOddValuesAndCamerasOutsideAdvancedMode) {
    advanced_api_rig r;
    ASSERT_NE(r.stereo_dev, nullptr);
    ox2_test::depth_sensor_handles depth(r.stereo_dev);
    EXPECT_EQ(ox2_supports_option(depth.options(), OX2_OPTION_VISUAL_PRESET, &r.e), 1);
    EXPECT_STREQ(ox2_get_option_description(depth.options(), OX2_OPTION_VISUAL_PRESET, &r.e), "Advanced-Mode Preset");
    // All four start at -1, which is not an expected value for any of them, so an output the call
    // left unwritten would show.
    float min = -1, max = -1, step = -1, def = -1;
    ox2_get_option_range(depth.options(), OX2_OPTION_VISUAL_PRESET, &min, &max, &step, &def, &r.e);
    EXPECT_EQ(r.e, nullptr) << take(r.e).message;
    EXPECT_EQ(min, 0.f);
    EXPECT_EQ(max, 6.f);
    EXPECT_EQ(step, 1.f);
    EXPECT_EQ(def, 0.f);
    // The camera is not in advanced mode: even custom is refused.
    ox2_set_option(depth.options(), OX2_OPTION_VISUAL_PRESET, 0, &r.e);
    auto t = take(r.e);
    // Value 0 is within the range just checked, so this refusal can only be about the mode. The
    // error type tells the caller that the order of calls is at fault and not the value.
    EXPECT_EQ(t.message, "set(advanced_mode_preset_option) failed! Device is not in Advanced-Mode.");
    EXPECT_EQ(t.type, OX2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE);

    // The camera is still out of advanced mode, yet these values are reported as out of range, so
    // the range is checked before the mode. The value 6.5 is refused although its whole part, 6,
    // is a valid preset: the comparison uses the value as given.
    const struct {
        float value;
        const char* message;
    } refused[] = {{6.5f, "set(advanced_mode_preset_option) failed! Given value 6.5 is out of range."},
                   {7.f, "set(advanced_mode_preset_option) failed! Given value 7 is out of range."}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.value);
        ox2_set_option(depth.options(), OX2_OPTION_VISUAL_PRESET, c.value, &r.e);
        t = take(r.e);
        // Searches for the text instead of comparing all of it, so the library may add more around
        // it.
        EXPECT_NE(t.message.find(c.message), std::string::npos) << t.message;
        EXPECT_EQ(t.type, OX2_EXCEPTION_TYPE_INVALID_VALUE);
    }
    // None of the refused calls changed the stored preset, which is still custom.
    EXPECT_EQ(ox2_get_option(depth.options(), OX2_OPTION_VISUAL_PRESET, &r.e), 0.f);
}

TEST(Kt7AdvancedModeApi, TheVisualPresetNamesAValueByItsWholePart) {
    advanced_api_rig r;
    ASSERT_NE(r.stereo_dev, nullptr);
    ox2_test::depth_sensor_handles depth(r.stereo_dev);
    // The fraction is dropped toward zero, so 6.5 is named as 6 and -0.5 as 0, which is Custom,
    // while -1 has no name. The values of 1e10 in both directions and the NaN do not fit an int,
    // and converting them would be undefined behaviour in C++, so they must be recognised before
    // any conversion.
    const struct {
        float value;
        const char* name;
    } cases[] = {{3.f, "High Accuracy"},  {6.5f, "Remove Ir Pattern"}, {-0.5f, "Custom"},
                 {7.f, "UNKNOWN"},        {-1.f, "UNKNOWN"},           {1e10f, "UNKNOWN"},
                 {-1e10f, "UNKNOWN"},     {std::nanf(""), "UNKNOWN"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const char* name = ox2_get_option_value_description(depth.options(), OX2_OPTION_VISUAL_PRESET, c.value, &r.e);
        // An unknown value is not an error here: the call succeeds and returns a text.
        ASSERT_EQ(r.e, nullptr) << take(r.e).message;
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name);
    }
}

TEST(Kt7AdvancedModeApi, TheVisualPresetWaitsForTheNextOpenOrAppliesAtOnceWhileStreaming) {
    advanced_api_rig r;
    ASSERT_NE(r.stereo_dev, nullptr);
    r.stereo->set_advanced_mode(true);
    int recorded = 0;
    // Counts the times the option reports a change to a recorder. The counter is captured by
    // reference, and the checks below follow when it rises and when it stays.
    r.stereo_dev->device->get_sensor(0).get_option(OX2_OPTION_VISUAL_PRESET).enable_recording(
            [&](const liborvix::option&) { ++recorded; });
    ox2_test::depth_sensor_handles depth(r.stereo_dev);
    // The width matters because the preset tables depend on resolution; 1280 leads to the high
    // resolution table expected further down.
    const ox2_stream_profile* hd = depth.depth_of_width(1280);
    ASSERT_NE(hd, nullptr);

    // Idle: only stored.
    size_t from = r.stereo->commands().size();
    ox2_set_option(depth.options(), OX2_OPTION_VISUAL_PRESET, OX2_OX700_VISUAL_PRESET_HAND, &r.e);
    ASSERT_EQ(r.e, nullptr) << ox2_get_error_message(r.e);
    // Writes and reads are both counted, so storing a preset while idle must not even fetch the
    // current groups.
    EXPECT_EQ(count_opcode(r.stereo->commands(), from, 0x2B) + count_opcode(r.stereo->commands(), from, 0x2C), 0u);
    // The option already reports the hand preset, value 2, although the camera still has its old
    // settings.
    EXPECT_EQ(ox2_get_option(depth.options(), OX2_OPTION_VISUAL_PRESET, &r.e), 2.f);
    EXPECT_EQ(recorded, 0);

    // The next open applies the hand table.
    from = r.stereo->commands().size();
    ox2_open(depth.depth, hd, &r.e);
    ASSERT_EQ(r.e, nullptr) << ox2_get_error_message(r.e);
    // A whole preset is one write for each of the 12 groups, and each write is followed by its own
    // pause.
    EXPECT_EQ(count_opcode(r.stereo->commands(), from, 0x2B), 12u);
    EXPECT_EQ(r.pauses, 12);
    STDepthControlGroup group0{};
    ox2_get_depth_control(r.stereo_dev, &group0, 0, &r.e);
    // Read back from the camera, not from the option, so it proves that the table itself arrived.
    EXPECT_EQ(group0.medianthreshold, 240u);
    EXPECT_EQ(recorded, 0);  // nor is an application at open

    // Streaming: applied at once by the committed width, then recorded.
    ox2_start(depth.depth, ignore_frame, nullptr, &r.e);
    ASSERT_EQ(r.e, nullptr) << ox2_get_error_message(r.e);
    from = r.stereo->commands().size();
    ox2_set_option(depth.options(), OX2_OPTION_VISUAL_PRESET, OX2_OX700_VISUAL_PRESET_HIGH_ACCURACY, &r.e);
    ASSERT_EQ(r.e, nullptr) << ox2_get_error_message(r.e);
    EXPECT_EQ(count_opcode(r.stereo->commands(), from, 0x2B), 12u);
    ox2_get_depth_control(r.stereo_dev, &group0, 0, &r.e);
    EXPECT_EQ(group0.medianthreshold, 796u);  // high_res_high_accuracy
    EXPECT_EQ(ox2_get_option(depth.options(), OX2_OPTION_VISUAL_PRESET, &r.e), 3.f);
    // The first recorded change: neither storing the hand preset nor applying it at open had
    // counted.
    EXPECT_EQ(recorded, 1);

    // A refused application while streaming keeps the stored preset.
    // The firmware version and product id come from the camera's information.
    from = r.stereo->commands().size();
    ox2_set_option(depth.options(), OX2_OPTION_VISUAL_PRESET, OX2_OX700_VISUAL_PRESET_REMOVE_IR_PATTERN, &r.e);
    const auto refused = take(r.e);
    EXPECT_EQ(refused.message,
              "apply_preset(...) failed! FW version doesn't support Remove IR Pattern Preset "
              "(curr_fw_ver=05.09.09.02 ; required_fw_ver=05.09.10.00)");
    EXPECT_EQ(refused.type, OX2_EXCEPTION_TYPE_INVALID_VALUE);
    // The version is checked before the first group is written, so the camera is not left with
    // half a preset.
    EXPECT_EQ(count_opcode(r.stereo->commands(), from, 0x2B), 0u);
    EXPECT_EQ(ox2_get_option(depth.options(), OX2_OPTION_VISUAL_PRESET, &r.e), 3.f);
    EXPECT_EQ(recorded, 1);
    // An accepted preset after the refused one shows that the failure did not block the option.
    ox2_set_option(depth.options(), OX2_OPTION_VISUAL_PRESET, OX2_OX700_VISUAL_PRESET_DEFAULT, &r.e);
    ASSERT_EQ(r.e, nullptr) << ox2_get_error_message(r.e);
    STColorCorrection correction{};
    ox2_get_color_correction(r.stereo_dev, &correction, 0, &r.e);
    // An exact comparison is right for this float: it is stored and returned as bytes, with no
    // arithmetic on the way.
    EXPECT_EQ(correction.colorcorrection1, 0.462f);  // default_711, the table of 0x0AD3
    EXPECT_EQ(recorded, 2);
    ox2_stop(depth.depth, &r.e);
    ox2_close(depth.depth, &r.e);
    EXPECT_EQ(r.e, nullptr);
}

TEST(Kt7AdvancedModeApi, EveryGroupSetterMakesTheVisualPresetCustom) {
    advanced_api_rig r;
    ASSERT_NE(r.stereo_dev, nullptr);
    r.stereo->set_advanced_mode(true);
    ox2_test::depth_sensor_handles depth(r.stereo_dev);
    for (const auto& c : exported_calls()) {
        if (!c.setter) continue;
        SCOPED_TRACE(c.function);
        // Set again before every setter, because the one before has turned the preset to custom
        // and the check would then pass without proving anything. The sensor is idle, so this only
        // stores the value.
        ox2_set_option(depth.options(), OX2_OPTION_VISUAL_PRESET, OX2_OX700_VISUAL_PRESET_HAND, &r.e);
        ASSERT_EQ(r.e, nullptr) << ox2_get_error_message(r.e);
        // Sends a record filled with the 0xA5 pattern. Its values make no sense as settings, but
        // the simulated camera takes them, and only the effect on the preset is checked.
        c.call(r.stereo_dev, false, &r.e);
        EXPECT_EQ(r.e, nullptr) << take(r.e).message;
        EXPECT_EQ(ox2_get_option(depth.options(), OX2_OPTION_VISUAL_PRESET, &r.e), 0.f);
    }
}

// Out of advanced mode a setter's write goes out, and then the preset option refuses.
TEST(Kt7AdvancedModeApi, ASetterOutOfAdvancedModeWritesThenFails) {
    advanced_api_rig r;
    ASSERT_NE(r.stereo_dev, nullptr);
    const size_t from = r.stereo->commands().size();
    // The rig's camera is left in its initial mode, which is off, as no call in this test turns it
    // on.
    const STAEControl ae{1234};
    ox2_set_ae_control(r.stereo_dev, &ae, &r.e);
    const auto t = take(r.e);
    EXPECT_EQ(t.message, "set(advanced_mode_preset_option) failed! Device is not in Advanced-Mode.");
    EXPECT_EQ(t.type, OX2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE);
    EXPECT_EQ(t.function, "ox2_set_ae_control");
    // The write reached the camera although the call reported an error. A caller must therefore
    // not take this failure to mean that the setting is unchanged.
    EXPECT_EQ(count_opcode(r.stereo->commands(), from, 0x2B), 1u);
}

}  // namespace

TEST(Kt7AdvancedModeApi, VisualPresetNamesAreStoredOnceAndUnknownOutside) {
    EXPECT_STREQ(ox2_ox700_visual_preset_to_string(OX2_OX700_VISUAL_PRESET_REMOVE_IR_PATTERN), "Remove Ir Pattern");
    EXPECT_STREQ(ox2_ox700_visual_preset_to_string(OX2_OX700_VISUAL_PRESET_CUSTOM), "Custom");
    // The named presets run from 0 to 6, so 7 and -1 are the nearest values outside on either
    // side.
    EXPECT_STREQ(ox2_ox700_visual_preset_to_string(static_cast<ox2_ox700_visual_preset>(7)), "UNKNOWN");
    EXPECT_STREQ(ox2_ox700_visual_preset_to_string(static_cast<ox2_ox700_visual_preset>(-1)), "UNKNOWN");
    const char* first = ox2_ox700_visual_preset_to_string(OX2_OX700_VISUAL_PRESET_HIGH_ACCURACY);
    EXPECT_STREQ(first, "High Accuracy");
    // This compares the two pointers and not the text. The same address must come back on each
    // call, so a caller may keep the string and must not free it.
    EXPECT_EQ(ox2_ox700_visual_preset_to_string(OX2_OX700_VISUAL_PRESET_HIGH_ACCURACY), first);
}
