// JSON presets saved from and loaded into simulated stereo cameras: what a save holds on each
// model, that a refused text reaches the camera not at all, and that every visual-preset table
// survives a save and a load.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "exception-message.h"
#include "json-preset-text.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "kt7/advanced_mode/advanced-mode-preset-tables.h"
#include "unit/kt7-sim-rig.h"

namespace {

using liborvix::kt7_advanced_mode_base;
using liborvix::preset;
using ox2_test::members_in;
using ox2_test::message_of;
using ox2_test::text_of;

// The twelve group records of a preset as the camera keeps them, back to back.
std::vector<uint8_t> groups_image(const preset& p) {
    const auto* first = reinterpret_cast<const uint8_t*>(&p);
    return {first, first + offsetof(preset, laser_state)};
}

// One model in advanced mode on the simulated platform, its pauses not slept, and what reached
// the camera since `mark`: firmware opcodes and control writes of every interface.
struct json_bench {
    explicit json_bench(uint16_t pid) {
        camera = bus.add(pid, "1-2");
        camera->set_advanced_mode(true);
        device = bus.create();
        am = dynamic_cast<kt7_advanced_mode_base*>(device.get());
        if (am) am->replace_pause([](std::chrono::milliseconds) {});
        mark();
    }
    void mark() {
        commands_before = camera->commands().size();
        control_writes_before = control_writes();
    }
    std::vector<uint32_t> opcodes_since_mark() const {
        std::vector<uint32_t> opcodes;
        const auto sent = camera->commands();
        for (size_t i = commands_before; i < sent.size(); ++i)
            if (sent[i].opcode != 0x30) opcodes.push_back(sent[i].opcode);  // the advanced-mode query, once
        return opcodes;
    }
    size_t control_writes() const {
        size_t writes = 0;
        for (uint16_t mi = 0; mi < 8; ++mi)
            for (const auto& handle : bus.mounts.front()->handles(mi)) writes += handle->journal({"set_xu", "set_pu"}).size();
        return writes;
    }
    liborvix::option& visual_preset() { return device->get_sensor(0).get_option(OX2_OPTION_VISUAL_PRESET); }

