// The reminder a stereo device raises while its firmware is older than the recommended version:
// once shortly after construction, then every 8 hours, for as long as the sensor's notification
// processor exists. One timer thread, cancelled and joined when the reminder is destroyed.
#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "notification.h"

namespace liborvix {

class firmware_update_notice {
public:
    firmware_update_notice(std::weak_ptr<notifications_processor> processor, std::string current_version,
                           std::string recommended_version,
                           std::chrono::milliseconds first_delay = std::chrono::milliseconds(100),
                           std::chrono::milliseconds period = std::chrono::hours(8));
    ~firmware_update_notice();

    firmware_update_notice(const firmware_update_notice&) = delete;
    firmware_update_notice& operator=(const firmware_update_notice&) = delete;

private:
    void run(std::chrono::milliseconds first_delay, std::chrono::milliseconds period);
    // False once cancelled.
    bool wait(std::chrono::milliseconds duration);

    std::weak_ptr<notifications_processor> processor_;
    const std::string description_;
    std::mutex mutex_;
    std::condition_variable cancelled_changed_;
    bool cancelled_ = false;
    std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace liborvix
