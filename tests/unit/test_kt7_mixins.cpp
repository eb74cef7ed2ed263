// Stereo models on the simulated bench: what the projector and rolling-shutter mixins add, the
// development kit, error notifications and the firmware-update notice.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "exceptions.h"
#include "kt7/kt7-models.h"
#include "unit/kt7-device-rig.h"
#include "unit/kt7-sim-rig.h"

using namespace liborvix;
using namespace ox2_test::kt7;
using namespace std::chrono_literals;

namespace {

// Index 0 sets this infrared stream apart from numbered ones such as Infrared 1. The format itself
// is not looked at, and a sensor without such a profile gives false.
bool has_rgb_infrared(sensor_interface& sensor) {
    for (const auto& p : sensor.get_stream_profiles())
        if (p->get_stream_type() == OX2_STREAM_INFRARED && p->get_stream_index() == 0) return true;
    return false;
}

std::shared_ptr<device_interface> make_model(sim_bus& bus, uint16_t pid, const std::string& firmware = "5.9.9.2") {
    auto model = bus.add(pid, "cam");
    model->set_firmware_version(firmware);
    return bus.create();
}

}  // namespace

TEST(Kt7Mixins, ProjectorAndRollingShutterRegistrationsByProductAndFirmware) {
    struct row {
        uint16_t pid;
        const char* firmware;
        bool projector, rolling_shutter;
    };
    const std::vector<row> rows = {
            {0x0AD2, "5.9.9.2", true, true},  {0x0AD6, "5.9.9.2", false, false}, {0x0AD1, "5.5.7.9", false, false},
            {0x0AD1, "5.5.8.0", false, true}, {0x0AF6, "5.9.9.2", false, false}, {0x0AD4, "5.5.7.9", true, false},
            {0x0B03, "5.5.8.0", true, true},
    };
    for (const auto& r : rows) {
        // A fresh bus per row leaves one camera on it, so create() can't pick up the product of an
        // earlier row.
        sim_bus bus;
        auto dev = make_model(bus, r.pid, r.firmware);
        auto& depth = depth_sensor_of(*dev);
        // The product id prints in decimal here: 0x0AD2 shows up as 2770 in a failure message.
        const std::string what = std::to_string(r.pid) + " " + r.firmware;
        for (auto id : {OX2_OPTION_EMITTER_ENABLED, OX2_OPTION_LASER_POWER, OX2_OPTION_PROJECTOR_TEMPERATURE})
            EXPECT_EQ(registered(depth, id), r.projector) << what << " option " << id;
        // The white-balance option and the index 0 infrared profiles come from the same mixin, so
        // one flag must hold for both.
        EXPECT_EQ(registered(depth, OX2_OPTION_ENABLE_AUTO_WHITE_BALANCE), r.rolling_shutter) << what;
        EXPECT_EQ(has_rgb_infrared(depth), r.rolling_shutter) << what;
    }
}

TEST(Kt7Mixins, LaserPowerSwitchesTheEmitterOnFirst) {
    sim_bus bus;
    auto dev = make_model(bus, 0x0AD2);
    auto& depth = depth_sensor_of(*dev);
    auto& emitter = depth.get_option(OX2_OPTION_EMITTER_ENABLED);
    auto& laser = depth.get_option(OX2_OPTION_LASER_POWER);
    EXPECT_STREQ(laser.get_description(),
                 "Manual laser power in mw. applicable only when laser power mode is set to Manual");
    auto& model = bus.mounts.front()->model();
    // Both starts differ from 1, so reading 1 afterwards shows that setting the power changed the
    // emitter, whether it was off or in its other mode.
    for (float start : {0.f, 2.f}) {
        emitter.set(start);
        laser.set(150.f);
        EXPECT_EQ(emitter.query(), 1.f) << start;
        EXPECT_EQ(laser.query(), 150.f) << start;
        // Looks at the control in the simulated camera, so a value that was merely remembered by
        // the library would not pass.
        EXPECT_EQ(model.xu(0, 3, 2)->value, (ox2_cameras::bytes{1}));
    }
    auto handle = bus.mounts.front()->handles(0).back();
    // The loop left its own writes in the journal. Clearing it makes the next check cover the last
    // set alone, where a second write to the emitter would show as an extra entry.
    handle->clear_journal();
    laser.set(120.f);  // emitter already on: only the power is written
    EXPECT_EQ(handle->journal({"set_xu"}), (std::vector<std::string>{"set_xu 4 2"}));
}

