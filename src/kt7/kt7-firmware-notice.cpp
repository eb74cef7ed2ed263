/*
 * Raises a repeating firmware notification from a thread of its own. The thread alternates between
 * a cancellable wait and a notification, and ends when the processor is gone or the destructor
 * sets the shared flag.
 */
#include "kt7/kt7-firmware-notice.h"

namespace liborvix {

firmware_update_notice::firmware_update_notice(std::weak_ptr<notifications_processor> processor,
                                               std::string current_version, std::string recommended_version,
                                               std::chrono::milliseconds first_delay,
                                               std::chrono::milliseconds period)
    : processor_(std::move(processor)),
      description_("Current firmware version: " + current_version + "\nMinimal firmware version: " +
                   recommended_version + "\n"),
      thread_([this, first_delay, period] { run(first_delay, period); }) {}

firmware_update_notice::~firmware_update_notice() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    cancelled_changed_.notify_all();
    thread_.join();
}

// wait_for returns the predicate's value, hence the negation: a full timeout gives true,
// cancellation false. The predicate also absorbs spurious wake-ups and catches a flag set before
// the wait began.
bool firmware_update_notice::wait(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !cancelled_changed_.wait_for(lock, duration, [this] { return cancelled_; });
}

void firmware_update_notice::run(std::chrono::milliseconds first_delay, std::chrono::milliseconds period) {
    if (!wait(first_delay)) return;
    while (auto processor = processor_.lock()) {
        processor->raise_notification(notification(OX2_NOTIFICATION_CATEGORY_FIRMWARE_UPDATE_RECOMMENDED, 0,
                                                   OX2_LOG_SEVERITY_INFO, description_));
        // Drops the strong reference before sleeping; otherwise this thread would keep the
        // processor alive for a whole period.
        processor.reset();
        if (!wait(period)) return;
    }
}

}  // namespace liborvix
