/*
 * Picks and opens devices from a context's current list, waiting for a connection when none fits.
 * A wait first queries the context and tries that list at once; failing that, it sleeps until the
 * change listener installs a fresh list and wakes it, then tries again. The mutex in the shared
 * state guards the list and the rotation index, which the waiting thread and the listener both
 * change.
 */
#include "device_hub.h"

#include <stdexcept>

#include "devices-changed-callback.h"

namespace liborvix {

std::vector<std::shared_ptr<device_info>> filter_by_vid(std::vector<std::shared_ptr<device_info>> devices, int vid) {
    std::vector<std::shared_ptr<device_info>> result;
    for (auto& info : devices) {
        if (dynamic_cast<const platform_camera_info*>(info.get())) continue;
        // This is a copy, so the loop over its records stays valid after `info` is moved into the
        // result. Leaving the loop at the first match keeps a device with several matching records
        // from being added twice.
        const auto group = info->get_device_data();
        for (const auto& uvc : group.uvc_devices) {
            if (vid == 0 || uvc.vid == vid) {
                result.push_back(std::move(info));
                break;
            }
        }
    }
    return result;
}

device_hub::device_hub(std::shared_ptr<context> ctx, int vid, bool register_device_notifications)
    : ctx_(std::move(ctx)),
      state_(std::make_shared<state>()),
      vid_(vid),
      register_device_notifications_(register_device_notifications) {
    state_->device_list = filter_by_vid(ctx_->query_devices(), vid_);

    std::weak_ptr<state> watched = state_;
    std::weak_ptr<context> weak_ctx = ctx_;  // the listener lives in the context: no cycle through it
    auto refresh = [watched, weak_ctx, vid](ox2_device_list*, ox2_device_list*) {
        auto hub = watched.lock();
        auto ctx = weak_ctx.lock();
        if (!hub || !ctx) return;
        auto devices = filter_by_vid(ctx->query_devices(), vid);
        std::lock_guard<std::mutex> lock(hub->mutex);
        hub->device_list = std::move(devices);
        hub->camera_index = 0;
        if (!hub->device_list.empty()) hub->cv.notify_all();
    };
    listener_id_ = ctx_->register_internal_device_callback(devices_changed_callback_internal::make(refresh));
}

device_hub::~device_hub() { ctx_->unregister_internal_device_callback(listener_id_); }

std::shared_ptr<device_interface> device_hub::create_device(const std::string& serial, bool cycle_devices) {
    auto& list = state_->device_list;
    const int count = static_cast<int>(list.size());
    if (count == 0) return nullptr;

    std::shared_ptr<device_interface> chosen;
    for (int i = 0; i < count && !chosen; ++i) {
        // The modulo keeps the index in range even after the list shrank: with camera_index 2 and
        // two devices left, the search starts at 0 and goes on to 1.
        const int index = (state_->camera_index + i) % count;
        auto dev = list[index]->create_device(register_device_notifications_);
        // A candidate has to be created before its serial number can be compared; one that does
        // not match is dropped at the end of its pass.
        if (serial.empty() || dev->get_info(OX2_CAMERA_INFO_SERIAL_NUMBER) == serial) chosen = std::move(dev);
    }
    if (chosen && cycle_devices && serial.empty()) state_->camera_index = (state_->camera_index + 1) % count;
    return chosen;
}

std::shared_ptr<device_interface> device_hub::wait_for_device(const std::chrono::milliseconds& timeout,
                                                              bool loop_through_devices, const std::string& serial) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->device_list = filter_by_vid(ctx_->query_devices(), vid_);

    std::shared_ptr<device_interface> found;
    if (!state_->device_list.empty()) found = create_device(serial, loop_through_devices);
    if (found) return found;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before sleeping, after each wake-up and at the deadline, with the
    // lock held as create_device needs. A device with another serial number therefore does not end
    // the wait.
    const bool arrived = state_->cv.wait_until(lock, deadline, [&] {
        if (state_->device_list.empty()) return false;
        found = create_device(serial, loop_through_devices);
        return found != nullptr;
    });
    if (!arrived) throw std::runtime_error("No device connected");
    return found;
}

bool device_hub::is_connected(const device_interface& dev) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return dev.is_valid();
}

}  // namespace liborvix
