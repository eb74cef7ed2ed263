#include "fake-backend.h"

namespace ox2_test {

// Replies are handed out in the order queued, one per request that requires a response.
void fake_command_transfer::queue_reply(std::vector<uint8_t> reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(std::move(reply));
}

std::vector<std::vector<uint8_t>> fake_command_transfer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<uint8_t> fake_command_transfer::send_receive(const std::vector<uint8_t>& data, int, bool require_response) {
    // Runs before anything is recorded, so a planned failure leaves no entry in requests_ and uses
    // up no reply.
    failures_.throw_if_planned("send_receive");
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(data);
    // A request that needs no response leaves the queue as it is. An empty queue gives an empty
    // reply rather than an error.
    if (!require_response || replies_.empty()) return {};
    auto reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
}

void fake_device_watcher::start(lp::device_changed_callback callback) {
    // A second start replaces the earlier callback; just one is held at a time.
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
}

void fake_device_watcher::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = nullptr;
}

bool fake_device_watcher::started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(callback_);
}

void fake_device_watcher::fire(const lp::backend_device_group& old, const lp::backend_device_group& curr) {
    // Held while the callback runs, so stop() returns only after a callback in progress ended.
    std::lock_guard<std::mutex> lock(mutex_);
    // The callback must not call start, stop, started or fire on this same watcher, as the mutex
    // is already held by its thread. Without a started callback the event is dropped.
    if (callback_) callback_(old, curr);
}

// Changes only what the query returns. It neither creates or removes openable devices nor fires
// the watcher.
void fake_backend::set_uvc_devices(std::vector<lp::uvc_device_info> list) {
    std::lock_guard<std::mutex> lock(mutex_);
    uvc_ = std::move(list);
}

void fake_backend::set_usb_devices(std::vector<lp::usb_device_info> list) {
    std::lock_guard<std::mutex> lock(mutex_);
    usb_ = std::move(list);
}

void fake_backend::set_hid_devices(std::vector<lp::hid_device_info> list) {
    std::lock_guard<std::mutex> lock(mutex_);
    hid_ = std::move(list);
}

void fake_backend::attach(const lp::uvc_device_info& info, std::shared_ptr<fake_uvc_device> device) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Appends without replacing. Lookups take the first match, so attaching again for an equal
    // info, or after a device was created on opening, has no effect on what is opened.
    uvc_devices_.emplace_back(info, std::move(device));
}

void fake_backend::attach(const lp::hid_device_info& info, std::shared_ptr<fake_hid_device> device) {
    std::lock_guard<std::mutex> lock(mutex_);
    hid_devices_.emplace_back(info, std::move(device));
}

namespace {

// Replaces the factory of `info` or adds one.
template <class Info, class Factory>
void put_factory(std::vector<std::pair<Info, Factory>>& factories, const Info& info, Factory factory) {
    // Keeps at most one factory per info, so a later call takes effect, unlike attach.
    for (auto& entry : factories)
        if (entry.first == info) {
            entry.second = std::move(factory);
            return;
        }
    factories.emplace_back(info, std::move(factory));
}

template <class Info, class Factory>
Factory factory_of(const std::vector<std::pair<Info, Factory>>& factories, const Info& info) {
    // Returns a copy, which the caller can run after releasing the lock. The nullptr below becomes
    // an empty std::function, which tests as false.
    for (const auto& entry : factories)
        if (entry.first == info) return entry.second;
    return nullptr;
}

}  // namespace

void fake_backend::set_factory(const lp::uvc_device_info& info,
                               std::function<std::shared_ptr<lp::uvc_device>()> factory) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The factory takes precedence over attached devices. Setting an empty function turns that off
    // again, and opening falls back to the attached or created device.
    put_factory(uvc_factories_, info, std::move(factory));
}

void fake_backend::set_factory(const lp::usb_device_info& info,
                               std::function<std::shared_ptr<lp::usb_device>()> factory) {
    std::lock_guard<std::mutex> lock(mutex_);
    put_factory(usb_factories_, info, std::move(factory));
}

void fake_backend::set_factory(const lp::hid_device_info& info,
                               std::function<std::shared_ptr<lp::hid_device>()> factory) {
    std::lock_guard<std::mutex> lock(mutex_);
    put_factory(hid_factories_, info, std::move(factory));
}

// Looks up without creating: null until a device is attached or opened for this info. Devices made
// by a factory are not recorded, so they do not appear here.
std::shared_ptr<fake_uvc_device> fake_backend::uvc_device_for(const lp::uvc_device_info& info) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : uvc_devices_)
        if (entry.first == info) return entry.second;
    return nullptr;
}

std::shared_ptr<fake_command_transfer> fake_backend::usb_device_for(const lp::usb_device_info& info) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : usb_devices_)
        if (entry.first == info) return entry.second;
    return nullptr;
}

std::shared_ptr<fake_device_watcher> fake_backend::watcher() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return watcher_;
}

std::shared_ptr<lp::uvc_device> fake_backend::create_uvc_device(lp::uvc_device_info info) const {
    // The lock covers only the lookup. The factory then runs unlocked and may itself use the
    // backend, and uvc_device_for can take the same mutex without deadlock.
    std::function<std::shared_ptr<lp::uvc_device>()> factory;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        factory = factory_of(uvc_factories_, info);
    }
    if (factory) return factory();
    if (auto existing = uvc_device_for(info)) return existing;
    auto device = std::make_shared<fake_uvc_device>();
    std::lock_guard<std::mutex> lock(mutex_);
    // Remembered so that the next open, and a test calling uvc_device_for, get this same device.
    uvc_devices_.emplace_back(info, device);
    return device;
}

std::vector<lp::uvc_device_info> fake_backend::query_uvc_devices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return uvc_;
}

std::shared_ptr<lp::usb_device> fake_backend::create_usb_device(lp::usb_device_info info) const {
    std::function<std::shared_ptr<lp::usb_device>()> factory;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        factory = factory_of(usb_factories_, info);
    }
    // Same order as for UVC: factory, known device, new fake. The factory runs on every open, so
    // it decides whether opens share a device.
    if (factory) return factory();
    if (auto existing = usb_device_for(info)) return existing;
    // A new transfer has no queued replies, so it answers with empty data until a test queues
    // some.
    auto device = std::make_shared<fake_command_transfer>();
    std::lock_guard<std::mutex> lock(mutex_);
    usb_devices_.emplace_back(info, device);
    return device;
}

std::vector<lp::usb_device_info> fake_backend::query_usb_devices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return usb_;
}

std::shared_ptr<lp::hid_device> fake_backend::create_hid_device(lp::hid_device_info info) const {
    std::function<std::shared_ptr<lp::hid_device>()> factory;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        factory = factory_of(hid_factories_, info);
    }
    if (factory) return factory();
    // Searches directly under the lock, as no helper that locks again is called here.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : hid_devices_)
        if (entry.first == info) return entry.second;
    // Unlike UVC and USB, no fake is made on demand: a HID device without a factory or attachment
    // opens as null.
    return nullptr;
}

std::vector<lp::hid_device_info> fake_backend::query_hid_devices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hid_;
}

std::shared_ptr<lp::device_watcher> fake_backend::create_device_watcher() const {
    auto watcher = std::make_shared<fake_device_watcher>();
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept so that a test can reach the library's watcher through watcher() and fire events on it.
    // A later call replaces it, so only the newest watcher is reachable that way.
    watcher_ = watcher;
    return watcher;
}

}  // namespace ox2_test
