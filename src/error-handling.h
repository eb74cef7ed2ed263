// Periodic reading of a device's error register, turning error codes into notifications.
#pragma once
#include <atomic>
#include <memory>

#include "concurrency.h"
#include "core/options.h"
#include "notification.h"

namespace liborvix {

class polling_error_handler {
public:
    // `error_option` reads the device's last error; reading it is expected to clear it.
    polling_error_handler(unsigned int poll_intervals_ms, std::unique_ptr<option> error_option,
                          std::shared_ptr<notifications_processor> processor,
                          std::unique_ptr<notification_decoder> decoder);
    ~polling_error_handler();

    polling_error_handler(const polling_error_handler&) = delete;
    polling_error_handler& operator=(const polling_error_handler&) = delete;

    void start();
    void stop();

    // One polling step, run on the handler's own thread.
    void polling(dispatcher::cancellable_timer timer);

private:
    int read_error_code() const;

    const unsigned int poll_intervals_ms_;
    // Set when a second read does not come back clear: the handler then stays quiet for good.
    std::atomic<bool> silenced_{false};
    std::unique_ptr<option> option_;
    std::weak_ptr<notifications_processor> notifications_processor_;
    std::unique_ptr<notification_decoder> decoder_;
    // Last, so that it stops (and joins its thread) before the members it uses go.
    active_object<> active_object_;
};

}  // namespace liborvix
