// Exported context, device-list and devices-changed functions over a context on the simulated
// platform, and the read-only description of devices that already exist.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "context.h"
#include "devices-changed-callback.h"
#include "fake-backend.h"
#include "handles.h"
#include "liborvix2/ox2.h"
#include "unit/context-test-support.h"

namespace {

namespace lp = liborvix::platform;

struct changes {
    int calls = 0;
    int removed = -1;
    int added = -1;
};

void count_changes(ox2_device_list* removed, ox2_device_list* added, void* user) {
    auto* seen = static_cast<changes*>(user);
    ++seen->calls;
    seen->removed = ox2_get_device_count(removed, nullptr);
    seen->added = ox2_get_device_count(added, nullptr);
    ox2_delete_device_list(removed);
    ox2_delete_device_list(added);
}

struct rig {
    rig() { backend->set_uvc_devices({webcam}); }
    std::shared_ptr<ox2_test::fake_backend> backend = std::make_shared<ox2_test::fake_backend>();
    lp::uvc_device_info webcam = ox2_test::uvc_record("1-4-2", 0x1209, 0x00A2);
    ox2_context* context = new ox2_context{std::make_shared<liborvix::context>(backend)};
};

}  // namespace

TEST(ApiContext, DevicesOfAListAndWhetherTheListHoldsThem) {
    rig r;
    ox2_error* e = nullptr;
    ox2_device_list* list = ox2_query_devices(r.context, &e);
    ASSERT_EQ(ox2_get_device_count(list, &e), 1);
    ox2_device* dev = ox2_create_device(list, 0, &e);
    ASSERT_NE(dev, nullptr);
    EXPECT_STREQ(ox2_get_device_info(dev, OX2_CAMERA_INFO_NAME, &e), "Platform Camera");
    EXPECT_EQ(ox2_device_list_contains(list, dev, &e), 1);
    EXPECT_EQ(ox2_create_device(list, 1, &e), nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ox2_get_error_message(e), "out of range value for argument \"index\"");
    ox2_free_error(e);
    e = nullptr;

    r.backend->set_uvc_devices({});
    ox2_device_list* empty = ox2_query_devices(r.context, &e);
    EXPECT_EQ(ox2_get_device_count(empty, &e), 0);
    EXPECT_EQ(ox2_device_list_contains(empty, dev, &e), 0);
    EXPECT_EQ(e, nullptr);
    // The context handle goes first; the lists and the device keep working.
    ox2_delete_context(r.context);
    EXPECT_STREQ(ox2_get_device_info(dev, OX2_CAMERA_INFO_NAME, &e), "Platform Camera");
    ox2_delete_device_list(empty);
    ox2_delete_device(dev);
    ox2_delete_device_list(list);
}

TEST(ApiContext, DevicesChangedCallbackUntilTheContextHandleIsDeleted) {
    rig r;
    changes seen;
    ox2_error* e = nullptr;
    ox2_set_devices_changed_callback(r.context, count_changes, &seen, &e);
    ASSERT_EQ(e, nullptr);
    ox2_device_list* list = ox2_query_devices(r.context, &e);  // holds the context beyond its handle
    auto watcher = r.backend->watcher();
    ASSERT_NE(watcher, nullptr);
    const lp::backend_device_group with_camera{{r.webcam}, {}, {}};
    watcher->fire(with_camera, {});
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.removed, 1);
    EXPECT_EQ(seen.added, 0);

    ox2_delete_context(r.context);
    watcher->fire({}, with_camera);
    EXPECT_EQ(seen.calls, 1);
    ox2_delete_device_list(list);
}

// What outlives the handle (a device watching for its removal, a hub, a pipeline) listens inside
// the context: it still hears of the bus once the application's callback is gone.
TEST(ApiContext, InternalListenersStillHearTheBusOnceTheHandleIsDeleted) {
    rig r;
    changes seen;
    ox2_set_devices_changed_callback(r.context, count_changes, &seen, nullptr);
    auto ctx = r.context->ctx;
    int removals_heard = 0;
    ctx->register_internal_device_callback(liborvix::devices_changed_callback_internal::make(
            [&](ox2_device_list* removed, ox2_device_list*) { removals_heard += ox2_get_device_count(removed, nullptr); }));
    ox2_delete_context(r.context);

    const lp::backend_device_group with_camera{{r.webcam}, {}, {}};
    r.backend->watcher()->fire(with_camera, {});
    EXPECT_EQ(removals_heard, 1);
    EXPECT_EQ(seen.calls, 0);
}

// An application frees what its callback uses once its context handle is deleted: the deletion
// returns only after a delivery already under way on the watcher's thread has ended.
TEST(ApiContextConcurrency, DeletingTheHandleWaitsForTheCallbackUnderWay) {
    rig r;
    struct delivery {
        std::atomic<bool> entered{false}, may_end{false}, ended{false};
    } d;
    ox2_set_devices_changed_callback(
            r.context,
            [](ox2_device_list* removed, ox2_device_list* added, void* user) {
                auto* d = static_cast<delivery*>(user);
                ox2_delete_device_list(removed);
                ox2_delete_device_list(added);
                d->entered = true;
                while (!d->may_end) std::this_thread::yield();
                d->ended = true;
            },
            &d, nullptr);
    ox2_device_list* list = ox2_query_devices(r.context, nullptr);  // the context outlives the delivery
    auto watcher = r.backend->watcher();
    const lp::backend_device_group with_camera{{r.webcam}, {}, {}};
    std::thread bus([&] { watcher->fire(with_camera, {}); });
    while (!d.entered) std::this_thread::yield();

    std::atomic<bool> ended_when_deleted{false};
    std::thread application([&] {
        ox2_delete_context(r.context);
        ended_when_deleted = d.ended.load();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the deletion gets under way
    d.may_end = true;
    application.join();
    bus.join();
    EXPECT_TRUE(ended_when_deleted);
    ox2_delete_device_list(list);
}

TEST(ApiContext, DescriptionOfAnExistingDeviceGivesThatDevice) {
    ox2_device* dev = ox2_create_software_device(nullptr);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->info->create_device(), dev->device);
    EXPECT_EQ(dev->ctx, dev->device->get_context());
    ox2_delete_device(dev);
}
