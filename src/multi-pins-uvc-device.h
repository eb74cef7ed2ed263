// One sensor's streams spread over several UVC interfaces ("pins") of a camera, driven as one UVC
// device: each profile goes to the pin that offers it, streaming reaches the pins that carry
// committed profiles, power and locking reach every pin, controls go to the first pin.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "backend.h"

namespace liborvix {
namespace platform {

class multi_pins_uvc_device : public uvc_device {
public:
    // At least one pin (invalid_value_exception otherwise).
    explicit multi_pins_uvc_device(const std::vector<std::shared_ptr<uvc_device>>& dev);

    void probe_and_commit(stream_profile profile, frame_callback callback, int buffers) override;
    void stream_on(error_handler handler) override;
    void start_callbacks() override;
    void stop_callbacks() override;
    void close(stream_profile profile) override;
    void set_power_state(power_state state) override;
    power_state get_power_state() const override;
    void init_xu(const extension_unit& xu) override;
    bool set_xu(const extension_unit& xu, uint8_t ctrl, const uint8_t* data, int len) override;
    bool get_xu(const extension_unit& xu, uint8_t ctrl, uint8_t* data, int len) const override;
    bool set_xu_within(const extension_unit& xu, uint8_t ctrl, const uint8_t* data, int len,
                       std::chrono::milliseconds timeout) override;
    bool get_xu_within(const extension_unit& xu, uint8_t ctrl, uint8_t* data, int len,
                       std::chrono::milliseconds timeout) const override;
    control_range get_xu_range(const extension_unit& xu, uint8_t ctrl, int len) const override;
    bool get_pu(ox2_option opt, int32_t& value) const override;
    bool set_pu(ox2_option opt, int32_t value) override;
    control_range get_pu_range(ox2_option opt) const override;
    // Every pin's profiles in pin order; a profile two pins offer is listed twice.
    std::vector<stream_profile> get_profiles() const override;
    // Locks every pin in order; when one fails, the pins locked so far are unlocked again.
    void lock() const override;
    void unlock() const override;
    std::string get_device_location() const override;
    usb_spec get_usb_specification() const override;

    // The lowest pin offering the profile; std::runtime_error "profile not found" when none does.
    uint32_t get_dev_index_by_profiles(const stream_profile& profile) const;

private:
    std::vector<std::shared_ptr<uvc_device>> dev_;
    std::set<uint32_t> configured_indexes_;
};

// One device over a UVC device of the backend for each record, in record order.
std::shared_ptr<multi_pins_uvc_device> open_multi_pins_uvc_device(const backend& backend,
                                                                  const std::vector<uvc_device_info>& records);

}  // namespace platform
}  // namespace liborvix
