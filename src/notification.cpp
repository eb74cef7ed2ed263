/*
 * Builds timestamped notifications and passes them to the application's callback through a
 * dispatcher. raise_notification queues a copy, deliver later hands it to the callback under
 * callback_mutex_, and set_callback stops the dispatcher, swaps the callback and starts it again.
 */
#include "notification.h"

#include <chrono>

#include "handles.h"
#include "liborvix2/h/ox2_callbacks.h"
#include "log.h"

namespace liborvix {

namespace {
constexpr unsigned int pending_notifications_capacity = 10;

double wall_clock_ms() {
    using milliseconds = std::chrono::duration<double, std::milli>;
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

notification::notification(ox2_notification_category category, int type, ox2_log_severity severity,
                           std::string description)
    : category(category),
      type(type),
      severity(severity),
      description(std::move(description)),
      timestamp(wall_clock_ms()) {
    // Needs `this->`: the parameter of the same name has already been moved from.
    LOG_INFO(this->description);
}

notifications_processor::notifications_processor() : dispatcher_(pending_notifications_capacity) {}

// Queued actions hold `this`, so the dispatcher stops while the mutex and callback still exist.
notifications_processor::~notifications_processor() { dispatcher_.stop(); }

void notifications_processor::raise_notification(const notification& n) {
    // A stopped dispatcher (no callback set yet) drops the action.
    dispatcher_.invoke([this, n](dispatcher::cancellable_timer) { deliver(n); });
}

void notifications_processor::deliver(const notification& n) {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    if (!callback_) return;
    // Points at `n`, so the record is valid only during the call.
    ox2_notification record{&n};
    callback_->on_notification(&record);
}

void notifications_processor::set_callback(std::shared_ptr<ox2_notifications_callback> callback) {
    // Stopped before locking: a delivery in progress needs callback_mutex_, and waiting for it
    // with the mutex held would deadlock.
    dispatcher_.stop();
    std::lock_guard<std::mutex> lock(callback_mutex_);
    callback_.swap(callback);
    dispatcher_.start();
}

std::shared_ptr<ox2_notifications_callback> notifications_processor::get_callback() const {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    return callback_;
}

}  // namespace liborvix
