/*
 * Fills the store while a backend is being recorded. Bulk data goes first into the blob vector or
 * a typed list, and the call appended afterwards names it by index or index range. Additions are
 * serialized by one recursive mutex, and close() sets a flag under it that makes later additions
 * leave the store unchanged while callers still get a record to write to.
 */
#include "mock/recording.h"

namespace liborvix {
namespace platform {

recording::recording(std::shared_ptr<time_service> time, std::shared_ptr<replayed_event_sink> watcher)
    : device_watcher_(std::move(watcher)), time_(std::move(time)) {}

double recording::get_current_time() const { return time_ ? time_->get_time() : 0.0; }

// The caller must hold mutex_. The returned reference survives later appends because calls_ is a
// deque, which does not move its elements when it grows at the end.
call& recording::append_call(lookup_key key) {
    if (closed_) {
        thread_local call scratch;
        // Cleared on each use, so values written for an earlier dropped call do not show up in
        // this one.
        scratch = call{};
        return scratch;
    }
    calls_.emplace_back();
    call& c = calls_.back();
    c.type = key.type;
    c.entity_id = key.entity_id;
    c.timestamp = get_current_time();
    return c;
}

call& recording::add_call(lookup_key key) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return append_call(key);
}

// The mutex is recursive, so `fill` may itself call save_blob() and store the index it returns.
void recording::add_call(lookup_key key, const std::function<void(call&)>& fill) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    fill(append_call(key));
}

int recording::save_blob(const void* data, size_t length) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (closed_) return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Null data is stored as an empty blob, which still takes an index of its own.
    if (!bytes) length = 0;
    blobs_.emplace_back(bytes, bytes + length);
    return static_cast<int>(blobs_.size() - 1);
}

// Returns the half-open range of the copies; the caller must hold mutex_. Adding 3 elements to a
// target of 5 gives {5, 8}; once closed, nothing is added and the result is the empty range {5,
// 5}.
template <class T>
std::pair<int, int> recording::insert_list(const std::vector<T>& list, std::vector<T>& target) {
    const int first = static_cast<int>(target.size());
    if (!closed_) target.insert(target.end(), list.begin(), list.end());
    return {first, static_cast<int>(target.size())};
}

template <class T>
void recording::save_into(const std::vector<T>& list, std::vector<T>& target, lookup_key key) {
    // Held across both steps, so close() cannot fall between them and leave list elements that no
    // call names.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto range = insert_list(list, target);
    call& c = append_call(key);
    c.param1 = range.first;
    c.param2 = range.second;
}

void recording::save_list(const std::vector<stream_profile>& list, lookup_key key) { save_into(list, profiles_, key); }
void recording::save_list(const std::vector<hid_sensor>& list, lookup_key key) { save_into(list, hid_sensors_, key); }
void recording::save_list(const std::vector<hid_device_info>& list, lookup_key key) {
    save_into(list, hid_devices_, key);
}
void recording::save_list(const std::vector<uvc_device_info>& list, lookup_key key) {
    save_into(list, uvc_devices_, key);
}
void recording::save_list(const std::vector<usb_device_info>& list, lookup_key key) {
    save_into(list, usb_devices_, key);
}

void recording::save_device_changed_data(const backend_device_group& old, const backend_device_group& curr,
                                         lookup_key key) {
    // One lock covers the six inserts and the call. Old and new groups share the same lists: with
    // 2 old and 3 new uvc devices added to an empty list, the ranges are 0..2 and 2..5.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto old_uvc = insert_list(old.uvc_devices, uvc_devices_);
    const auto old_usb = insert_list(old.usb_devices, usb_devices_);
    const auto old_hid = insert_list(old.hid_devices, hid_devices_);
    const auto new_uvc = insert_list(curr.uvc_devices, uvc_devices_);
    const auto new_usb = insert_list(curr.usb_devices, usb_devices_);
    const auto new_hid = insert_list(curr.hid_devices, hid_devices_);
    call& c = append_call(key);
    std::tie(c.param1, c.param2) = old_uvc;
    std::tie(c.param3, c.param4) = old_usb;
    std::tie(c.param5, c.param6) = old_hid;
    std::tie(c.param7, c.param8) = new_uvc;
    std::tie(c.param9, c.param10) = new_usb;
    std::tie(c.param11, c.param12) = new_hid;
}

void recording::close() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    closed_ = true;
}

size_t recording::call_count() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return calls_.size();
}

// Throws std::out_of_range for an index past the end.
const call& recording::call_at(size_t index) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return calls_.at(index);
}

}  // namespace platform
}  // namespace liborvix