    ox2_test::kt7::sim_bus bus;
    std::shared_ptr<ox2_cameras::camera_model> camera;
    std::shared_ptr<liborvix::device_interface> device;
    kt7_advanced_mode_base* am = nullptr;
    size_t commands_before = 0;
    size_t control_writes_before = 0;
};

const std::vector<uint32_t> twelve_reads(12, 0x2C);

TEST(Kt7AdvancedModeJsonCamera, ASaveHoldsTheGroupsAndTheControlsTheCameraOffers) {
    const struct {
        uint16_t pid;
        size_t members;
    } cameras[] = {{0x0AF6, 72}, {0x0AD3, 88}};
    for (const auto& c : cameras) {
        SCOPED_TRACE(c.pid);
        json_bench bench(c.pid);
        ASSERT_NE(bench.am, nullptr);
        const std::string first = text_of(bench.am->serialize_json());
        EXPECT_EQ(members_in(first), c.members);
        EXPECT_EQ(text_of(bench.am->serialize_json()), first);
        EXPECT_EQ(bench.opcodes_since_mark(), std::vector<uint32_t>(24, 0x2C));
    }
}

TEST(Kt7AdvancedModeJsonCamera, ALaserStateOutsideItsTableFailsTheSave) {
    json_bench bench(0x0AD3);
    ASSERT_NE(bench.am, nullptr);
    auto emitter = *bench.camera->xu(0, 3, 2);
    emitter.value = {3};
    bench.camera->set_xu(0, 3, 2, emitter);
    EXPECT_EQ(message_of([&] { bench.am->serialize_json(); }), "Value not found in map! value=3");
}

TEST(Kt7AdvancedModeJsonCamera, ARefusedTextReachesTheCameraNotAtAll) {
    const struct {
        uint16_t pid;
        const char* text;
        const char* message;  // the whole message, or its start for the parser's own
    } cases[] = {
            {0x0AD3, R"({"param-zunits": "100", "param-nosuchkey": "1"})",
             "param-nosuchkey key is not supported by the connected device!"},
            {0x0AF6, R"({"controls-color-gain": "64"})", "controls-color-gain key is not supported by the connected device!"},
            {0x0AD3, R"({"param-zunits": "100", "stream-fps": true})", "Couldn't set \"stream-fps"},
            {0x0AD3, R"({"controls-laserpower": "400", "param-zunits": "100"})", "Couldn't set \"controls-laserpower"},
            {0x0AD3, R"({"controls-laserstate": "On"})", "Couldn't set \"controls-laserstate"},
            {0x0AD3, R"({"param-medianthreshold": "12abc"})", "Couldn't set \"param-medianthreshold"},
            {0x0AD3, R"({"param-rauminw": "-1"})", "Couldn't set \"param-rauminw"},
            {0x0AD3, R"({"param-zunits": "10)", "[json.exception.parse_error"},
            {0x0AD3, R"("param-zunits")", "[json.exception.invalid_iterator.207] cannot use key() for non-object iterators"},
            {0x0AD3, "1000", "[json.exception.invalid_iterator.207] cannot use key() for non-object iterators"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        json_bench bench(c.pid);
        ASSERT_NE(bench.am, nullptr);
        bench.visual_preset().set(OX2_OX700_VISUAL_PRESET_HAND);  // idle: stored, not applied
        bench.mark();
        const std::string message = message_of([&] { bench.am->load_json(c.text); });
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_EQ(bench.opcodes_since_mark(), twelve_reads);
        EXPECT_EQ(bench.control_writes(), bench.control_writes_before);
        EXPECT_EQ(bench.visual_preset().query(), 2.f);
    }
}

TEST(Kt7AdvancedModeJsonCamera, AnEmptyTextWritesTheGroupsBackAndMakesThePresetCustom) {
    for (const char* nothing : {"{}", "null", "[]"}) {
        SCOPED_TRACE(nothing);
        json_bench bench(0x0AD3);
        ASSERT_NE(bench.am, nullptr);
        bench.am->set_ae_control(STAEControl{1234});
        bench.visual_preset().set(OX2_OX700_VISUAL_PRESET_HAND);
        const auto before = groups_image(bench.am->get_all());
        bench.mark();
        bench.am->load_json(nothing);
        std::vector<uint32_t> expected = twelve_reads;
        expected.insert(expected.end(), 12, 0x2B);
        EXPECT_EQ(bench.opcodes_since_mark(), expected);
        EXPECT_EQ(groups_image(bench.am->get_all()), before);
        EXPECT_EQ(bench.visual_preset().query(), 0.f);
    }
}

TEST(Kt7AdvancedModeJsonCamera, ALoadedTextReachesTheCameraUnderTheControlRules) {
    json_bench bench(0x0AD3);
    ASSERT_NE(bench.am, nullptr);
    bench.am->load_json(R"({"param-medianthreshold": "5", "param-rsmremovethreshold": "0.547619",
                            "controls-laserstate": "on", "controls-laserpower": "60"})");
    const preset p = bench.am->get_all();
    EXPECT_EQ(p.depth_control_group.medianthreshold, 5u);
    EXPECT_EQ(p.rsm.rsmremovethreshold, 92u);
    EXPECT_EQ(p.laser_state.value, 1);
    EXPECT_EQ(p.laser_power.value, 60.f);

    json_bench off(0x0AD3);
    off.camera->set_advanced_mode(false);
    EXPECT_EQ(message_of([&] { off.am->load_json("{}"); }), "load_json(...) failed! Device is not in Advanced-Mode.");
    EXPECT_EQ(message_of([&] { off.am->serialize_json(); }), "serialize_json() failed! Device is not in Advanced-Mode.");
}

TEST(Kt7AdvancedModeJsonCamera, EveryPresetTableSurvivesASaveAndALoad) {
    using table_function = void (*)(preset&);
    // The tables' seven-digit floats come back with six digits; everything else comes back whole.
    const STColorCorrection k713_read{0.520508f, 1.99023f, 1.50684f, -2, -2, -0.082031f,
                                      1.12305f, 1.01367f, 1.69824f, -2, 0.575195f, -0.411133f};
    const STColorCorrection k764_read{1.91797f, 1.99023f, -2, -2, -1.04102f, 0.054687f,
                                      -0.21875f, 0.904297f, 0.904297f, -0.547852f, -0.136719f, -0.191406f};
    const struct {
        const char* name;
        table_function table;
        const STColorCorrection* correction_read;
    } tables[] = {
            {"default_700", liborvix::default_700, nullptr},
            {"default_702", liborvix::default_702, nullptr},
            {"default_711", liborvix::default_711, nullptr},
            {"default_722", liborvix::default_722, nullptr},
            {"default_733", liborvix::default_733, nullptr},
            {"hand_gesture", liborvix::hand_gesture, nullptr},
            {"high_res_high_accuracy", liborvix::high_res_high_accuracy, nullptr},
            {"high_res_high_density", liborvix::high_res_high_density, nullptr},
            {"high_res_mid_density", liborvix::high_res_mid_density, nullptr},
            {"mid_res_high_accuracy", liborvix::mid_res_high_accuracy, nullptr},
            {"mid_res_high_density", liborvix::mid_res_high_density, nullptr},
            {"mid_res_mid_density", liborvix::mid_res_mid_density, nullptr},
            {"low_res_high_accuracy", liborvix::low_res_high_accuracy, nullptr},
            {"low_res_high_density", liborvix::low_res_high_density, nullptr},
            {"low_res_mid_density", liborvix::low_res_mid_density, nullptr},
            {"k713_remove_ir", liborvix::k713_remove_ir, &k713_read},
            {"k764_remove_ir", liborvix::k764_remove_ir, &k764_read},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        json_bench bench(0x0AD3);
        ASSERT_NE(bench.am, nullptr);
        bench.am->set_all(preset{});  // every group field 0
        preset applied = bench.am->get_all();
        t.table(applied);
        bench.am->set_all(applied);

        preset expected = bench.am->get_all();
        const std::string saved = text_of(bench.am->serialize_json());
        bench.am->load_json(saved);
        if (t.correction_read) expected.color_correction = *t.correction_read;
        EXPECT_EQ(groups_image(bench.am->get_all()), groups_image(expected));
        EXPECT_EQ(text_of(bench.am->serialize_json()), saved);
    }
}

}  // namespace
