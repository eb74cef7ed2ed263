// Events a device reports outside the frame stream, and their delivery to the application.
#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "concurrency.h"
#include "liborvix2/h/ox2_types.h"

struct ox2_notifications_callback;

namespace liborvix {

class notification {
public:
    // Takes the wall-clock time and writes the description to the log at info level.
    notification(ox2_notification_category category, int type, ox2_log_severity severity, std::string description);

    ox2_notification_category category;
    int type;  // meaning belongs to the producer (the error code of a decoded hardware error)
    ox2_log_severity severity;
    std::string description;
    double timestamp;  // milliseconds since the Unix epoch
    std::string serialized_data;
};

// Turns a raw device error code into a notification.
class notification_decoder {
public:
    virtual notification decode(int value) = 0;
    virtual ~notification_decoder() = default;
};

// Delivers a sensor's notifications to the application's callback on a thread of its own, one at
// a time, in raising order. Nothing is queued until a callback has been set; at most ten wait,
// the oldest giving way.
class notifications_processor {
public:
    notifications_processor();
    ~notifications_processor();

    notifications_processor(const notifications_processor&) = delete;
    notifications_processor& operator=(const notifications_processor&) = delete;

    void raise_notification(const notification& n);
    // Drops the pending notifications and waits for a delivery in progress, then installs the
    // callback (a null callback too: notifications are then dropped at delivery).
    void set_callback(std::shared_ptr<ox2_notifications_callback> callback);
    std::shared_ptr<ox2_notifications_callback> get_callback() const;

private:
    void deliver(const notification& n);

    mutable std::mutex callback_mutex_;
    std::shared_ptr<ox2_notifications_callback> callback_;
    dispatcher dispatcher_;
};

}  // namespace liborvix
