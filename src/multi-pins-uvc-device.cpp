/*
 * Presents several UVC devices as one by forwarding each call to one, some or all of the pins in
 * dev_. Calls that name a profile first look up its pin with get_dev_index_by_profiles. Committing
 * a profile also records the pin's index in configured_indexes_, and the stream and callback calls
 * loop over that set, so they do nothing until a profile has been committed. Power and locking
 * loop over the whole of dev_, while the xu and pu controls, the location and the USB
 * specification use dev_.front().
 */
#include "multi-pins-uvc-device.h"

#include <algorithm>
#include <stdexcept>

#include "exceptions.h"

namespace liborvix {
namespace platform {

// The forwards to dev_.front() rely on this check, because front() on an empty vector is
// undefined. Nothing below adds or removes pins, so checking once is enough.
multi_pins_uvc_device::multi_pins_uvc_device(const std::vector<std::shared_ptr<uvc_device>>& dev) : dev_(dev) {
    if (dev_.empty()) throw invalid_value_exception("A multi-pin UVC device needs at least one UVC device");
}

uint32_t multi_pins_uvc_device::get_dev_index_by_profiles(const stream_profile& profile) const {
    // Pins are asked in order and the search stops at the first match. If pin 0 offers A and pin 1
    // offers A and B, then A gives 0 and B gives 1.
    for (uint32_t i = 0; i < dev_.size(); ++i) {
        const auto profiles = dev_[i]->get_profiles();
        if (std::find(profiles.begin(), profiles.end(), profile) != profiles.end()) return i;
    }
    throw std::runtime_error("profile not found");
}

void multi_pins_uvc_device::probe_and_commit(stream_profile profile, frame_callback callback, int buffers) {
    const auto index = get_dev_index_by_profiles(profile);
    // A set, so two profiles committed on the same pin leave one entry and stream_on reaches that
    // pin once.
    configured_indexes_.insert(index);
    dev_[index]->probe_and_commit(profile, std::move(callback), buffers);
}

void multi_pins_uvc_device::stream_on(error_handler handler) {
    for (auto index : configured_indexes_) dev_[index]->stream_on(handler);
}

void multi_pins_uvc_device::start_callbacks() {
    for (auto index : configured_indexes_) dev_[index]->start_callbacks();
}

void multi_pins_uvc_device::stop_callbacks() {
    for (auto index : configured_indexes_) dev_[index]->stop_callbacks();
}

void multi_pins_uvc_device::close(stream_profile profile) {
    const auto index = get_dev_index_by_profiles(profile);
    dev_[index]->close(profile);
    configured_indexes_.erase(index);
}

void multi_pins_uvc_device::set_power_state(power_state state) {
    for (auto& pin : dev_) pin->set_power_state(state);
}

// set_power_state hands every pin the same state, so the first pin's answer can stand for the
// whole group.
power_state multi_pins_uvc_device::get_power_state() const { return dev_.front()->get_power_state(); }

void multi_pins_uvc_device::init_xu(const extension_unit& xu) { dev_.front()->init_xu(xu); }

bool multi_pins_uvc_device::set_xu(const extension_unit& xu, uint8_t ctrl, const uint8_t* data, int len) {
    return dev_.front()->set_xu(xu, ctrl, data, len);
}

bool multi_pins_uvc_device::get_xu(const extension_unit& xu, uint8_t ctrl, uint8_t* data, int len) const {
    return dev_.front()->get_xu(xu, ctrl, data, len);
}

bool multi_pins_uvc_device::set_xu_within(const extension_unit& xu, uint8_t ctrl, const uint8_t* data, int len,
                                          std::chrono::milliseconds timeout) {
    return dev_.front()->set_xu_within(xu, ctrl, data, len, timeout);
}

bool multi_pins_uvc_device::get_xu_within(const extension_unit& xu, uint8_t ctrl, uint8_t* data, int len,
                                          std::chrono::milliseconds timeout) const {
    return dev_.front()->get_xu_within(xu, ctrl, data, len, timeout);
}

control_range multi_pins_uvc_device::get_xu_range(const extension_unit& xu, uint8_t ctrl, int len) const {
    return dev_.front()->get_xu_range(xu, ctrl, len);
}

bool multi_pins_uvc_device::get_pu(ox2_option opt, int32_t& value) const { return dev_.front()->get_pu(opt, value); }

bool multi_pins_uvc_device::set_pu(ox2_option opt, int32_t value) { return dev_.front()->set_pu(opt, value); }

control_range multi_pins_uvc_device::get_pu_range(ox2_option opt) const { return dev_.front()->get_pu_range(opt); }

std::vector<stream_profile> multi_pins_uvc_device::get_profiles() const {
    std::vector<stream_profile> all;
    for (const auto& pin : dev_) {
        auto profiles = pin->get_profiles();
        all.insert(all.end(), profiles.begin(), profiles.end());
    }
    return all;
}

void multi_pins_uvc_device::lock() const {
    std::vector<const uvc_device*> locked;
    try {
        for (const auto& pin : dev_) {
            pin->lock();
            // Noted only after lock() has returned, so a pin whose lock() threw is not unlocked
            // below. Raw pointers are enough because dev_ owns the pins.
            locked.push_back(pin.get());
        }
    } catch (...) {
        // If pins 0 and 1 are locked and pin 2 throws, 0 and 1 are unlocked and the exception goes
        // on to the caller, who then holds nothing and must not call unlock().
        for (auto pin : locked) pin->unlock();
        throw;
    }
}

void multi_pins_uvc_device::unlock() const {
    for (const auto& pin : dev_) pin->unlock();
}

std::string multi_pins_uvc_device::get_device_location() const { return dev_.front()->get_device_location(); }

usb_spec multi_pins_uvc_device::get_usb_specification() const { return dev_.front()->get_usb_specification(); }

std::shared_ptr<multi_pins_uvc_device> open_multi_pins_uvc_device(const backend& backend,
                                                                  const std::vector<uvc_device_info>& records) {
    std::vector<std::shared_ptr<uvc_device>> pins;
    for (const auto& record : records) pins.push_back(backend.create_uvc_device(record));
    // Empty `records` leave `pins` empty, and the constructor then throws invalid_value_exception.
    return std::make_shared<multi_pins_uvc_device>(pins);
}

}  // namespace platform
}  // namespace liborvix
