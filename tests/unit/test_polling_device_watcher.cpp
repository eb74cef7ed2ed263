// The polling device watcher over a scripted backend, with a short period. Waits are long
// deadlines, never time measurements: a fault shows as a hang the test timeout catches.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "libuvc/polling_device_watcher.h"
#include "unit/log-capture.h"

namespace {

namespace lp = liborvix::platform;
using liborvix::polling_device_watcher;

// Runs the watcher's own polling thread against a backend whose camera list the test changes, and
// checks which old and new groups reach the callback. The test sets the bus, starts the watcher so
// that it takes its first snapshot, and then changes the bus; the next poll that differs calls
// into change_log, which stores the pair and wakes the test. Backend and log are shared between
// the two threads and guard their state with a mutex. They are declared before the watcher, so
// they are destroyed after it and outlive its thread.
constexpr auto poll_period = std::chrono::milliseconds(5);
// An upper bound only: the waits return as soon as their condition holds.
constexpr auto long_wait = std::chrono::seconds(60);

// The cameras share their vid and pid, so only the port in unique_id tells two of them apart.
lp::uvc_device_info camera_at(const std::string& port) {
    lp::uvc_device_info info;
    info.vid = 0x2E4B;
    info.pid = 0x0B07;
    info.unique_id = port;
    return info;
}

// A backend whose bus the test sets; a query can be made to throw.
class scripted_backend : public lp::backend {
public:
    void set_cameras(std::vector<lp::uvc_device_info> cameras) {
        std::lock_guard<std::mutex> lock(mutex_);
        cameras_ = std::move(cameras);
    }
    // The count is used up by the queries themselves, one per throw, after which the camera list
    // is returned again.
    void fail_next_queries(int count) {
        std::lock_guard<std::mutex> lock(mutex_);
        failures_ = count;
    }

    // Called on the polling thread while the test changes the list, so it returns a copy made
    // under the lock. A throw releases the lock on its way out.
    std::vector<lp::uvc_device_info> query_uvc_devices() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failures_ > 0) {
            --failures_;
            throw std::runtime_error("bus read failed");
        }
        return cameras_;
    }
    // The USB and HID lists stay empty, so a reported change can come only from the UVC cameras.
    std::vector<lp::usb_device_info> query_usb_devices() const override { return {}; }
    std::vector<lp::hid_device_info> query_hid_devices() const override { return {}; }
    std::shared_ptr<lp::uvc_device> create_uvc_device(lp::uvc_device_info) const override { return nullptr; }
    std::shared_ptr<lp::usb_device> create_usb_device(lp::usb_device_info) const override { return nullptr; }
    std::shared_ptr<lp::hid_device> create_hid_device(lp::hid_device_info) const override { return nullptr; }
    std::shared_ptr<lp::time_service> create_time_service() const override { return nullptr; }
    std::shared_ptr<lp::device_watcher> create_device_watcher() const override { return nullptr; }

private:
    // Mutable, like failures_, because the query is const but has to lock and count down.
    mutable std::mutex mutex_;
    std::vector<lp::uvc_device_info> cameras_;
    mutable int failures_ = 0;
};

// Collects the (old, new) pairs the watcher reports.
class change_log {
public:
    // The returned function keeps a pointer to this log, so the log must outlive the watcher that
    // calls it. `inside` runs before the lock is taken: it may sleep without blocking count(), and
    // if it throws, the change is not recorded.
    lp::device_changed_callback callback(std::function<void()> inside = {}) {
        return [this, inside](lp::backend_device_group old_group, lp::backend_device_group new_group) {
            if (inside) inside();
            std::lock_guard<std::mutex> lock(mutex_);
            changes_.push_back({std::move(old_group), std::move(new_group)});
            changed_.notify_all();
        };
    }
    // The n-th report (from 1), waiting for it.
    std::pair<lp::backend_device_group, lp::backend_device_group> wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, long_wait, [&] { return changes_.size() >= n; }));
        return changes_.size() >= n ? changes_[n - 1] : decltype(changes_)::value_type{};
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return changes_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<lp::backend_device_group, lp::backend_device_group>> changes_;
};

TEST(PollingDeviceWatcherConcurrency, ReportsARemovedAndAReturningCamera) {
    scripted_backend backend;
    backend.set_cameras({camera_at("1-2-5"), camera_at("1-3-6")});
    change_log log;
    polling_device_watcher watcher(&backend, poll_period);
    watcher.start(log.callback());

    // The snapshot was taken by start(), so this change is measured against two cameras. Changing
    // the bus before start() would leave nothing to report.
    backend.set_cameras({camera_at("1-2-5")});
    auto removed = log.wait_for(1);
    ASSERT_EQ(removed.first.uvc_devices.size(), 2u);
    ASSERT_EQ(removed.second.uvc_devices.size(), 1u);
    EXPECT_EQ(removed.second.uvc_devices[0].unique_id, "1-2-5");

    backend.set_cameras({camera_at("1-2-5"), camera_at("1-3-6")});
    auto added = log.wait_for(2);
    // The old group of the second report is the new group of the first: a delivered change becomes
    // the next basis for comparison.
    EXPECT_EQ(added.first.uvc_devices.size(), 1u);
    EXPECT_EQ(added.second.uvc_devices.size(), 2u);
    watcher.stop();
}