TEST(Kt7DevelopmentKit, OwnSensorFormatsDefaultAndOptions) {
    sim_bus bus;
    auto dev = make_model(bus, 0x0B0C);
    ASSERT_EQ(dev->get_sensors_count(), 1u);
    // The cast checks the concrete sensor class, which the product id alone must select. A null
    // result ends the test before the pointer is used.
    auto* depth = dynamic_cast<kt7u_depth_sensor*>(&dev->get_sensor(0));
    ASSERT_NE(depth, nullptr);
    std::vector<stream_profile> defaults;
    for (const auto& p : depth->get_stream_profiles())
        if (p->is_default()) defaults.push_back(to_profile(*p));
    // Comparing the whole list also fails on a second default profile, not just on a wrong one.
    EXPECT_EQ(defaults, (std::vector<stream_profile>{{OX2_STREAM_DEPTH, 0, 720, 720, 30, OX2_FORMAT_Z16}}));
    for (auto id : {OX2_OPTION_ASIC_TEMPERATURE, OX2_OPTION_ERROR_POLLING_ENABLED, OX2_OPTION_OUTPUT_TRIGGER_ENABLED})
        EXPECT_FALSE(registered(*depth, id)) << id;
    for (auto id : {OX2_OPTION_LASER_POWER, OX2_OPTION_EMITTER_ENABLED, OX2_OPTION_PROJECTOR_TEMPERATURE})
        EXPECT_TRUE(registered(*depth, id)) << id;
    std::vector<uint32_t> opcodes;
    for (const auto& c : bus.mounts.front()->model().commands()) opcodes.push_back(c.opcode);
    // Pins the number and order of the commands sent so far, with no stream opened. A change that
    // sends one more command while the device is built has to update this list.
    EXPECT_EQ(opcodes, (std::vector<uint32_t>{0x10, 0x10, 0x30, 0x10, 0x10, 0x30}));
    EXPECT_EQ(dev->get_info(OX2_CAMERA_INFO_NAME), "Quellix OrVix K702");
}

TEST(Kt7Notifications, HardwareErrorsArePolledOnlyWhileSwitchedOn) {
    sim_bus bus;
    auto dev = make_model(bus, 0x0AD2);
    auto& depth = depth_sensor_of(*dev);
    notification_recorder recorder;
    depth.register_notifications_callback(borrow(recorder));
    EXPECT_EQ(depth.get_option(OX2_OPTION_ERROR_POLLING_ENABLED).query(), 1.f);

    auto& model = bus.mounts.front()->model();
    model.raise_error(5);
    // Stops here if nothing arrived, as front() on an empty list is undefined.
    ASSERT_TRUE(recorder.wait_for(1, 2s));
    const auto n = recorder.received().front();
    EXPECT_EQ(n.category, OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR);
    EXPECT_EQ(n.type, 5);
    EXPECT_EQ(n.severity, OX2_LOG_SEVERITY_ERROR);
    EXPECT_EQ(n.description, "EEPROM corrupted");

    depth.get_option(OX2_OPTION_ERROR_POLLING_ENABLED).set(0.f);
    model.raise_error(6);
    // The recorder still holds the first notice, so a further error would bring the count to two.
    // The full 1.5 seconds pass when the test succeeds.
    EXPECT_FALSE(recorder.wait_for(2, 1500ms));
    // The recorder is declared after the device and is destroyed before it, so the callback comes
    // off while both exist.
    depth.register_notifications_callback(nullptr);
}

TEST(Kt7Notifications, OlderFirmwareIsToldOnceSoonAfterConstruction) {
    struct row {
        const char* firmware;
        const char* shown;  // null: no notice
    };
    const std::vector<row> rows = {{"5.9.9.1", "5.9.9.1"}, {"5.9.9.2", nullptr}, {"0.0.0.0", "0.0.0.0"}};
    for (const auto& r : rows) {
        sim_bus bus;
        auto dev = make_model(bus, 0x0AD2, r.firmware);
        auto& depth = depth_sensor_of(*dev);
        notification_recorder recorder;
        // Taken after construction, so the measured wait is, if anything, shorter than the real
        // one. The notice has to come late enough for a callback that is set just after the device
        // is built.
        const auto built = std::chrono::steady_clock::now();
        depth.get_notifications_processor()->set_callback(borrow(recorder));
        if (!r.shown) {
            EXPECT_FALSE(recorder.wait_for(1, 400ms)) << r.firmware;
        } else {
            ASSERT_TRUE(recorder.wait_for(1, 2s)) << r.firmware;
            EXPECT_GE(std::chrono::steady_clock::now() - built, 90ms);
            const auto n = recorder.received().front();
            EXPECT_EQ(n.category, OX2_NOTIFICATION_CATEGORY_FIRMWARE_UPDATE_RECOMMENDED);
            EXPECT_EQ(n.severity, OX2_LOG_SEVERITY_INFO);
            EXPECT_EQ(n.type, 0);
            EXPECT_EQ(n.description, std::string("Current firmware version: ") + r.shown +
                                             "\nMinimal firmware version: 5.9.9.2\n");
        }
        depth.get_notifications_processor()->set_callback(nullptr);
        const auto destroyed = std::chrono::steady_clock::now();
        dev.reset();  // cancels the notice's timer: never waits out its period
        EXPECT_LT(std::chrono::steady_clock::now() - destroyed, 1s);
    }
}
