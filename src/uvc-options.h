// Options that reach the camera through a UVC sensor, with their companions: processing-unit and
// extension-unit controls, a manual control that first switches its automatic partner off, the
// error-polling switch, firmware commands carried over an extension-unit control, and the holder
// of a sensor's region-of-interest method. Every device access runs in a powered call.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "core/roi.h"
#include "option.h"
#include "uvc-sensor.h"

namespace liborvix {

class polling_error_handler;

// A standard UVC processing-unit or camera-terminal control, chosen by its option id.
class uvc_pu_option : public option {
public:
    uvc_pu_option(uvc_sensor& ep, ox2_option id, std::map<float, std::string> description_per_value = {});

    void set(float value) override;
    float query() const override;
    option_range get_range() const override;
    bool is_enabled() const override { return true; }
    bool is_read_only() const override { return false; }
    const char* get_description() const override;
    const char* get_value_description(float value) const override;
    void enable_recording(std::function<void(const option&)> record_action) override {
        record_ = std::move(record_action);
    }

private:
    uvc_sensor& ep_;
    ox2_option id_;
    std::map<float, std::string> description_per_value_;
    std::function<void(const option&)> record_ = [](const option&) {};
};

// One control of a vendor extension unit holding a value of 1, 2 or 4 bytes.
template <class T>
class uvc_xu_option : public option {
public:
    uvc_xu_option(uvc_sensor& ep, platform::extension_unit xu, uint8_t id, std::string description)
        : ep_(ep), xu_(std::move(xu)), id_(id), desciption_(std::move(description)) {}

    void set(float value) override;
    float query() const override;
    option_range get_range() const override;
    bool is_enabled() const override { return true; }
    bool is_read_only() const override { return false; }
    const char* get_description() const override { return desciption_.c_str(); }
    const char* get_value_description(float) const override { return nullptr; }
    void enable_recording(std::function<void(const option&)> record_action) override {
        record_ = std::move(record_action);
    }

private:
    uvc_sensor& ep_;
    platform::extension_unit xu_;
    uint8_t id_;
    std::string desciption_;
    std::function<void(const option&)> record_ = [](const option&) {};
};

extern template class uvc_xu_option<uint8_t>;
extern template class uvc_xu_option<uint16_t>;
extern template class uvc_xu_option<uint32_t>;

// A manual control whose setting first moves its automatic counterpart to manual mode.
class auto_disabling_control : public option {
public:
    auto_disabling_control(std::shared_ptr<option> controlled, std::shared_ptr<option> automatic,
                           std::vector<float> automatic_values = {1.f}, float manual_value = 0.f);

    void set(float value) override;
    float query() const override { return controlled_->query(); }
    option_range get_range() const override { return controlled_->get_range(); }
    bool is_enabled() const override { return controlled_->is_enabled(); }
    bool is_read_only() const override { return controlled_->is_read_only(); }
    const char* get_description() const override { return controlled_->get_description(); }
    const char* get_value_description(float value) const override { return controlled_->get_value_description(value); }
    void enable_recording(std::function<void(const option&)> record_action) override {
        recording_function_ = std::move(record_action);
    }

private:
    std::shared_ptr<option> controlled_;
    std::weak_ptr<option> automatic_;
    std::vector<float> automatic_values_;
    float manual_value_;
    std::function<void(const option&)> recording_function_ = [](const option&) {};
};

// Registers a processing-unit control pair: the automatic switch, and under `manual` a control
// that moves the switch to manual before it sets its value.
void register_auto_disabling_pu(uvc_sensor& sensor, ox2_option manual, ox2_option automatic);

// Switches the device's error polling on (any value above 0) and off (0).
class polling_errors_disable : public option {
public:
    explicit polling_errors_disable(polling_error_handler* handler) : handler_(handler) {}

    void set(float value) override;
    float query() const override { return value_; }
    option_range get_range() const override { return {0, 1, 1, 0}; }
    bool is_enabled() const override { return true; }
    const char* get_description() const override { return "Enable / disable polling of camera internal errors"; }
    const char* get_value_description(float value) const override;
    void enable_recording(std::function<void(const option&)> record_action) override {
        recording_function_ = std::move(record_action);
    }

private:
    polling_error_handler* handler_;
    float value_ = 1;
    std::function<void(const option&)> recording_function_ = [](const option&) {};
};

// Firmware command packets carried through one extension-unit control, for cameras whose command
// channel has no USB endpoint of its own.
class command_transfer_over_xu : public platform::command_transfer {
public:
    command_transfer_over_xu(uvc_sensor& uvc, platform::extension_unit xu, uint8_t ctrl)
        : uvc_(uvc), xu_(std::move(xu)), ctrl_(ctrl) {}

    std::vector<uint8_t> send_receive(const std::vector<uint8_t>& data, int timeout_ms = 5000,
                                      bool require_response = true) override;

    static constexpr size_t max_packet = 1024;

private:
    uvc_sensor& uvc_;
    platform::extension_unit xu_;
    uint8_t ctrl_;
};

class roi_sensor_base : public roi_sensor_interface {
public:
    region_of_interest_method& get_roi_method() const override;
    void set_roi_method(std::shared_ptr<region_of_interest_method> roi_method) override {
        roi_method_ = std::move(roi_method);
    }

private:
    std::shared_ptr<region_of_interest_method> roi_method_;
};

}  // namespace liborvix
