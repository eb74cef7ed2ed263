/*
 * Answers a backend's queries and device creation from one recording section, and passes recorded
 * device changes on to a callback. Both constructors make the watcher first, because the recording
 * is loaded with it as the sink for its events. Calls of the backend itself are looked up under
 * entity 0; a created device gets the entity id stored in the found call and looks up its own
 * calls with it.
 */
#include "mock/playback-backend.h"

#include "log.h"
#include "mock/playback-devices.h"

namespace liborvix {
namespace platform {

// ---- device watcher ------------------------------------------------------------------------

playback_device_watcher::playback_device_watcher() = default;

playback_device_watcher::~playback_device_watcher() {
    std::lock_guard<std::recursive_mutex> lock(watcher_mutex_);
    // The exchange lets only the first of several stops reach the dispatcher.
    if (started_.exchange(false)) dispatcher_.stop();
}

void playback_device_watcher::start(device_changed_callback callback) {
    std::lock_guard<std::recursive_mutex> lock(watcher_mutex_);
    // Stopping first ends deliveries to the earlier callback before it is replaced; the mutex is
    // recursive because stop locks it again.
    stop();
    dispatcher_.start();
    {
        std::lock_guard<std::mutex> slot(callback_mutex_);
        callback_ = std::move(callback);
    }
    started_ = true;
}

void playback_device_watcher::stop() {
    std::lock_guard<std::recursive_mutex> lock(watcher_mutex_);
    if (started_.exchange(false)) dispatcher_.stop();
}

void playback_device_watcher::raise_callback(backend_device_group old, backend_device_group curr) {
    // The queued action holds only a weak reference, so a pending event does not keep the watcher
    // alive; one that runs after the watcher's end does nothing.
    std::weak_ptr<playback_device_watcher> self = weak_from_this();
    dispatcher_.invoke([self, old = std::move(old), curr = std::move(curr)](dispatcher::cancellable_timer) {
        auto watcher = self.lock();
        if (!watcher) return;
        device_changed_callback callback;
        {
            // Copying lets the callback run without callback_mutex_ held. watcher_mutex_ must stay
            // out of this action, as stop holds it while the dispatcher winds down.
            std::lock_guard<std::mutex> slot(watcher->callback_mutex_);
            callback = watcher->callback_;
        }
        if (callback) callback(old, curr);
    });
}

// ---- backend -------------------------------------------------------------------------------

playback_backend::playback_backend(const std::string& filename, const std::string& section)
    : device_watcher_(std::make_shared<playback_device_watcher>()),
      recording_(recording::load(filename, section, device_watcher_)) {
    LOG_DEBUG("Starting section " << section);
}

playback_backend::playback_backend(const std::vector<uint8_t>& image, const std::string& section)
    : device_watcher_(std::make_shared<playback_device_watcher>()),
      recording_(recording::load(image, section, device_watcher_)) {
    LOG_DEBUG("Starting section " << section);
}

namespace {
// An empty device was recorded with entity 0 and replays as empty.
template <class Device>
std::shared_ptr<Device> replayed_device(const std::shared_ptr<recording>& rec, call_type type) {
    const call& c = rec->find_call(type, 0);
    if (c.param1 == 0) return nullptr;
    return std::make_shared<Device>(rec, c.param1);
}
}  // namespace

// The info passed in is ignored; the recording alone settles which device comes back.
std::shared_ptr<uvc_device> playback_backend::create_uvc_device(uvc_device_info) const {
    return replayed_device<playback_uvc_device>(recording_, call_type::create_uvc_device);
}

std::shared_ptr<usb_device> playback_backend::create_usb_device(usb_device_info) const {
    return replayed_device<playback_usb_device>(recording_, call_type::create_usb_device);
}

std::shared_ptr<hid_device> playback_backend::create_hid_device(hid_device_info) const {
    return replayed_device<playback_hid_device>(recording_, call_type::create_hid_device);
}

std::vector<uvc_device_info> playback_backend::query_uvc_devices() const {
    return recording_->load_list(recording_->uvc_records(), recording_->find_call(call_type::query_uvc_devices, 0));
}

std::vector<usb_device_info> playback_backend::query_usb_devices() const {
    return recording_->load_list(recording_->usb_records(), recording_->find_call(call_type::query_usb_devices, 0));
}

std::vector<hid_device_info> playback_backend::query_hid_devices() const {
    return recording_->load_list(recording_->hid_records(), recording_->find_call(call_type::query_hid_devices, 0));
}

std::shared_ptr<time_service> playback_backend::create_time_service() const {
    return std::make_shared<recording_time_service>(recording_->replay_clock());
}

// Hands out the same watcher each time, the one the recording raises its events into, so a later
// start replaces the callback of an earlier one.
std::shared_ptr<device_watcher> playback_backend::create_device_watcher() const { return device_watcher_; }

}  // namespace platform
}  // namespace liborvix
