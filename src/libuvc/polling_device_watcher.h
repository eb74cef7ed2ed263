// Notices cameras that come and go by enumerating the bus periodically on a thread of its own.
#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "backend.h"
#include "concurrency.h"

namespace liborvix {

// A step keeps a shared owner of the watcher alive while it runs: its callback may drop the last
// reference (an application deleting its context from a devices-changed callback), and the watcher
// then goes once the step is over, on its own thread, which it does not join.
class polling_device_watcher : public platform::device_watcher,
                               public std::enable_shared_from_this<polling_device_watcher> {
public:
    static constexpr std::chrono::milliseconds default_period{5000};

    // The backend is not owned and must outlive the watcher.
    explicit polling_device_watcher(const platform::backend* backend,
                                    std::chrono::milliseconds period = default_period);
    ~polling_device_watcher() override;

    // Takes a fresh snapshot of the bus and polls it from then on; replaces an earlier callback.
    void start(platform::device_changed_callback callback) override;
    // Returns after a callback in progress has finished (unless called from that callback).
    void stop() override;

private:
    // One polling step: sleeps a period, then reports a changed bus. A step that fails is logged
    // and polling goes on from the last reported group.
    void polling(dispatcher::cancellable_timer timer);
    platform::backend_device_group query_bus() const;
    static bool bus_changed(const platform::backend_device_group& old_group,
                            const platform::backend_device_group& new_group);

    const platform::backend* backend_;
    const std::chrono::milliseconds period_;
    platform::device_changed_callback callback_;
    platform::backend_device_group last_;

    // Marks a devices-changed callback in progress, so stop() can wait for it.
    std::mutex callback_mutex_;
    std::condition_variable callback_done_;
    bool in_callback_ = false;
    std::thread::id callback_thread_;

    active_object<> poller_;  // last: its thread runs steps on the members above
};

}  // namespace liborvix
