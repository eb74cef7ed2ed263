// The whole advanced-mode state of a stereo model on the simulated maker's bench: the twelve
// groups with the sensor controls, in the order that keeps dependent controls behind the ones
// that allow them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "exception-message.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "unit/kt7-sim-rig.h"

namespace {

using liborvix::kt7_advanced_mode_base;
using liborvix::preset;
using ox2_test::message_of;
using ox2_test::kt7::sim_bus;

// One model built on the bench, its advanced mode with counted pauses, and the control writes
// of every interface handle.
struct preset_bench {
    explicit preset_bench(uint16_t pid) {
        camera = bus.add(pid, "1-2");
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

}  // namespace
