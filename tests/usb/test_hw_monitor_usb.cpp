// The firmware command channel end to end: commands through the USB command device of a
// simulated camera, with the camera's UVC interface powered by a sensor over the live backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exceptions.h"
#include "hw-monitor.h"
#include "libuvc/uvclib_usb_device.h"
#include "timestamp-reader.h"
#include "usb/live_backend_fixture.h"
#include "uvc-sensor.h"

namespace {

using namespace ox2_usb_test;

TEST(HwMonitorOverUsb, ACommandIsAnsweredWhileTheCameraIsPowered) {
    usbsim::testbed bench;
    auto desc = camera_at({1});
    desc.vendor = usbsim::vendor_interface_desc{};
    auto cam = bench.add(desc);
    lp::libuvc_backend::timing timing;
    timing.power = quick_power();
    lp::libuvc_backend backend(timing);

    auto sensor = std::make_shared<liborvix::uvc_sensor>("Stereo Module", backend.create_uvc_device(record_of(*cam)),
                                                         std::unique_ptr<liborvix::frame_timestamp_reader>(), nullptr);
    auto transfer = std::make_shared<liborvix::locked_transfer>(backend.create_usb_device(usb_record_of(*cam)), *sensor);
    liborvix::hw_monitor monitor(transfer);

    std::vector<bool> powered_during_command;
    cam->on_command(0x10, [&](const usbsim::fw_command&) {
        powered_during_command.push_back(cam->claimed(0));
        return usbsim::fw_reply::echo({0x0F, 0x00, 0x05, 0x05});
    });
    EXPECT_EQ(monitor.get_firmware_version_string(0x10, 0), "5.5.0.15");
    EXPECT_EQ(monitor.send(liborvix::command(0x10, 7)), (std::vector<uint8_t>{0x0F, 0x00, 0x05, 0x05}));
    EXPECT_EQ(cam->commands().back().params[0], 7);
    EXPECT_EQ(powered_during_command, (std::vector<bool>{true, true}));
    // Powered down afterwards: the power thread closes the camera.
    EXPECT_TRUE(cam->wait_until([&] { return !cam->claimed(0); }));

    cam->on_command(0x11, [](const usbsim::fw_command&) { return usbsim::fw_reply::exactly({0x10, 0, 0, 0}); });
    EXPECT_THROW(monitor.send(liborvix::command(0x11)), liborvix::invalid_value_exception);

    // A version block cut to 8 bytes holds neither the firmware version at 12 nor the serial at 48.
    cam->on_command(0x10, [](const usbsim::fw_command&) { return usbsim::fw_reply::echo(usbsim::bytes(8, 0x5A)); });
    for (const size_t offset : {12, 48}) {
        try {
            offset == 12 ? monitor.get_firmware_version_string(0x10, offset)
                         : monitor.get_module_serial_string(0x10, offset);
            ADD_FAILURE() << "a truncated version block was read at " << offset;
        } catch (const liborvix::invalid_value_exception& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr("reply too short"));
        }
    }
}

}  // namespace
