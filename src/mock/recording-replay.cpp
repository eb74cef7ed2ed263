// Answering platform calls from a loaded recording. Each entity has two cursors: where its last
// look-up matched, and where the hand-out of its current run of frames or samples stands. The
// next recorded call of the asked type for the entity after its look-up cursor answers, wrapping
// around the recording; per-entity indexes give the same call a linear scan would, without
// passing over the calls of every other entity.
#include <algorithm>
#include <stdexcept>

#include "exceptions.h"
#include "mock/recording.h"

namespace liborvix {
namespace platform {

namespace {
const char* const missing_part = "The recording is missing the part you are trying to playback!";
}

void recording::index_new_calls() {
    for (; indexed_ < calls_.size(); ++indexed_) {
        const call& c = calls_[indexed_];
        const int at = static_cast<int>(indexed_);
        entity_index_[c.entity_id].push_back(at);
        typed_index_[{c.entity_id, static_cast<int32_t>(c.type)}].push_back(at);
    }
}

const call& recording::find_call(call_type type, int entity, const predicate& accept) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (calls_.empty()) throw std::runtime_error(missing_part);
    index_new_calls();
    const int cursor_at = cursor(lookup_cursors_, entity);
    const auto found = typed_index_.find({entity, static_cast<int32_t>(type)});
    if (found == typed_index_.end()) throw std::runtime_error(missing_part);
    const auto& candidates = found->second;
    const auto after = std::upper_bound(candidates.begin(), candidates.end(), cursor_at);
    const int index = after != candidates.end() ? *after : candidates.front();

    const call& match = calls_[static_cast<size_t>(index)];
    if (match.had_errors) throw std::runtime_error(match.txt);
    clock_->store(match.timestamp);
    if (accept && !accept(match))
        throw playback_backend_exception("Recording history mismatch!", static_cast<int>(type), entity);
    cycle_cursors_[entity] = index;
    lookup_cursors_[entity] = index;
    if (type != call_type::device_changed_event) {
        const call* next = pick_next_call(0);
        if (next && next->type == call_type::device_changed_event) invoke_device_changed_event();
    }
    return match;
}

const call* recording::pick_next_call(int entity) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (calls_.empty()) return nullptr;
    const int at = cursor(cycle_cursors_, entity);
    return &calls_[(static_cast<size_t>(at) + 1) % calls_.size()];
}

const call* recording::cycle_calls(call_type type, int entity, const predicate& take) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const call* next = pick_next_call(0);
    if (next && next->type == call_type::device_changed_event) invoke_device_changed_event();
    if (calls_.empty()) return nullptr;
    index_new_calls();
    int& cycle_at = cursor(cycle_cursors_, entity);
    const auto& own = entity_index_[entity];
    const auto after = std::upper_bound(own.begin(), own.end(), cycle_at);
    if (after == own.end() || calls_[static_cast<size_t>(*after)].type != type) {
        cycle_at = cursor(lookup_cursors_, entity);
        return nullptr;
    }
    if (take && !take(calls_[static_cast<size_t>(*after)])) return nullptr;
    cycle_at = *after;
    const call& handed_out = calls_[static_cast<size_t>(*after)];
    clock_->store(handed_out.timestamp);
    return &handed_out;
}

void recording::invoke_device_changed_event() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Bounded by the recording's length, so a recording made of nothing but events ends too.
    for (size_t round = 0; round < calls_.size(); ++round) {
        backend_device_group old, curr;
        load_device_changed_data(old, curr, {0, call_type::device_changed_event});
        if (device_watcher_) device_watcher_->raise_callback(old, curr);
        const call* next = pick_next_call(0);
        if (!next || next->type != call_type::device_changed_event) return;
    }
}

void recording::load_device_changed_data(backend_device_group& old, backend_device_group& curr, lookup_key key) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const call& c = find_call(key.type, key.entity_id);
    old.uvc_devices = load_list(uvc_devices_, c.param1, c.param2);
    old.usb_devices = load_list(usb_devices_, c.param3, c.param4);
    old.hid_devices = load_list(hid_devices_, c.param5, c.param6);
    curr.uvc_devices = load_list(uvc_devices_, c.param7, c.param8);
    curr.usb_devices = load_list(usb_devices_, c.param9, c.param10);
    curr.hid_devices = load_list(hid_devices_, c.param11, c.param12);
}

}  // namespace platform
}  // namespace liborvix