TEST(PollingDeviceWatcherConcurrency, KeepsPollingAfterAFailedQuery) {
    ox2_test::log_capture captured;
    scripted_backend backend;
    backend.set_cameras({camera_at("1-2-5")});
    change_log log;
    polling_device_watcher watcher(&backend, poll_period);
    watcher.start(log.callback());

    // The failures are armed before the bus changes. In the other order a poll could report the
    // change before three queries had failed, and the log count below would not be dependable.
    backend.fail_next_queries(3);
    backend.set_cameras({});
    auto change = log.wait_for(1);
    watcher.stop();
    // The failed queries left the snapshot alone: the old group still holds the camera, and the
    // failures were not taken for an empty bus.
    EXPECT_EQ(change.first.uvc_devices.size(), 1u);
    EXPECT_TRUE(change.second.uvc_devices.empty());
    EXPECT_EQ(captured.count("ERROR", "Device watcher polling step failed: bus read failed"), 3u);
}

TEST(PollingDeviceWatcherConcurrency, AThrowingCallbackLeavesTheChangeToBeReportedAgain) {
    scripted_backend backend;
    backend.set_cameras({camera_at("1-2-5")});
    change_log log;
    // A plain int is enough: the callback writes it on the polling thread, and the test reads it
    // only after stop() has waited for that thread's work.
    int calls = 0;
    polling_device_watcher watcher(&backend, poll_period);
    watcher.start(log.callback([&] {
        if (++calls == 1) throw std::runtime_error("receiver failed");
    }));

    backend.set_cameras({});
    // The first report threw before it was logged; the second is the same change, against the
    // same old group.
    auto change = log.wait_for(1);
    watcher.stop();
    // Exactly two calls: the failed delivery was repeated, and the successful one was not.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(change.first.uvc_devices.size(), 1u);
    EXPECT_TRUE(change.second.uvc_devices.empty());
}

TEST(PollingDeviceWatcherConcurrency, StopWaitsForTheCallbackInProgress) {
    scripted_backend backend;
    change_log log;
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, finished = false;
    polling_device_watcher watcher(&backend, poll_period);
    watcher.start(log.callback([&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            entered = true;
        }
        cv.notify_all();
        // Keeps the callback busy long enough for stop() to be called while it is still running;
        // `finished` is set only afterwards.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    }));
    backend.set_cameras({camera_at("1-2-5")});
    {
        // stop() must not be called before the callback has begun, or there would be nothing in
        // progress to wait for.
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, long_wait, [&] { return entered; }));
    }
    watcher.stop();
    EXPECT_TRUE(finished);
}

TEST(PollingDeviceWatcherConcurrency, StartAgainReplacesTheCallbackAndTakesAFreshSnapshot) {
    scripted_backend backend;
    backend.set_cameras({camera_at("1-2-5")});
    change_log first, second;
    polling_device_watcher watcher(&backend, poll_period);
    watcher.start(first.callback());
    // The first watch ends before the bus changes, so the first log has to stay empty.
    watcher.stop();

    backend.set_cameras({});
    watcher.start(second.callback());  // the bus without the camera is the new snapshot
    backend.set_cameras({camera_at("1-3-6")});
    auto change = second.wait_for(1);
    watcher.stop();
    // Had the earlier snapshot survived, the old group would contain the camera at 1-2-5.
    EXPECT_TRUE(change.first.uvc_devices.empty());
    EXPECT_EQ(first.count(), 0u);
}

TEST(PollingDeviceWatcherConcurrency, StopOfAWatcherNeverStartedReturnsAtOnce) {
    scripted_backend backend;
    polling_device_watcher watcher(&backend, poll_period);
    // Stopping must work both without a prior start() and when repeated.
    watcher.stop();
    watcher.stop();
}

}  // namespace

namespace {

// The callback drops the last owner of its watcher (as a context deleted from its own callback
// does): the step ends without touching the freed watcher, which goes on its own thread.
TEST(PollingDeviceWatcherConcurrency, ACallbackMayDropTheLastOwnerOfItsWatcher) {
    scripted_backend backend;
    backend.set_cameras({camera_at("1-2-5")});
    auto watcher = std::make_shared<polling_device_watcher>(&backend, poll_period);
    std::mutex mutex;
    std::condition_variable dropped;
    bool done = false;
    // The callback holds a pointer to an owning pointer, so it can release the watcher through its
    // captured copy. Until it does, watcher, callback and owner keep each other alive.
    auto owner = std::make_shared<std::shared_ptr<polling_device_watcher>>(watcher);
    watcher->start([owner, &mutex, &dropped, &done](lp::backend_device_group, lp::backend_device_group) {
        owner->reset();
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        dropped.notify_all();
    });
    // A weak pointer observes the watcher's end without prolonging its life.
    std::weak_ptr<polling_device_watcher> watched = watcher;
    // The test gives up its own reference before changing the bus, so the one released in the
    // callback is the last it knows of.
    watcher.reset();
    backend.set_cameras({});
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(dropped.wait_for(lock, long_wait, [&] { return done; }));
    lock.unlock();
    // `done` is set inside the callback, when the polling step around it may not have ended. No
    // event announces the watcher's end, so the weak pointer is checked repeatedly until the
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + long_wait;
    while (!watched.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(watched.expired());
}

}  // namespace
