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

#include "exception-message.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "kt7/advanced_mode/advanced-mode-preset-tables.h"
#include "unit/kt7-sim-rig.h"

namespace {

using liborvix::kt7_advanced_mode_base;
using liborvix::preset;
using ox2_test::message_of;
using ox2_test::kt7::sim_bus;
namespace lp = liborvix::platform;

// One model built on the bench, its advanced mode with counted pauses, and the control writes
// of every interface handle.
struct preset_bench {
    explicit preset_bench(uint16_t pid) {
        camera = bus.add(pid, "1-2");
        camera->set_advanced_mode(true);
        device = bus.create();
        am = dynamic_cast<kt7_advanced_mode_base*>(device.get());
        if (am) am->replace_pause([this](std::chrono::milliseconds) { ++pauses; });
        writes_before = control_writes();
        fw_before = camera->commands().size();
    }
    std::vector<std::string> control_writes() const {
        std::vector<std::string> all;
        for (uint16_t mi : {0, 3})
            for (const auto& handle : bus.mounts.front()->handles(mi))
                for (const auto& entry : handle->journal({"set_xu", "set_pu"})) all.push_back(std::to_string(mi) + " " + entry);
        return all;
    }
    std::vector<std::string> new_control_writes() const {
        const auto all = control_writes();
        return {all.begin() + static_cast<std::ptrdiff_t>(writes_before.size()), all.end()};
    }
    std::vector<int32_t> group_writes() const {
        std::vector<int32_t> ids;
        const auto sent = camera->commands();
        for (size_t i = fw_before; i < sent.size(); ++i)
            if (sent[i].opcode == 0x2B) ids.push_back(sent[i].params[0]);
        return ids;
    }

