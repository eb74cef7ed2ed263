// Listeners of a live context on the simulated bus: an application callback that deletes its own
// context, an application callback and a device's own removal watch that outlive a device hub and
// a pipeline, and the callback set from two threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "device.h"
#include "handles.h"
#include "liborvix2/ox2.h"
#include "support/usbsim_webcam.h"
#include "usb-mount.h"
#include "usb/quick_watch_context.h"
#include "usbsim/usbsim.h"

namespace {

constexpr auto patience = std::chrono::seconds(30);  // guards against hangs, never a timing target

// Counts the devices-changed calls an application gets, with the removed devices of each.
struct changes_seen {
    static void on_change(ox2_device_list* removed, ox2_device_list* added, void* self) {
        auto* seen = static_cast<changes_seen*>(self);
        const int count = ox2_get_device_count(removed, nullptr);
        ox2_delete_device_list(removed);
        ox2_delete_device_list(added);
        {
            std::lock_guard<std::mutex> lock(seen->mutex);
            seen->removed.push_back(count);
        }
        seen->changed.notify_all();
    }
    bool wait_for_removal() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, patience, [&] {
            for (int count : removed)
                if (count > 0) return true;
            return false;
        });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> removed;
};

// The callback drops the last handle of its context: the context goes on the watcher's thread,
// which must neither touch the freed watcher nor wait for itself.
TEST(HotPlugConcurrency, ACallbackMayDeleteItsOwnContext) {
    usbsim::testbed bench;
    auto cam = ox2_test::add_webcam(bench);
    struct owner {
        ox2_context* ctx;
        std::weak_ptr<liborvix::context> watched;
        std::atomic<bool> deleted{false};
    } o{ox2_usb_test::quick_watch_context(), {}, {}};
    o.watched = o.ctx->ctx;
    ox2_set_devices_changed_callback(
        o.ctx,
        [](ox2_device_list* removed, ox2_device_list* added, void* self) {
            auto* o = static_cast<owner*>(self);
            ox2_delete_device_list(removed);
            ox2_delete_device_list(added);
            if (o->deleted.exchange(true)) return;
            ox2_delete_context(o->ctx);
        },
        &o, nullptr);
    bench.remove(cam);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!o.watched.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(o.deleted);
    EXPECT_TRUE(o.watched.expired());
}

// The maker's stereo camera on a bus that a context watches, with an application callback set.
struct watched_stereo_camera {
    watched_stereo_camera() { ox2_set_devices_changed_callback(ctx, &changes_seen::on_change, &seen, nullptr); }
    ~watched_stereo_camera() { ox2_delete_context(ctx); }

    usbsim::testbed bench;
    std::shared_ptr<ox2_cameras::usb_mount> mounted =
            ox2_cameras::mount(bench, std::make_shared<ox2_cameras::camera_model>(0x0B07));
    changes_seen seen;
    ox2_context* ctx = ox2_usb_test::quick_watch_context();
};

// A hub (and the pipeline that makes one) came and went: the application's callback still hears
// of an unplug, and the device the hub handed out, which watches for its removal, learns that it
// is gone.
TEST(HotPlug, ListenersOutliveAHubAndAPipeline) {
    watched_stereo_camera bus;
    ox2_device_hub* hub = ox2_create_device_hub(bus.ctx, nullptr);
    ox2_device* dev = ox2_device_hub_wait_for_device(bus.ctx, hub, nullptr);
    ASSERT_NE(dev, nullptr);
    ox2_delete_device_hub(hub);
    ox2_delete_pipeline(ox2_create_pipeline(bus.ctx, nullptr));

    bus.mounted->unplug();
    EXPECT_TRUE(bus.seen.wait_for_removal());
    EXPECT_FALSE(dev->device->is_valid()) << "told before the application's callback";
    ox2_delete_device(dev);
}

// A hub's listener sits beside the application's callback: both hear of the unplug.
TEST(HotPlug, AHubLeavesTheApplicationsCallbackInPlace) {
    watched_stereo_camera bus;
    ox2_device_hub* hub = ox2_create_device_hub(bus.ctx, nullptr);
    ox2_device* dev = ox2_device_hub_wait_for_device(bus.ctx, hub, nullptr);
    ASSERT_NE(dev, nullptr);
    bus.mounted->unplug();
    EXPECT_TRUE(bus.seen.wait_for_removal());
    EXPECT_EQ(ox2_device_hub_is_device_connected(hub, dev, nullptr), 0);
    ox2_delete_device(dev);
    ox2_delete_device_hub(hub);
}

// Meanwhile the watcher may report the unplug to whichever callback is in place.
TEST(HotPlugConcurrency, TwoThreadsSetTheCallbackAtOnce) {
    usbsim::testbed bench;
    auto cam = ox2_test::add_webcam(bench);
    ox2_context* ctx = ox2_usb_test::quick_watch_context();
    changes_seen seen[2];
    auto setter = [&](changes_seen* mine) {
        for (int i = 0; i < 40; ++i) {
            ox2_error* e = nullptr;
            ox2_set_devices_changed_callback(ctx, &changes_seen::on_change, mine, &e);
            EXPECT_EQ(e, nullptr);
            ox2_free_error(e);
        }
    };
    std::thread first(setter, &seen[0]), second(setter, &seen[1]), cable([&] { bench.remove(cam); });
    first.join();
    second.join();
    cable.join();
    ox2_delete_context(ctx);
}

}  // namespace
