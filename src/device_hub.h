// Hands out devices of one vendor (or any vendor) from a context: by serial number, or the next
// one in rotation; it can wait until a suitable device is connected. It keeps its list current
// through a devices-changed listener of its own in the context, beside the application's callback,
// which it leaves in place; the listener goes with the hub.
#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "context.h"

namespace liborvix {

class device_hub {
public:
    // `vid` 0: any vendor. `register_device_notifications` is passed to every device created.
    explicit device_hub(std::shared_ptr<context> ctx, int vid = 0, bool register_device_notifications = true);
    ~device_hub();

    device_hub(const device_hub&) = delete;
    device_hub& operator=(const device_hub&) = delete;

    // The first device in rotation (or with that serial number); runtime error "No device
    // connected" when none turns up within the time-out.
    std::shared_ptr<device_interface> wait_for_device(
            const std::chrono::milliseconds& timeout = std::chrono::milliseconds(std::chrono::hours(1)),
            bool loop_through_devices = true, const std::string& serial = "");
    bool is_connected(const device_interface& dev);

private:
    // What the change handler reaches; it holds it weakly, so a change already under way when the
    // hub goes touches nothing.
    struct state {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::shared_ptr<device_info>> device_list;
        int camera_index = 0;
    };

    // Called with the state's lock held.
    std::shared_ptr<device_interface> create_device(const std::string& serial, bool cycle_devices);

    std::shared_ptr<context> ctx_;
    std::shared_ptr<state> state_;
    int vid_;
    bool register_device_notifications_;
    uint64_t listener_id_ = 0;
};

// Descriptions with at least one UVC record (of `vid`, unless it is 0). Generic UVC cameras are
// never handed out by a hub; recorded files and cameras in recovery mode have no UVC record.
std::vector<std::shared_ptr<device_info>> filter_by_vid(std::vector<std::shared_ptr<device_info>> devices, int vid);

}  // namespace liborvix
