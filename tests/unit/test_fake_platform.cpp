// The parts of the simulated platform that later tests rely on as a backend would behave.
#include <gtest/gtest.h>

#include "fake-backend.h"

using namespace ox2_test;

TEST(FakeBackend, WithoutAttachedHidDevicesItHasNoHidSupport) {
    fake_backend backend;
    // The record describes a device that has not been attached yet, so creating it gives null
    // rather than an error.
    lp::hid_device_info imu{"hid", "2E4B", "0B07", "A", "/hid"};
    EXPECT_TRUE(backend.query_hid_devices().empty());
    EXPECT_EQ(backend.create_hid_device(imu), nullptr);
    auto hid = std::make_shared<fake_hid_device>(std::vector<std::string>{"gyro"});
    backend.attach(imu, hid);
    // After attaching, the backend returns the very object the test supplied, so a test can drive
    // the device that the code under test opened.
    EXPECT_EQ(backend.create_hid_device(imu), hid);
}

TEST(FakeBackend, HandsOutOneDevicePerRecordAndSharesItsClock) {
    fake_backend backend;
    lp::uvc_device_info camera;
    camera.unique_id = "A";
    auto first = backend.create_uvc_device(camera);
    EXPECT_EQ(backend.create_uvc_device(camera), first);
    // This lookup gives a test access to the same device that creation handed out.
    EXPECT_EQ(backend.uvc_device_for(camera), first);
    // The time is set before the time service is created and is still seen through it, so both
    // work on one clock.
    backend.time()->set_time(42);
    EXPECT_EQ(backend.create_time_service()->get_time(), 42);
}

TEST(FakeDeviceWatcher, CallsBackOnlyWhileStarted) {
    fake_backend backend;
    auto watcher = backend.create_device_watcher();
    int calls = 0;
    lp::backend_device_group removed, added;
    // Three identical events are fired: before start, while started and after stop. Only the
    // middle one may reach the callback, hence the final count of 1.
    backend.watcher()->fire(removed, added);
    watcher->start([&](lp::backend_device_group, lp::backend_device_group) { ++calls; });
    backend.watcher()->fire(removed, added);
    watcher->stop();
    backend.watcher()->fire(removed, added);
    EXPECT_EQ(calls, 1);
}

TEST(FakeTimeService, StepsAtEveryReadWhenAsked) {
    fake_time_service clock(100);
    EXPECT_EQ(clock.get_time(), 100);
    EXPECT_EQ(clock.get_time(), 100);
    clock.set_step_per_read(10);
    // The step is applied after the value is taken, so the first read still gives 100 and the next
    // gives 110.
    EXPECT_EQ(clock.get_time(), 100);
    EXPECT_EQ(clock.get_time(), 110);
}

TEST(FakeBackend, AFactoryMakesANewHandlePerCreateCall) {
    fake_backend backend;
    lp::uvc_device_info camera;
    camera.unique_id = "B";
    int made = 0;
    backend.set_factory(camera, [&] {
        ++made;
        return std::make_shared<fake_uvc_device>();
    });
    // Both handles live until the comparison is over, so a reused address cannot make two devices
    // look like one.
    EXPECT_NE(backend.create_uvc_device(camera), backend.create_uvc_device(camera));
    EXPECT_EQ(made, 2);
}

TEST(FakeUvcDevice, ExtensionUnitBytesAreKeptPerUnitBesideTheUnitlessForm) {
    fake_uvc_device device;
    device.set_power_state(lp::D0);
    lp::extension_unit three, six;
    three.unit = 3;
    six.unit = 6;
    const uint8_t a = 0xA, b = 0xB;
    // Both units use selector 2 with different bytes, so storage keyed by selector alone would
    // lose the first value.
    ASSERT_TRUE(device.set_xu(three, 2, &a, 1));
    ASSERT_TRUE(device.set_xu(six, 2, &b, 1));
    EXPECT_EQ(device.xu_value(3, 2), (std::vector<uint8_t>{0xA}));
    EXPECT_EQ(device.xu_value(6, 2), (std::vector<uint8_t>{0xB}));
    device.set_xu_value(2, {0xC});  // every unit's selector 2
    uint8_t read = 0;
    ASSERT_TRUE(device.get_xu(three, 2, &read, 1));
    // The unitless value replaces the earlier 0xA, and below it replaces 0xB for unit 6.
    EXPECT_EQ(read, 0xC);
    ASSERT_TRUE(device.get_xu(six, 2, &read, 1));
    EXPECT_EQ(read, 0xC);
    device.unplug();
    // Once unplugged, a unit read reports failure by its return value, while a power change
    // throws.
    EXPECT_FALSE(device.get_xu(three, 2, &read, 1));
    EXPECT_THROW(device.set_power_state(lp::D3), liborvix::backend_exception);
}