    sim_bus bus;
    std::shared_ptr<ox2_cameras::camera_model> camera;
    std::shared_ptr<liborvix::device_interface> device;
    kt7_advanced_mode_base* am = nullptr;
    int pauses = 0;
    std::vector<std::string> writes_before;
    size_t fw_before = 0;
};

const std::vector<int32_t> all_groups{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

TEST(Kt7AdvancedModePreset, SetAllWritesTheGroupsInIdOrderAndOnlyTheControlsAllowed) {
    struct setting {
        const char* name;
        void (*fill)(preset&);
        size_t depth_writes;  // control writes to the depth interface
    };
    const setting cases[] = {
            {"nothing set", [](preset&) {}, 0},
            {"laser off keeps the power", [](preset& p) {
                 p.laser_state = {0, true};
                 p.laser_power = {150.f, true};
             }, 1},
            {"laser auto keeps the power", [](preset& p) {
                 p.laser_state = {2, true};
                 p.laser_power = {150.f, true};
             }, 1},
            {"laser on writes the power", [](preset& p) {
                 p.laser_state = {1, true};
                 p.laser_power = {150.f, true};
             }, 2},
            {"auto exposure keeps gain and exposure", [](preset& p) {
                 p.depth_auto_exposure = {1, true};
                 p.depth_gain = {16.f, true};
                 p.depth_exposure = {33000.f, true};
             }, 1},
            {"manual exposure writes gain and exposure", [](preset& p) {
                 p.depth_auto_exposure = {0, true};
                 p.depth_gain = {16.f, true};
                 p.depth_exposure = {33000.f, true};
             }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preset_bench bench(0x0AD3);
        ASSERT_NE(bench.am, nullptr);
        preset p;
        c.fill(p);
        bench.am->set_all(p);
        EXPECT_EQ(bench.group_writes(), all_groups);
        EXPECT_EQ(bench.pauses, 12);
        const auto writes = bench.new_control_writes();
        EXPECT_EQ(writes.size(), c.depth_writes) << ::testing::PrintToString(writes);
        for (const auto& w : writes) EXPECT_EQ(w.rfind("0 ", 0), 0u) << w;
    }
}

TEST(Kt7AdvancedModePreset, AModelWithoutColourRefusesAColourControlAfterTheGroups) {
    preset_bench bench(0x0AF6);
    ASSERT_NE(bench.am, nullptr);
    const preset read = bench.am->get_all();
    EXPECT_FALSE(read.color_gain.was_set);
    EXPECT_FALSE(read.color_auto_exposure.was_set);
    preset p;
    p.color_gain = {64.f, true};
    EXPECT_EQ(message_of([&] { bench.am->set_all(p); }), "Can't set color_gain value! Color sensor not found.");
    EXPECT_EQ(bench.group_writes(), all_groups);
}

TEST(Kt7AdvancedModePreset, GetAllReadsTheGroupsAndTheSupportedControls) {
    preset_bench bench(0x0AD3);
    ASSERT_NE(bench.am, nullptr);
    bench.am->set_ae_control(STAEControl{1234});
    const preset p = bench.am->get_all();
    EXPECT_EQ(p.ae_control.autoexposure_setpoint, 1234u);
    EXPECT_EQ(p.depth_table_control.depthunits, 1000u);
    EXPECT_TRUE(p.laser_state.was_set);
    EXPECT_TRUE(p.depth_exposure.was_set);
    EXPECT_TRUE(p.color_gain.was_set);
    EXPECT_EQ(p.color_gain.value, 64.f);
    EXPECT_EQ(p.color_contrast.value, 50.f);
}

lp::stream_profile wide(uint32_t width) { return {width, width * 3 / 4, 30, 0}; }

TEST(Kt7AdvancedModePreset, ThePresetPicksItsTableByWidthProductAndFirmware) {
    using lo_fw = liborvix::firmware_version;
    struct choice {
        const char* name;
        std::vector<lp::stream_profile> profiles;
        ox2_ox700_visual_preset preset;
        uint16_t pid;
        uint32_t median;      // group 0 "param-medianthreshold" as written
        float correction1;    // group 8 "param-colorcorrection1" as written
    };
    const choice cases[] = {
            {"high accuracy 1280", {wide(1280)}, OX2_OX700_VISUAL_PRESET_HIGH_ACCURACY, 0x0AD3, 796, 0},
            {"high accuracy 640", {wide(640)}, OX2_OX700_VISUAL_PRESET_HIGH_ACCURACY, 0x0AD3, 347, 0},
            {"high accuracy 480, then 1280", {wide(480), wide(1280)}, OX2_OX700_VISUAL_PRESET_HIGH_ACCURACY, 0x0AD3, 871, 0},
            {"high density 640", {wide(640)}, OX2_OX700_VISUAL_PRESET_HIGH_DENSITY, 0x0AD3, 276, 0},
            {"medium density 480", {wide(480)}, OX2_OX700_VISUAL_PRESET_MEDIUM_DENSITY, 0x0AD3, 696, 0},
            {"hand", {}, OX2_OX700_VISUAL_PRESET_HAND, 0x0AD3, 240, 0},
            {"default 0x0AD2", {}, OX2_OX700_VISUAL_PRESET_DEFAULT, 0x0AD2, 500, 0.462f},
            {"default 0x0AD4", {}, OX2_OX700_VISUAL_PRESET_DEFAULT, 0x0AD4, 500, 0.299f},
            {"default 0x0AF6", {}, OX2_OX700_VISUAL_PRESET_DEFAULT, 0x0AF6, 500, 0.299f},
            {"default 0x0AD1", {}, OX2_OX700_VISUAL_PRESET_DEFAULT, 0x0AD1, 500, 0.462f},
            {"remove IR 0x0B03", {}, OX2_OX700_VISUAL_PRESET_REMOVE_IR_PATTERN, 0x0B03, 0, 1.917969f},
            {"remove IR 0x0AD1", {}, OX2_OX700_VISUAL_PRESET_REMOVE_IR_PATTERN, 0x0AD1, 0, 0.520508f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preset_bench bench(0x0AD3);
        ASSERT_NE(bench.am, nullptr);
        bench.am->apply_preset(c.profiles, c.preset, c.pid, lo_fw("5.9.10.0"));
        EXPECT_EQ(bench.group_writes(), all_groups);
        STDepthControlGroup group0{};
        bench.am->get_depth_control_group(&group0, 0);
        EXPECT_EQ(group0.medianthreshold, c.median);
        STColorCorrection group8{};
        bench.am->get_color_correction(&group8, 0);
        EXPECT_EQ(group8.colorcorrection1, c.correction1);
    }
}

TEST(Kt7AdvancedModePreset, ARefusedPresetTouchesNothing) {
    using lo_fw = liborvix::firmware_version;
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
        try {
            bench.am->apply_preset(c.profiles, c.preset, c.pid, lo_fw(c.fw));
            ADD_FAILURE() << "no error";
        } catch (const liborvix::invalid_value_exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(bench.camera->commands().size(), bench.fw_before);
    }
}

// Field k of the 62 group fields holds the raw bits 0x5A000000 + k, so a field a table leaves
// alone shows its marker.
preset marked_preset() {
    preset p;
    auto* words = reinterpret_cast<uint32_t*>(&p);
    for (uint32_t k = 0; k < 62; ++k) words[k] = 0x5A000000u + k;
    return p;
}

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

TEST(Kt7AdvancedModePreset, TablesWriteTheirFieldsAndLeaveTheRest) {
    preset hand = marked_preset();
    liborvix::hand_gesture(hand);
    EXPECT_EQ(hand.depth_control_group.robbinsmonroincrement, 3u);
    EXPECT_EQ(hand.depth_control_group.leftrightthreshold, 20u);
    EXPECT_FLOAT_EQ(hand.rsm.rsmdiffthreshold, 3.8125f);
    EXPECT_EQ(hand.rsm.rsmremovethreshold, 92u);
    EXPECT_EQ(hand.slo_penalty_control.scanlinep2twodiscon, 12u);
    EXPECT_FLOAT_EQ(hand.hdad.lambdaad, 1001.f);
    EXPECT_EQ(hand.hdad.ignoreSAD, 0u);
    EXPECT_EQ(hand.depth_table_control.depthclampmax, 65535);
    EXPECT_EQ(hand.census_radius.censusenablereg_vdiameter, 3u);
    EXPECT_EQ(bits(hand.color_correction.colorcorrection1), 0x5A000000u + 42);  // group 8 untouched
    EXPECT_EQ(hand.ae_control.autoexposure_setpoint, 0x5A000000u + 59);        // group 10 untouched
    EXPECT_FALSE(hand.depth_auto_exposure.was_set);

    preset high = marked_preset();
    liborvix::high_res_high_accuracy(high);
    EXPECT_EQ(high.depth_control_group.maxscorethreshb, 2893u);
    EXPECT_EQ(high.rau_color_thresholds_control.regioncolorthresholdr, 1007u);
    EXPECT_EQ(high.hdad.ignoreSAD, 0x5A000000u + 41);                              // a dash
    EXPECT_EQ(static_cast<uint32_t>(high.depth_table_control.depthclampmax), 0x5A000000u + 56);
    EXPECT_EQ(high.census_radius.censusenablereg_udiameter, 0x5A000000u + 60);

    preset d = marked_preset();
    liborvix::default_733(d);
    EXPECT_EQ(d.ae_control.autoexposure_setpoint, 1536u);
    EXPECT_FLOAT_EQ(d.color_correction.colorcorrection4, 0.114f);
    EXPECT_EQ(d.depth_table_control.depthclampmax, 65536);
    EXPECT_EQ(d.depth_table_control.disparitymode, 0x5A000000u + 57);
    EXPECT_EQ(d.hdad.ignoreSAD, 0x5A000000u + 41);
    EXPECT_EQ(d.depth_auto_exposure.value, 1);
    EXPECT_EQ(d.depth_exposure.value, 8500.f);
    EXPECT_EQ(d.laser_power.value, 150.f);
    EXPECT_FALSE(d.laser_power.was_set);

    preset k = marked_preset();
    liborvix::k764_remove_ir(k);
    EXPECT_FLOAT_EQ(k.color_correction.colorcorrection12, -0.191406f);
    EXPECT_EQ(k.depth_control_group.medianthreshold, 0x5A000000u + 2);
}

}  // namespace

namespace {

liborvix::option& visual_preset_of(liborvix::device_interface& device) {
    return device.get_sensor(0).get_option(OX2_OPTION_VISUAL_PRESET);
}

TEST(Kt7AdvancedModePresetOption, RefusesOutOfRangeAndOutsideAdvancedMode) {
    preset_bench bench(0x0AD3);
    auto& option = visual_preset_of(*bench.device);
    for (float value : {6.5f, 7.f, -1.f}) {
        try {
            option.set(value);
            ADD_FAILURE() << value;
        } catch (const liborvix::invalid_value_exception& e) {
            std::ostringstream expected;
            expected << "set(advanced_mode_preset_option) failed! Given value " << value << " is out of range.";
            EXPECT_EQ(e.what(), expected.str());
        }
    }
    EXPECT_STREQ(option.get_value_description(3), "High Accuracy");
    EXPECT_STREQ(option.get_value_description(7), "UNKNOWN");

    sim_bus off_bus;
    auto camera = off_bus.add(0x0AD3, "1-2");
    auto device = off_bus.create();
    try {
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
    EXPECT_TRUE(bench.group_writes().empty());
    EXPECT_EQ(option.query(), 2.f);
    EXPECT_EQ(recorded, 0);  // only an immediate application is recorded

    auto& depth = bench.device->get_sensor(0);
    const auto profiles = depth.get_stream_profiles();
    ASSERT_FALSE(profiles.empty());
    depth.open({profiles.front()});
    EXPECT_EQ(bench.group_writes(), all_groups);
    STDepthControlGroup group0{};
    bench.am->get_depth_control_group(&group0, 0);
    EXPECT_EQ(group0.medianthreshold, 240u);  // the hand table
    depth.close();

    bench.am->set_ae_control(STAEControl{400});
    EXPECT_EQ(option.query(), 0.f);
}

}  // namespace

namespace {

// The open hook and `set` share the option's lock; neither may wait on a lock the other holds.
TEST(Kt7AdvancedModePresetConcurrency, ChoosingWhileAnotherThreadOpensAndClosesNeverDeadlocks) {
    preset_bench bench(0x0AD3);
    auto& option = visual_preset_of(*bench.device);
    auto& depth = bench.device->get_sensor(0);
    const auto profiles = depth.get_stream_profiles();
    ASSERT_FALSE(profiles.empty());
    std::atomic<bool> done{false};
    std::thread opener([&] {
        for (int i = 0; i < 100; ++i) {
            depth.open({profiles.front()});
            depth.close();
        }
        done = true;
    });
    int choices = 0;
    while (!done) {
        option.set(choices % 2 ? OX2_OX700_VISUAL_PRESET_HIGH_ACCURACY : OX2_OX700_VISUAL_PRESET_CUSTOM);
        ++choices;
    }
    opener.join();
    option.set(OX2_OX700_VISUAL_PRESET_HIGH_ACCURACY);
    EXPECT_EQ(option.query(), 3.f);
    EXPECT_GT(choices, 0);
}

}  // namespace
