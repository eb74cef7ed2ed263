// The advanced mode of a stereo camera through the exported functions, over the simulated
// maker's bench: argument checks, the capability look-up, the switch and the group pairs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "handles.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "liborvix2/ox2.h"
#include "products.h"
#include "unit/kt7-sim-rig.h"

using namespace ox2_test::kt7;

namespace {

// The error a call left, taken and freed.
struct taken_error {
    std::string message;
    ox2_exception_type type = OX2_EXCEPTION_TYPE_COUNT;
    std::string function;
};

taken_error take(ox2_error*& e) {
    taken_error t;
    if (!e) return t;
    t.message = ox2_get_error_message(e);
    t.type = ox2_get_liborvix_exception_type(e);
    t.function = ox2_get_failed_function(e);
    ox2_free_error(e);
    e = nullptr;
    return t;
}

// A stereo camera (first) and a coded-light camera (second) listed by one context.
struct advanced_api_rig {
    advanced_api_rig() {
        stereo = bus.add(0x0AD3, "1-2");
        bus.add(ox2_cameras::coded_light_pid, "1-3");
        context = new ox2_context{bus.context()};
        list = ox2_query_devices(context, &e);
        for (int i = 0; i < ox2_get_device_count(list, &e); ++i) {
            ox2_device* dev = ox2_create_device(list, i, &e);
            if (!dev) continue;
            const std::string pid = ox2_get_device_info(dev, OX2_CAMERA_INFO_PRODUCT_ID, &e);
            (pid == "0AD3" ? stereo_dev : other_dev) = dev;
        }
        // Group writes are counted, not slept through.
        if (stereo_dev)
            if (auto* am = dynamic_cast<liborvix::kt7_advanced_mode_base*>(stereo_dev->device.get()))
                am->replace_pause([this](std::chrono::milliseconds) { ++pauses; });
    }
    ~advanced_api_rig() {
        if (stereo_dev) ox2_delete_device(stereo_dev);
        if (other_dev) ox2_delete_device(other_dev);
        ox2_delete_device_list(list);
        ox2_delete_context(context);
    }
    sim_bus bus;
    std::shared_ptr<ox2_cameras::camera_model> stereo;
    ox2_error* e = nullptr;
    ox2_context* context = nullptr;
    ox2_device_list* list = nullptr;
    ox2_device* stereo_dev = nullptr;
    ox2_device* other_dev = nullptr;
    int pauses = 0;
};

TEST(Kt7AdvancedModeApi, NullArgumentsAreNamedBeforeTheLookUp) {
    advanced_api_rig r;
    ASSERT_NE(r.other_dev, nullptr);
    STDepthControlGroup group{};
    int enabled = 7;
    ox2_is_enabled(r.other_dev, nullptr, &r.e);
    auto t = take(r.e);
    EXPECT_EQ(t.message, "null pointer passed for argument \"enabled\"");
    EXPECT_EQ(t.type, OX2_EXCEPTION_TYPE_UNKNOWN);
    ox2_is_enabled(nullptr, nullptr, &r.e);
    EXPECT_EQ(take(r.e).message, "null pointer passed for argument \"dev\"");
    ox2_get_depth_control(r.other_dev, nullptr, 0, &r.e);
    EXPECT_EQ(take(r.e).message, "null pointer passed for argument \"group\"");
    ox2_set_census(nullptr, nullptr, &r.e);
    EXPECT_EQ(take(r.e).message, "null pointer passed for argument \"dev\"");
    ox2_toggle_advanced_mode(nullptr, 1, &r.e);
    EXPECT_EQ(take(r.e).message, "null pointer passed for argument \"dev\"");

    const std::string missing = "Object does not support \"liborvix::kt7_advanced_mode_interface\" interface! ";
    ox2_is_enabled(r.other_dev, &enabled, &r.e);
    t = take(r.e);
    EXPECT_EQ(t.message, missing);
    EXPECT_EQ(t.type, OX2_EXCEPTION_TYPE_UNKNOWN);
    EXPECT_EQ(t.function, "ox2_is_enabled");
    EXPECT_EQ(enabled, 7);
    ox2_get_depth_control(r.other_dev, &group, 0, &r.e);
    EXPECT_EQ(take(r.e).message, missing);
    // Without an error slot the failure is dropped.
    ox2_toggle_advanced_mode(r.other_dev, 1, nullptr);
}

TEST(Kt7AdvancedModeApi, ToggleSendsTheSwitchThenTheResetAndTheNewDeviceReportsIt) {
    advanced_api_rig r;
    ASSERT_NE(r.stereo_dev, nullptr);
    int enabled = 7;
    ox2_is_enabled(r.stereo_dev, &enabled, &r.e);
    ASSERT_EQ(r.e, nullptr) << ox2_get_error_message(r.e);
    EXPECT_EQ(enabled, 0);
    const struct {
        int enable;
        int32_t sent;
    } cases[] = {{-1, 0}, {2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enable);
        const size_t before = r.stereo->commands().size();
        ox2_toggle_advanced_mode(r.stereo_dev, c.enable, &r.e);
        ASSERT_EQ(r.e, nullptr) << ox2_get_error_message(r.e);
        const auto sent = r.stereo->commands();
        ASSERT_EQ(sent.size(), before + 2);
        EXPECT_EQ(sent[before].opcode, 0x2Du);
        EXPECT_EQ(sent[before].params[0], c.sent);
        EXPECT_EQ(sent[before + 1].opcode, 0x20u);
    }
    // The camera comes back in advanced mode: a device built anew reads it.
    ox2_device_list* list = ox2_query_devices(r.context, &r.e);
    ox2_device* again = nullptr;
    for (int i = 0; i < ox2_get_device_count(list, &r.e) && !again; ++i) {
        ox2_device* dev = ox2_create_device(list, i, &r.e);
        if (dev && std::string(ox2_get_device_info(dev, OX2_CAMERA_INFO_PRODUCT_ID, &r.e)) == "0AD3")
            again = dev;
        else if (dev)
            ox2_delete_device(dev);
    }
    ASSERT_NE(again, nullptr);
    ox2_is_enabled(again, &enabled, &r.e);
    EXPECT_EQ(enabled, 1);
    ox2_delete_device(again);
    ox2_delete_device_list(list);
}

TEST(Kt7AdvancedModeApi, GroupPairsReachTheCameraAndAFailedGetterKeepsTheRecord) {
    advanced_api_rig r;
    ASSERT_NE(r.stereo_dev, nullptr);
    r.stereo->set_advanced_mode(true);
    STRsm rsm{1, 0.5f, 0.25f, 84};
    ox2_set_rsm(r.stereo_dev, &rsm, &r.e);
    ASSERT_EQ(r.e, nullptr) << ox2_get_error_message(r.e);
    EXPECT_EQ(r.pauses, 1);
    STRsm read{};
    ox2_get_rsm(r.stereo_dev, &read, 0, &r.e);
    ASSERT_EQ(r.e, nullptr) << ox2_get_error_message(r.e);
    EXPECT_EQ(read.usersm, 1u);
    EXPECT_FLOAT_EQ(read.rsmrauslodiffthreshold, 0.25f);
    EXPECT_EQ(read.rsmremovethreshold, 84u);

    // The mode travels unchanged, negative too.
    STDepthTableControl table{};
    ox2_get_depth_table(r.stereo_dev, &table, -3, &r.e);
    EXPECT_EQ(r.stereo->commands().back().params[1], -3);

    r.stereo->inject_fault(0x2C, ox2_cameras::fault::empty_payload);
    STCensusRadius census{5, 6};
    ox2_get_census(r.stereo_dev, &census, 0, &r.e);
    const auto t = take(r.e);
    EXPECT_EQ(t.message, "The camera returned invalid sized result!");
    EXPECT_EQ(t.type, OX2_EXCEPTION_TYPE_UNKNOWN);
    EXPECT_EQ(t.function, "ox2_get_census");
    EXPECT_EQ(census.censusenablereg_udiameter, 5u);
    EXPECT_EQ(census.censusenablereg_vdiameter, 6u);
}

}  // namespace

TEST(Kt7AdvancedModeApi, VisualPresetNamesAreStoredOnceAndUnknownOutside) {
    EXPECT_STREQ(ox2_ox700_visual_preset_to_string(OX2_OX700_VISUAL_PRESET_REMOVE_IR_PATTERN), "Remove Ir Pattern");
    EXPECT_STREQ(ox2_ox700_visual_preset_to_string(OX2_OX700_VISUAL_PRESET_CUSTOM), "Custom");
    EXPECT_STREQ(ox2_ox700_visual_preset_to_string(static_cast<ox2_ox700_visual_preset>(7)), "UNKNOWN");
    EXPECT_STREQ(ox2_ox700_visual_preset_to_string(static_cast<ox2_ox700_visual_preset>(-1)), "UNKNOWN");
    const char* first = ox2_ox700_visual_preset_to_string(OX2_OX700_VISUAL_PRESET_HIGH_ACCURACY);
    EXPECT_STREQ(first, "High Accuracy");
    EXPECT_EQ(ox2_ox700_visual_preset_to_string(OX2_OX700_VISUAL_PRESET_HIGH_ACCURACY), first);
}
