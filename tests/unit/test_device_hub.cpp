// The device hub over a context with the stand-in camera family.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "context-test-support.h"
#include "device_hub.h"
#include "playback-device-info.h"

using namespace ox2_test;
using std::chrono::milliseconds;

namespace {

// The tests put two family cameras and a generic webcam on the simulated bus and ask a hub for
// devices, by rotation, by serial number or by waiting. The hub takes its candidates from the
// context and listens for changes through an internal callback, separate from the one the
// application sets. Bus changes made through the rig reach the hub, the application's callback and
// the devices already handed out, and the tests check each of these and what remains after the hub
// is destroyed.
const auto camera_a = uvc_record("3-1", liborvix::orvix_vendor_id, family_pid, 0);
const auto camera_b = uvc_record("3-2", liborvix::orvix_vendor_id, family_pid, 0);
const auto webcam = uvc_record("1-4", 0x1234, 0x5678, 0);

std::string serial_of(const std::shared_ptr<liborvix::device_interface>& dev) {
    return dev ? dev->get_info(OX2_CAMERA_INFO_SERIAL_NUMBER) : "none";
}

// The bus is filled in the constructor, so the cameras are already present when a test builds its
// hub.
struct hub_rig : context_rig {
    hub_rig() : context_rig(with_stand_in_family()) { backend->set_uvc_devices({camera_a, camera_b, webcam}); }
};

}  // namespace

TEST(DeviceHub, RotatesThroughDevicesWithCycleAndStaysOnTheFirstWithout) {
    hub_rig rig;
    liborvix::device_hub hub(rig.ctx);
    std::vector<std::string> cycled, fixed;
    // The rotation wraps around: with two eligible cameras the third call returns to "3-1". The
    // webcam takes no turn in it.
    for (int i = 0; i < 3; ++i) cycled.push_back(serial_of(hub.wait_for_device(milliseconds(0), true)));
    // The position belongs to the hub, so a second hub over the same context starts again at the
    // first camera.
    liborvix::device_hub other(rig.ctx);
    for (int i = 0; i < 3; ++i) fixed.push_back(serial_of(other.wait_for_device(milliseconds(0), false)));
    EXPECT_EQ(cycled, (std::vector<std::string>{"3-1", "3-2", "3-1"}));
    EXPECT_EQ(fixed, (std::vector<std::string>{"3-1", "3-1", "3-1"}));
}

TEST(DeviceHub, FindsBySerialWithoutMovingTheRotation) {
    hub_rig rig;
    liborvix::device_hub hub(rig.ctx);
    EXPECT_EQ(serial_of(hub.wait_for_device(milliseconds(0), true, "3-2")), "3-2");
    // The request by serial returned the second camera, yet the next plain request still starts at
    // "3-1".
    EXPECT_EQ(serial_of(hub.wait_for_device(milliseconds(0), true)), "3-1");
}

TEST(DeviceHub, AnUnmatchedSerialFailsOnceTheTimeOutHasPassed) {
    hub_rig rig;
    liborvix::device_hub hub(rig.ctx);
    const auto start = std::chrono::steady_clock::now();
    try {
        hub.wait_for_device(milliseconds(100), true, "9-9");
        FAIL() << "a device was handed out";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No device connected");
    }
    // Only the lower bound is checked, because a busy machine may wake the waiter later than 100
    // ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(100));
}

TEST(DeviceHub, GenericCamerasAreNeverHandedOut) {
    context_rig rig;
    rig.backend->set_uvc_devices({webcam});
    ASSERT_EQ(rig.ctx->query_devices().size(), 1u);
    liborvix::device_hub hub(rig.ctx, 0);
    EXPECT_THROW(hub.wait_for_device(milliseconds(0)), std::runtime_error);
}

TEST(DeviceHub, VendorFilterKeepsOnlyDescriptionsWithAUvcRecordOfThatVendor) {
    hub_rig rig;
    const auto listed = rig.ctx->query_devices();  // two family cameras and the webcam
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(liborvix::filter_by_vid(listed, liborvix::orvix_vendor_id).size(), 2u);
    // Vendor 0 places no limit on the vendor, yet two of the three descriptions come back, since
    // the generic camera is left out. Asking for the webcam's own vendor id gives an empty list
    // for the same reason.
    EXPECT_EQ(liborvix::filter_by_vid(listed, 0).size(), 2u);
    EXPECT_TRUE(liborvix::filter_by_vid(listed, 0x1234).empty());
}

// The hub listens beside the application: its callback stays in place while the hub lives and
// after it goes, and still hears of every change.
TEST(DeviceHub, LeavesTheApplicationsCallbackInPlace) {
    hub_rig rig;
    int releases = 0;
    rig.ctx->set_devices_changed_callback(counted_callback::make(releases));
    auto user = recording_callback::make();
    rig.ctx->set_devices_changed_callback(user);
    // Setting a second callback replaces the first, which is released at once.
    EXPECT_EQ(releases, 1);
    {
        liborvix::device_hub hub(rig.ctx);
        rig.change_bus({camera_b, webcam});
        EXPECT_EQ(user->calls().size(), 1u);
        EXPECT_EQ(serial_of(hub.wait_for_device(milliseconds(0))), "3-2");
    }
    rig.change_bus({camera_a, camera_b, webcam});
    // The hub is gone by now, and the second call shows that its destruction took away only its
    // own listener.
    EXPECT_EQ(user->calls().size(), 2u);
    EXPECT_TRUE(rig.backend->watcher()->started());
}

TEST(DeviceHub, DevicesItHandsOutWatchForTheirRemoval) {
    hub_rig rig;
    liborvix::device_hub hub(rig.ctx);
    auto a = hub.wait_for_device(milliseconds(0));
    EXPECT_TRUE(hub.is_connected(*a));
    // The device was handed out before this change and is not asked for again, so it has to learn
    // of the removal through its own watch.
    rig.change_bus({camera_b, webcam});
    EXPECT_FALSE(hub.is_connected(*a));
}

TEST(DeviceHub, ChangesAfterTheHubIsGoneReachNothing) {
    // This opener builds the description without reading a file, so adding "x.bag" raises a change
    // report although no such file exists.
    context_rig rig({}, [](const std::string& file, std::shared_ptr<liborvix::context>) {
        return std::make_shared<liborvix::playback_device_info>(nullptr, file);
    });
    auto hub = std::make_unique<liborvix::device_hub>(rig.ctx);
    hub.reset();
    EXPECT_EQ(rig.ctx->internal_device_callback_count(), 0u) << "the hub took its listener along";
    EXPECT_TRUE(rig.backend->watcher()->started()) << "others may still listen";
    // Adding and removing a file sends reports through the context after the hub's destruction,
    // which would reach a listener left behind.
    rig.ctx->add_device("x.bag");
    rig.ctx->remove_device("x.bag");
}

TEST(DeviceHubConcurrency, AWaiterReturnsAsSoonAsAPlugIsReported) {
    context_rig rig(with_stand_in_family());
    liborvix::device_hub hub(rig.ctx);
    // With a time-out of one hour, a missed wake-up shows up as a hanging test and cannot pass by
    // running out the wait.
    auto waiter = std::async(std::launch::async, [&] { return serial_of(hub.wait_for_device(std::chrono::hours(1))); });
    // The waiter may not be asleep yet; the plug reaches it either way: through the change
    // handler's wake-up or through its own first look at the bus.
    rig.change_bus({camera_b});
    EXPECT_EQ(waiter.get(), "3-2");
}
