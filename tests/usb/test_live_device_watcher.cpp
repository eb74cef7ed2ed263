// The live backend's device watcher notices simulated cameras being unplugged and plugged back.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "usb/live_backend_fixture.h"

namespace {

using namespace ox2_usb_test;

bool lists(const std::vector<lp::uvc_device_info>& records, const std::string& port) {
    for (const auto& r : records)
        if (r.unique_id == port) return true;
    return false;
}

TEST(LiveDeviceWatcherConcurrency, ReportsAnUnpluggedAndAReturningCamera) {
    usbsim::testbed bench;
    auto stays = bench.add(camera_at({2}));
    auto leaves = bench.add(camera_at({3}));
    const std::string leaving_port = leaves->port_path();

    lp::libuvc_backend::timing timing;
    timing.watcher_period = std::chrono::milliseconds(20);
    lp::libuvc_backend backend(timing);
    auto watcher = backend.create_device_watcher();

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<lp::backend_device_group, lp::backend_device_group>> changes;
    watcher->start([&](lp::backend_device_group old_group, lp::backend_device_group new_group) {
        std::lock_guard<std::mutex> lock(mutex);
        changes.emplace_back(std::move(old_group), std::move(new_group));
        changed.notify_all();
    });
    // The simulated bus may show a camera's interfaces over more than one poll, so each step waits
    // for the change that completes it rather than for a count of changes.
    auto wait_for_change = [&](auto&& complete) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, long_wait, [&] {
            for (const auto& change : changes)
                if (complete(change.first, change.second)) return true;
            return false;
        });
    };

    bench.remove(leaves);
    EXPECT_TRUE(wait_for_change([&](const lp::backend_device_group& old_group, const lp::backend_device_group& new_group) {
        return lists(old_group.uvc_devices, leaving_port) && !lists(new_group.uvc_devices, leaving_port) &&
               lists(new_group.uvc_devices, stays->port_path());
    }));

    auto back = bench.add(camera_at({3}));
    EXPECT_TRUE(wait_for_change([&](const lp::backend_device_group& old_group, const lp::backend_device_group& new_group) {
        return !lists(old_group.uvc_devices, back->port_path()) && lists(new_group.uvc_devices, back->port_path());
    }));
    watcher->stop();
}

}  // namespace
