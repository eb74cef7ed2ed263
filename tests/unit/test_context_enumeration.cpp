// Enumeration through the context over the simulated platform: which descriptions the bus yields,
// in which order, and what creating them does.
#include <gtest/gtest.h>

#include <cstdlib>

#include "context-test-support.h"
#include "environment.h"
#include "exceptions.h"
#include "playback-device-info.h"

using namespace ox2_test;
using liborvix::platform_camera_info;
using liborvix::recovery_info;

namespace {

// Each test fills the simulated backend with camera and USB records, asks the context for its
// devices, and checks the descriptions that come back. The context sorts the records into family
// cameras, recovery devices and generic cameras, and the tests pin both that order and which
// records are left out. Descriptions arrive as base pointers, so the template here tells their
// concrete types apart with a dynamic cast, which also gives false for a null pointer. The
// remaining tests cover what a context does outside listing: refusing a bad backend type,
// numbering internal callbacks, needing shared ownership and installing its clock.
template <class T>
bool is(const std::shared_ptr<liborvix::device_info>& info) {
    return dynamic_cast<const T*>(info.get()) != nullptr;
}

// Both records share the unique id "1-4" and differ only in the interface number, 0 and 2, so they
// must end up in one description.
const auto webcam_video = uvc_record("1-4", 0x1234, 0x5678, 0);
const auto webcam_audio_control = uvc_record("1-4", 0x1234, 0x5678, 2);

}  // namespace

TEST(ContextEnumeration, WebcamUnclaimedMakerCameraAndRecoveryGiveRecoveryThenGenericCamera) {
    context_rig rig;
    // The record at "1-7" carries the maker's vendor id, but this rig has no camera family to
    // claim it. It must not fall through to the generic camera, which is why only two devices are
    // expected below from three bus locations. It also sits between the two webcam records, so
    // grouping cannot depend on neighbours.
    rig.backend->set_uvc_devices({webcam_video, uvc_record("1-7", liborvix::orvix_vendor_id, 0x0B99),
                                  webcam_audio_control});
    rig.backend->set_usb_devices({usb_record("1-9", liborvix::orvix_vendor_id, 0x0ADB)});

    const auto devices = rig.ctx->query_devices();

    ASSERT_EQ(devices.size(), 2u);
    EXPECT_TRUE(is<recovery_info>(devices[0]));
    ASSERT_TRUE(is<platform_camera_info>(devices[1]));
    const auto camera = devices[1]->get_device_data();
    // Both webcam interfaces are gathered into one description, in the order the backend reported
    // them.
    EXPECT_EQ(camera.uvc_devices, (std::vector<lp::uvc_device_info>{webcam_video, webcam_audio_control}));
    EXPECT_EQ(devices[0]->get_device_data().usb_devices.size(), 1u);
}

TEST(ContextEnumeration, CreatingARecoveryDeviceFailsWithTheRecoveryMessage) {
    context_rig rig;
    rig.backend->set_usb_devices({usb_record("1-9", liborvix::orvix_vendor_id, 0x0AB3)});
    // Listing succeeds for a device in recovery mode. Only creating it throws, so an application
    // can still see that the device is there.
    const auto devices = rig.ctx->query_devices();
    ASSERT_EQ(devices.size(), 1u);
    try {
        devices[0]->create_device();
        FAIL() << "a recovery device was created";
    } catch (const liborvix::liborvix_exception& e) {
        EXPECT_EQ(e.get_exception_type(), OX2_EXCEPTION_TYPE_DEVICE_IN_RECOVERY_MODE);
        EXPECT_STREQ(e.what(),
                     "Selected OrVix device is in recovery mode!\nEither perform a firmware update or reconnect "
                     "the camera to fall-back to last working firmware if available!");
    }
}

TEST(ContextEnumeration, EmptyBusGivesNoDevices) {
    context_rig rig;
    EXPECT_TRUE(rig.ctx->query_devices().empty());
}

TEST(ContextEnumeration, GenericCamerasComeInUniqueIdOrderAndAreJudgedByTheirFirstRecord) {
    context_rig rig;
    // "2-1" lists a maker record first and is skipped; "1-3" lists a foreign record first and is
    // kept even though its second record carries the maker's vendor id.
    rig.backend->set_uvc_devices({uvc_record("2-1", liborvix::orvix_vendor_id, 0x0001, 0),
                                  uvc_record("2-1", 0x1111, 0x0001, 1), uvc_record("1-3", 0x2222, 0x0002, 0),
                                  uvc_record("1-3", liborvix::orvix_vendor_id, 0x0002, 1),
                                  uvc_record("0-9", 0x3333, 0x0003, 0)});
    const auto devices = rig.ctx->query_devices();
    ASSERT_EQ(devices.size(), 2u);
    // Ids compare as text, so "0-9" comes before "1-3" although the backend reported it last. Of
    // the three ids on the bus, "2-1" is gone, which leaves two devices.
    EXPECT_EQ(devices[0]->get_device_data().uvc_devices.front().unique_id, "0-9");
    EXPECT_EQ(devices[1]->get_device_data().uvc_devices.size(), 2u);
    EXPECT_EQ(devices[1]->get_device_data().uvc_devices.front().unique_id, "1-3");
    EXPECT_FALSE(*devices[0] == *devices[1]);
}

