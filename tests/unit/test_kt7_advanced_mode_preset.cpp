// The whole advanced-mode state of a stereo model on the simulated maker's bench: the twelve
// groups with the sensor controls, in the order that keeps dependent controls behind the ones
// that allow them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "callback-adapters.h"
#include "exception-message.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "kt7/advanced_mode/advanced-mode-preset-tables.h"
#include "unit/kt7-advanced-mode-bench.h"

namespace {

using liborvix::kt7_advanced_mode_base;
using liborvix::preset;
using ox2_test::message_of;
using ox2_test::kt7::sim_bus;
namespace lp = liborvix::platform;

using preset_bench = ox2_test::kt7::advanced_mode_bench;

// The ids that one whole application of a preset must write, ascending and without repeats, for
// comparison with what the bench recorded.
const std::vector<int32_t> all_groups{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// The journal entries of group writes `first` to `last`, each with its pause.
std::vector<std::string> groups(int first, int last) {
    // Two entries per id, so `groups(8, 11)` yields eight: "group 8", "pause 20" and so on up to
    // "group 11", "pause 20". A `first` above `last` yields an empty list.
    std::vector<std::string> entries;
    for (int id = first; id <= last; ++id) {
        entries.push_back("group " + std::to_string(id));
        entries.push_back("pause 20");
    }
    return entries;
}

// Chains journal pieces in the order given, so that a case can place a control write between two
// ranges of groups as well as after them.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Each case runs `set_all` on a bench of its own and compares the full ordered journal, so a
// missing, extra or misplaced write fails it. The cases pair a switch with the values that depend
// on it and show which of them reach the camera.
TEST(Kt7AdvancedModePreset, SetAllWritesTheGroupsInIdOrderAndOnlyTheControlsAllowed) {
    struct setting {
        const char* name;
        uint16_t pid;
        // A plain function pointer, which a lambda converts to only while it captures nothing; a
        // case must therefore write its values out in its own body.
        void (*fill)(preset&);
        std::vector<std::string> journal;
        // Null when `set_all` must succeed. Otherwise the exact text of the exception, and the
        // journal is still compared after the throw.
        const char* error;
    };
    const std::vector<std::string> twelve = groups(0, 11);
    const setting cases[] = {
            {"nothing set", 0x0AD3, [](preset&) {}, twelve, nullptr},
            {"laser off keeps the power", 0x0AD3, [](preset& p) {
                 // The second member of the pair is `was_set`. The power is marked as set here and
                 // still must not be written, because the laser state is 0.
                 p.laser_state = {0, true};
                 p.laser_power = {150.f, true};
             }, joined({twelve, {"depth Emitter Enabled 0"}}), nullptr},
            {"laser auto keeps the power", 0x0AD3, [](preset& p) {
                 // State 2 is nonzero and yet withholds the power as state 0 does, so the rule is
                 // "equal to 1" and not "not off".
                 p.laser_state = {2, true};
                 p.laser_power = {150.f, true};
             }, joined({twelve, {"depth Emitter Enabled 2"}}), nullptr},
            {"laser on writes the power", 0x0AD3, [](preset& p) {
                 // With state 1 the power is written, and after the state. The value 150.f appears
                 // in the journal as "150".
                 p.laser_state = {1, true};
                 p.laser_power = {150.f, true};
             }, joined({twelve, {"depth Emitter Enabled 1", "depth Laser Power 150"}}), nullptr},
            {"auto exposure keeps gain and exposure", 0x0AD3, [](preset& p) {
                 // Both manual values are marked as set, but automatic exposure is 1, so the
                 // switch is the one control written.
                 p.depth_auto_exposure = {1, true};
                 p.depth_gain = {16.f, true};
                 p.depth_exposure = {33000.f, true};
             }, joined({twelve, {"depth Enable Auto Exposure 1"}}), nullptr},
            {"manual exposure writes gain and exposure", 0x0AD3, [](preset& p) {
                 // The same two values as in the case before, with the switch at 0. Now gain and
                 // exposure follow it, gain first.
                 p.depth_auto_exposure = {0, true};
                 p.depth_gain = {16.f, true};
                 p.depth_exposure = {33000.f, true};
             }, joined({twelve, {"depth Enable Auto Exposure 0", "depth Gain 16", "depth Exposure 33000"}}), nullptr},
            {"every control, in the nine steps", 0x0AD3, [](preset& p) {
                 // The fields are filled in another order than the journal lists them, for example
                 // `depth_exposure` before `depth_auto_exposure`, so the order of writes must come
                 // from `set_all`. The laser is on and the automatic modes are 0, so no value is
                 // withheld. Depth auto white balance is the exception to "groups first": it goes
                 // out after group 7 and before group 8.
                 p.laser_state = {1, true};
                 p.laser_power = {120.f, true};
                 p.depth_exposure = {2000.f, true};
                 p.depth_auto_exposure = {0, true};
                 p.depth_gain = {20.f, true};
                 p.depth_auto_white_balance = {0, true};
                 p.color_exposure = {156.f, true};
                 p.color_auto_exposure = {0, true};
                 p.color_backlight_compensation = {1, true};
                 p.color_brightness = {3.f, true};
                 p.color_contrast = {40.f, true};
                 p.color_gain = {60.f, true};
                 p.color_gamma = {200.f, true};
                 p.color_hue = {4.f, true};
                 p.color_saturation = {50.f, true};
                 p.color_sharpness = {30.f, true};
                 p.color_white_balance = {4000.f, true};
                 p.color_auto_white_balance = {0, true};
                 p.color_power_line_frequency = {2, true};
             }, joined({groups(0, 7), {"depth Enable Auto White Balance 0"}, groups(8, 11),
                        {"depth Emitter Enabled 1", "depth Laser Power 120", "depth Enable Auto Exposure 0",
                         "depth Gain 20", "depth Exposure 2000", "color Enable Auto Exposure 0", "color Exposure 156",
                         "color Backlight Compensation 1", "color Brightness 3", "color Contrast 40", "color Gain 60",
                         "color Gamma 200", "color Hue 4", "color Saturation 50", "color Sharpness 30",
                         "color Enable Auto White Balance 0", "color White Balance 4000",
                         "color Power Line Frequency 2"}}), nullptr},
            {"colour auto modes keep the manual values", 0x0AD3, [](preset& p) {
                 // Exposure and white balance depend on separate switches. With both at 1, the
                 // journal gains the two switches and neither 156 nor 4000.
                 p.color_exposure = {156.f, true};
                 p.color_auto_exposure = {1, true};
                 p.color_white_balance = {4000.f, true};
                 p.color_auto_white_balance = {1, true};
             }, joined({twelve, {"color Enable Auto Exposure 1", "color Enable Auto White Balance 1"}}), nullptr},
            {"no colour sensor: the colour gain fails after the groups", 0x0AF6,
             [](preset& p) { p.color_gain = {64.f, true}; }, twelve,
             "Can't set color_gain value! Color sensor not found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bench takes the product id of the case, which decides whether the model has a colour
        // sensor.
        preset_bench bench(c.pid);
        ASSERT_NE(bench.am, nullptr);
        // Started after the bench is built, so that traffic from setting up the device does not
        // appear among the writes of `set_all`.
        bench.start_journal();
        preset p;
        c.fill(p);
        // The failing case does not skip the checks below: the error arises after the groups, and
        // the journal has to prove that they were written.
        if (c.error) {
            EXPECT_EQ(message_of([&] { bench.am->set_all(p); }), c.error);
        } else {
            bench.am->set_all(p);
        }
        EXPECT_EQ(bench.journal_now(), c.journal);
        // One pause per group, also when a colour control fails. `set_all` does not take the
        // groups back, so a caller that sees this error has a camera with new group values.
        EXPECT_EQ(bench.pauses, 12);
    }
}

// Reading is more lenient than writing: without a colour sensor `get_all` must return normally and
// leave the colour fields unset, while `set_all` throws for a colour value that is set.
TEST(Kt7AdvancedModePreset, AModelWithoutColourReadsNoColourControl) {
    preset_bench bench(0x0AF6);
    ASSERT_NE(bench.am, nullptr);
    const preset read = bench.am->get_all();
// The table macro below expands this once per colour control it lists, so a control added to the
// table is checked without a change here. Just `name` is used; `record` and `option` are there to
// fit the table's signature.
#define OX2_EXPECT_UNSET(name, record, option) EXPECT_FALSE(read.name.was_set) << #name;
    OX2_PRESET_COLOR_CONTROLS(OX2_EXPECT_UNSET)
#undef OX2_EXPECT_UNSET
}

TEST(Kt7AdvancedModePreset, GetAllReadsTheGroupsAndTheSupportedControls) {
    preset_bench bench(0x0AD3);
    ASSERT_NE(bench.am, nullptr);
    // Written first so that the 1234 read back below can be traced to this call and not to a value
    // the bench starts with.
    bench.am->set_ae_control(STAEControl{1234});
    const preset p = bench.am->get_all();
    EXPECT_EQ(p.ae_control.autoexposure_setpoint, 1234u);
    EXPECT_EQ(p.depth_table_control.depthunits, 1000u);
    // `was_set` tells a control that was read from one that was left out. It is checked on the
    // laser, on a depth control and on a colour control.
    EXPECT_TRUE(p.laser_state.was_set);
    EXPECT_TRUE(p.depth_exposure.was_set);
    EXPECT_TRUE(p.color_gain.was_set);
    EXPECT_EQ(p.color_gain.value, 64.f);
    EXPECT_EQ(p.color_contrast.value, 50.f);
}

// Builds a 4:3 profile from its width: 640 gives 640 * 3 / 4 = 480. The division is on integers,
// so a width that is not a multiple of 4 would round down.
lp::stream_profile wide(uint32_t width) { return {width, width * 3 / 4, 30, 0}; }

// `apply_preset` has to finish its checks before it sends anything, since a refusal halfway would
// leave the camera with a mixture of tables.
TEST(Kt7AdvancedModePreset, ARefusedPresetTouchesNothing) {
    using lo_fw = liborvix::firmware_version;
    // `pid` and `fw` are arguments of `apply_preset`, independent of the bench, so one simulated
    // model can serve all rows.
    struct refusal {
        std::vector<lp::stream_profile> profiles;
        ox2_ox700_visual_preset preset;
        uint16_t pid;
        const char* fw;
        const char* message;
    };
    const refusal cases[] = {
            {{}, OX2_OX700_VISUAL_PRESET_DEFAULT, 0x0AD6, "5.9.10.0",
             "apply_preset(...) failed! Given device doesn't support Default Preset (pid=0xad6)"},
            {{}, OX2_OX700_VISUAL_PRESET_REMOVE_IR_PATTERN, 0x0AD4, "5.9.9.2",
             "apply_preset(...) failed! FW version doesn't support Remove IR Pattern Preset (curr_fw_ver=05.09.09.02 ; "
             "required_fw_ver=05.09.10.00)"},
            {{}, OX2_OX700_VISUAL_PRESET_REMOVE_IR_PATTERN, 0x0AD4, "5.9.10.0",
             "apply_preset(...) failed! Given device doesn't support Remove IR Pattern Preset (pid=0xad4)"},
            {{}, OX2_OX700_VISUAL_PRESET_HIGH_DENSITY, 0x0AD3, "5.9.10.0",
             "apply_preset(...) failed! No stream profile to choose the preset table by."},
            {{wide(640)}, OX2_OX700_VISUAL_PRESET_CUSTOM, 0x0AD3, "5.9.10.0", "apply_preset(...) failed! Invalid preset! (0)"},
            {{wide(640)}, static_cast<ox2_ox700_visual_preset>(7), 0x0AD3, "5.9.10.0",
             "apply_preset(...) failed! Invalid preset! (7)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        preset_bench bench(0x0AD3);
        ASSERT_NE(bench.am, nullptr);
        // Caught by type instead of through `message_of`, so that the class of the exception is
        // checked too; another class would escape and fail the test.
        try {
            bench.am->apply_preset(c.profiles, c.preset, c.pid, lo_fw(c.fw));
            ADD_FAILURE() << "no error";
        } catch (const liborvix::invalid_value_exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The number of camera commands has not moved from the bench's earlier count, so nothing
        // was sent before the refusal.
        EXPECT_EQ(bench.camera->commands().size(), bench.fw_before);
    }
}

}  // namespace

namespace {

// Returns a reference to an option owned elsewhere, so the device has to stay alive while a test
// uses it.
liborvix::option& visual_preset_of(liborvix::device_interface& device) {
    return device.get_sensor(0).get_option(OX2_OPTION_VISUAL_PRESET);
}

TEST(Kt7AdvancedModePresetOption, RefusesOutOfRangeAndOutsideAdvancedMode) {
    preset_bench bench(0x0AD3);
    auto& option = visual_preset_of(*bench.device);
    // 6.5 must be refused as it stands: cutting it to 6 before the range check would hide it. The
    // other two lie beyond either end.
    for (float value : {6.5f, 7.f, -1.f}) {
        try {
            option.set(value);
            ADD_FAILURE() << value;
        } catch (const liborvix::invalid_value_exception& e) {
            std::ostringstream expected;
            // Streaming the float gives the text its default format: 7.f appears as "7" and 6.5f
            // as "6.5".
            expected << "set(advanced_mode_preset_option) failed! Given value " << value << " is out of range.";
            EXPECT_EQ(e.what(), expected.str());
        }
    }
    EXPECT_STREQ(option.get_value_description(3), "High Accuracy");
    // A description for an index out of range is a fixed text and not an exception, unlike `set`
    // with the same value.
    EXPECT_STREQ(option.get_value_description(7), "UNKNOWN");

    // A device straight from the bus, not prepared by the advanced-mode bench. Its option exists,
    // so the refusal has to come from `set`.
    sim_bus off_bus;
    auto camera = off_bus.add(0x0AD3, "1-2");
    auto device = off_bus.create();
    try {
        // Zero is a value the option itself reports for a custom state, so the range is not what
        // stops it here.
        visual_preset_of(*device).set(0);
        ADD_FAILURE() << "no error";
    } catch (const liborvix::wrong_api_call_sequence_exception& e) {
        EXPECT_STREQ(e.what(), "set(advanced_mode_preset_option) failed! Device is not in Advanced-Mode.");
    }
}

TEST(Kt7AdvancedModePresetOption, AChoiceWhileIdleIsAppliedAtTheNextOpenAndAGroupWriteMakesItCustom) {
    preset_bench bench(0x0AD3);
    auto& option = visual_preset_of(*bench.device);
    int recorded = 0;
    option.enable_recording([&](const liborvix::option&) { ++recorded; });
    option.set(OX2_OX700_VISUAL_PRESET_HAND);
    // The choice is merely stored: nothing has been written to the camera, yet `query` already
    // answers with the pending value, 2.
    EXPECT_TRUE(bench.group_writes().empty());
    EXPECT_EQ(option.query(), 2.f);
    EXPECT_EQ(recorded, 0);  // only an immediate application is recorded

    auto& depth = bench.device->get_sensor(0);
    const auto profiles = depth.get_stream_profiles();
    // `front()` on an empty list is undefined, so the test has to stop here if there are no
    // profiles.
    ASSERT_FALSE(profiles.empty());
    // Opening supplies the profile that the choice of a preset table needs, which is why the
    // stored preset can be applied at this point.
    depth.open({profiles.front()});
    EXPECT_EQ(bench.group_writes(), all_groups);
    STDepthControlGroup group0{};
    bench.am->get_depth_control_group(&group0, 0);
    EXPECT_EQ(group0.medianthreshold, 240u);  // the hand table
    depth.close();

    // A single group written outside a preset means the camera no longer matches the chosen table,
    // so the option falls back from 2 to 0. This holds with the sensor closed as well.
    bench.am->set_ae_control(STAEControl{400});
    EXPECT_EQ(option.query(), 0.f);
}

}  // namespace

namespace {

// The open hook and `set` share the option's lock; neither may wait on a lock the other holds.
// The open hook and `set` share the option's lock; neither may wait on a lock the other holds.
// Each open applies the stored preset; a choice while the other thread streams applies at once.
TEST(Kt7AdvancedModePresetConcurrency, ChoosingWhileAnotherThreadOpensAndClosesNeverDeadlocks) {
    for (const bool streams : {false, true}) {
        SCOPED_TRACE(streams ? "open, start, stop, close" : "open, close");
        preset_bench bench(0x0AD3);
        auto& option = visual_preset_of(*bench.device);
        auto& depth = bench.device->get_sensor(0);
        const auto profiles = depth.get_stream_profiles();
        ASSERT_FALSE(profiles.empty());
        // Stored before the thread starts, so that the very first open already has a preset to
        // apply.
        option.set(OX2_OX700_VISUAL_PRESET_HIGH_ACCURACY);
        // Atomic because this thread polls it while the opener writes it.
        std::atomic<bool> done{false};
        // The thread works on locals by reference, so it must be joined before this scope ends.
        std::thread opener([&] {
            for (int i = 0; i < 100; ++i) {
                depth.open({profiles.front()});
                if (streams) {
                    depth.start(liborvix::make_frame_callback([](ox2_frame*) {}));
                    depth.stop();
                }
                depth.close();
            }
            done = true;
        });
        int choices = 0;
        // Keeps choosing for as long as the opener runs, to make the two paths overlap. A deadlock
        // would show as a test that hangs, not as a failed expectation.
        while (!done) {
            option.set(OX2_OX700_VISUAL_PRESET_HIGH_ACCURACY);
            ++choices;
        }
        // The counts below are read after the join, when no other thread can add group writes.
        opener.join();
        // Still 3 after all these group writes: those made by a preset itself must not turn the
        // option to custom.
        EXPECT_EQ(option.query(), 3.f);
        EXPECT_GT(choices, 0);
        EXPECT_GE(bench.group_writes().size(), 100u * 12);  // every open applied the preset
        EXPECT_EQ(bench.group_writes().size() % 12, 0u);     // and every application was whole
    }
}

}  // namespace
