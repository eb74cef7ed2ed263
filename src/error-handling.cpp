/*
 * Polls an error register on a background thread and raises a notification for each non-zero code
 * it decodes. Each step sleeps, reads, reports, then reads again to check that the first read
 * cleared the register; if it did not, one warning is raised and reporting stops.
 */
#include "error-handling.h"

#include <cmath>

#include "log.h"

namespace liborvix {

polling_error_handler::polling_error_handler(unsigned int poll_intervals_ms, std::unique_ptr<option> error_option,
                                             std::shared_ptr<notifications_processor> processor,
                                             std::unique_ptr<notification_decoder> decoder)
    : poll_intervals_ms_(poll_intervals_ms),
      option_(std::move(error_option)),
      notifications_processor_(processor),
      decoder_(std::move(decoder)),
      active_object_([this](dispatcher::cancellable_timer timer) { polling(timer); }) {}

polling_error_handler::~polling_error_handler() { stop(); }

void polling_error_handler::start() { active_object_.start(); }

void polling_error_handler::stop() { active_object_.stop(); }

// The low 8 bits of the register's value; a value no integer can hold reads as no error.
int polling_error_handler::read_error_code() const {
    const float value = option_->query();
    if (!std::isfinite(value) || std::fabs(value) >= 2147483648.0f) return 0;
    // Keeps the result in 0..255: 259 becomes 3 and -1 becomes 255. The check above is needed
    // because converting an out-of-range float to int is undefined.
    return static_cast<int>(value) & 0xff;
}

void polling_error_handler::polling(dispatcher::cancellable_timer timer) {
    // Sleeping first puts the first read one full interval after the start; a false result means
    // the wait was cancelled.
    if (!timer.try_sleep(static_cast<int>(poll_intervals_ms_))) {
        LOG_DEBUG("Notification polling loop is being shut-down");
        return;
    }
    try {
        const int code = read_error_code();
        if (code == 0 || silenced_) return;

        // The processor is held weakly, so once its owner has gone the code is dropped without a
        // report.
        if (auto processor = notifications_processor_.lock()) processor->raise_notification(decoder_->decode(code));

        if (read_error_code() == 0) return;
        notification misbehaving(OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR, 0, OX2_LOG_SEVERITY_WARN,
                                 "Error polling loop is not behaving as expected!\n"
                                 "This can indicate an issue with camera firmware or the underlying OS...");
        if (auto processor = notifications_processor_.lock()) processor->raise_notification(misbehaving);
        silenced_ = true;
    } catch (const std::exception& e) {
        // A failed read or decode costs only this step, since the exception does not leave it.
        LOG_ERROR("Error during polling error handler: " << e.what());
    } catch (...) {
        LOG_ERROR("Unknown error during polling error handler!");
    }
}

}  // namespace liborvix