TEST(ContextEnumeration, FamiliesClaimTheirCamerasFirstAndLeaveTheRestToTheGenericCamera) {
    context_rig rig(with_stand_in_family());
    // Both interfaces of "3-1" match the family's product id and are claimed together. Only the
    // webcam record is left for the generic camera, so no record appears in two descriptions.
    rig.backend->set_uvc_devices({webcam_video, uvc_record("3-1", liborvix::orvix_vendor_id, family_pid, 0),
                                  uvc_record("3-1", liborvix::orvix_vendor_id, family_pid, 2)});
    const auto devices = rig.ctx->query_devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_TRUE(is<family_camera_info>(devices[0]));
    EXPECT_EQ(devices[0]->get_device_data().uvc_devices.size(), 2u);
    ASSERT_TRUE(is<platform_camera_info>(devices[1]));
    EXPECT_EQ(devices[1]->get_device_data().uvc_devices, std::vector<lp::uvc_device_info>{webcam_video});
}

TEST(ContextEnumeration, UndefinedBackendTypeIsRefusedWithItsNumber) {
    try {
        // The cast forces in a number that the constructor must reject by itself, and the message
        // repeats that number so the caller can see what was passed.
        liborvix::context ctx(static_cast<liborvix::backend_type>(5));
        FAIL() << "a context was built";
    } catch (const liborvix::invalid_value_exception& e) {
        EXPECT_STREQ(e.what(), "Undefined backend type 5");
    }
}

TEST(ContextEnumeration, InternalCallbackIdsCountAcrossContextsAndAreNotReused) {
    context_rig first, second;
    int releases = 0;
    const auto a = first.ctx->register_internal_device_callback(counted_callback::make(releases));
    // Ids come from one counter shared by all contexts in the process. If a is 7, then b from the
    // second context is 8, and c is 9 even though 7 has been freed by then.
    const auto b = second.ctx->register_internal_device_callback(counted_callback::make(releases));
    first.ctx->unregister_internal_device_callback(a);
    first.ctx->unregister_internal_device_callback(a);  // unknown ids are ignored
    const auto c = first.ctx->register_internal_device_callback(counted_callback::make(releases));
    // Other tests in the same process may have drawn ids already, so only the lower bound of a is
    // fixed and the others are checked relative to it.
    EXPECT_GE(a, 1u);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    // Only the first unregister call releases a callback; the repeated one finds nothing. The
    // callbacks behind b and c are still registered, so c is the one counted in the first context.
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(first.ctx->internal_device_callback_count(), 1u);
}

TEST(ContextEnumerationDeathTest, TheFirstInternalCallbackIdOfAProcessIsOne) {
    // The threadsafe style runs the statement in a freshly started process.
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    // The counter lives as long as the process, so its starting value can only be seen in a new
    // one. The id is carried back as the exit code, and leaving through _Exit skips the
    // destructors and exit handlers.
    EXPECT_EXIT(
            {
                context_rig rig;
                int releases = 0;
                const auto id = rig.ctx->register_internal_device_callback(counted_callback::make(releases));
                std::_Exit(id == 1 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
}

TEST(ContextEnumeration, AContextNotOwnedBySharedPointerCannotEnumerate) {
    // The context lives on the stack, so no shared pointer owns it and it cannot produce one to
    // itself. Enumeration then throws std::bad_weak_ptr, which is why contexts must be created
    // through a shared pointer.
    liborvix::context ctx(std::make_shared<fake_backend>());
    EXPECT_THROW(ctx.query_devices(), std::bad_weak_ptr);
}

TEST(ContextEnumeration, ContextInstallsItsBackendsClock) {
    context_rig rig;
    rig.backend->time()->set_time(1234.5);
    // The time is set after the context was built and read back through the process-wide
    // environment, so the environment must be using the backend's live clock and not a reading
    // taken earlier.
    EXPECT_DOUBLE_EQ(liborvix::environment::get_instance().get_time_service()->get_time(), 1234.5);
}
