// The recording decorators of the devices and the device watcher. Each records its own calls under
// its entity id; the UVC device also every frame, the HID device every sample, the watcher every
// device change, before handing it on to the caller's callback.
#pragma once
#include <memory>

#include "backend.h"
#include "mock/record-backend.h"

namespace liborvix {
namespace platform {

// A replay finds its answer by call type and entity id, so a device must keep one id for all its
// calls, and two devices under one id would be given each other's answers.
class record_uvc_device : public uvc_device {
public:
    record_uvc_device(std::shared_ptr<uvc_device> source, int32_t entity_id, std::shared_ptr<call_recorder> recorder);

    // A replay hands frames out as a run: the next call recorded under this entity id must be of
    // the asked type, otherwise the run ends and the hand-out goes back to the last look-up.
    // Another call recorded between two frames under the same id therefore cuts the run short.
    void probe_and_commit(stream_profile profile, frame_callback callback, int buffers) override;
    void stream_on(error_handler handler) override;
    void start_callbacks() override;
    void stop_callbacks() override;
    void close(stream_profile profile) override;
    void set_power_state(power_state state) override;
    power_state get_power_state() const override;
    void init_xu(const extension_unit& xu) override;
    bool set_xu(const extension_unit& xu, uint8_t control, const uint8_t* data, int length) override;
    bool get_xu(const extension_unit& xu, uint8_t control, uint8_t* data, int length) const override;
    // Recorded as the plain calls: a replay has no time-out.
    bool set_xu_within(const extension_unit& xu, uint8_t control, const uint8_t* data, int length,
                       std::chrono::milliseconds timeout) override;
    bool get_xu_within(const extension_unit& xu, uint8_t control, uint8_t* data, int length,
                       std::chrono::milliseconds timeout) const override;
    control_range get_xu_range(const extension_unit& xu, uint8_t control, int length) const override;
    bool get_pu(ox2_option opt, int32_t& value) const override;
    bool set_pu(ox2_option opt, int32_t value) override;
    control_range get_pu_range(ox2_option opt) const override;
    std::vector<stream_profile> get_profiles() const override;
    void lock() const override;
    void unlock() const override;
    std::string get_device_location() const override;
    usb_spec get_usb_specification() const override;

private:
    // Const, so that getters such as get_pu can go through it. The return type is deduced, so the
    // definition must come before the first use in the source file that calls it.
    template <class Operation>
    auto recorded(call_type type, Operation&& operation) const;

    std::shared_ptr<uvc_device> source_;
    int32_t entity_id_;
    // The constness of a method covers this pointer but not the recorder behind it, which is how
    // the const getters can still add calls.
    std::shared_ptr<call_recorder> recorder_;
};

class record_usb_device : public usb_device {
public:
    record_usb_device(std::shared_ptr<usb_device> source, int32_t entity_id, std::shared_ptr<call_recorder> recorder);
    std::vector<uint8_t> send_receive(const std::vector<uint8_t>& data, int timeout_ms, bool require_response) override;

private:
    std::shared_ptr<usb_device> source_;
    int32_t entity_id_;
    std::shared_ptr<call_recorder> recorder_;
};

class record_hid_device : public hid_device {
public:
    record_hid_device(std::shared_ptr<hid_device> source, int32_t entity_id, std::shared_ptr<call_recorder> recorder);

    void open(const std::vector<hid_profile>& hid_profiles) override;
    void close() override;
    void stop_capture() override;
    void start_capture(std::function<void(const sensor_data&)> callback) override;
    std::vector<hid_sensor> get_sensors() override;
    std::vector<uint8_t> get_custom_report_data(const std::string& custom_sensor_name, const std::string& report_name,
                                                custom_sensor_report_field report_field) override;

private:
    // Not const, unlike its counterpart in record_uvc_device, since no override here is const.
    template <class Operation>
    auto recorded(call_type type, Operation&& operation);

    std::shared_ptr<hid_device> source_;
    int32_t entity_id_;
    std::shared_ptr<call_recorder> recorder_;
};

// Takes no entity id, because the replay looks device changes up under the fixed entity 0.
class record_device_watcher : public device_watcher {
public:
    record_device_watcher(std::shared_ptr<device_watcher> source, std::shared_ptr<call_recorder> recorder);
    // Stops first, so a failing live stop is recorded too; never throws.
    ~record_device_watcher() override;

    void start(device_changed_callback callback) override;
    void stop() override;

private:
    // Members outlive the destructor's body, so both pointers still hold their objects while it
    // stops the live watcher and records the outcome.
    std::shared_ptr<device_watcher> source_;
    std::shared_ptr<call_recorder> recorder_;
};

}  // namespace platform
}  // namespace liborvix
