/*
 * Compares successive snapshots of the bus and hands the old and new group to the callback when
 * they differ. start() takes the baseline before the poller runs; each step then sleeps, queries
 * and compares. last_ moves forward only after the callback returns, so a change whose callback
 * throws is reported again on a later step. callback_mutex_ guards the in-progress flag and the
 * thread id, and is not held while the callback runs.
 */
#include "libuvc/polling_device_watcher.h"

#include "log.h"

namespace liborvix {

polling_device_watcher::polling_device_watcher(const platform::backend* backend, std::chrono::milliseconds period)
    : backend_(backend), period_(period), poller_([this](dispatcher::cancellable_timer timer) { polling(timer); }) {}

polling_device_watcher::~polling_device_watcher() { stop(); }

void polling_device_watcher::start(platform::device_changed_callback callback) {
    stop();
    callback_ = std::move(callback);
    // Cameras already present go into the baseline, so they are not reported as arrivals.
    last_ = query_bus();
    poller_.start();
}

void polling_device_watcher::stop() {
    poller_.stop();
    std::unique_lock<std::mutex> lock(callback_mutex_);
    // The callback's own thread would wait here for a flag that is cleared only after it returns.
    if (in_callback_ && callback_thread_ == std::this_thread::get_id()) return;
    callback_done_.wait(lock, [this] { return !in_callback_; });
}

platform::backend_device_group polling_device_watcher::query_bus() const {
    return platform::backend_device_group(backend_->query_uvc_devices(), backend_->query_usb_devices(),
                                          backend_->query_hid_devices());
}

bool polling_device_watcher::bus_changed(const platform::backend_device_group& old_group,
                                         const platform::backend_device_group& new_group) {
    return list_changed(old_group.uvc_devices, new_group.uvc_devices) ||
           list_changed(old_group.usb_devices, new_group.usb_devices) ||
           list_changed(old_group.hid_devices, new_group.hid_devices);
}

void polling_device_watcher::polling(dispatcher::cancellable_timer timer) {
    if (!timer.try_sleep(static_cast<int>(period_.count()))) return;
    const auto keep_alive = weak_from_this().lock();  // empty when not owned by a shared pointer
    try {
        auto current = query_bus();
        if (!bus_changed(last_, current)) return;
        {
            std::lock_guard<std::mutex> lock(callback_mutex_);
            if (in_callback_) return;  // found again on the next step
            in_callback_ = true;
            callback_thread_ = std::this_thread::get_id();
        }
        // Clears the flag on a throw as well as on a return, and after last_ is updated; a flag
        // left set would block stop() and silence later steps.
        struct end_callback_on_exit {
            polling_device_watcher& watcher;
            ~end_callback_on_exit() {
                {
                    std::lock_guard<std::mutex> lock(watcher.callback_mutex_);
                    watcher.in_callback_ = false;
                }
                watcher.callback_done_.notify_all();
            }
        } end_callback{*this};
        callback_(last_, current);
        last_ = std::move(current);
    } catch (const std::exception& e) {
        LOG_ERROR("Device watcher polling step failed: " << e.what());
    } catch (...) {
        LOG_ERROR("Device watcher polling step failed with an unknown exception");
    }
}

}  // namespace liborvix
