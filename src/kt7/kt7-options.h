// The stereo family's own options: the projector emitter switch, the ASIC and projector
// temperatures, the motion module's temperature, the switch of the per-frame motion correction
// and the firmware-backed depth unit.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hid-sensor.h"
#include "hw-monitor.h"
#include "kt7/kt7-imu-intrinsics.h"
#include "lazy.h"
#include "option.h"
#include "uvc-options.h"

namespace liborvix {

class emitter_option : public uvc_xu_option<uint8_t> {
public:
    explicit emitter_option(uvc_sensor& ep);
    // "Off", "On" or "Auto" for 0, 1, 2 (the value truncated); anything else fails.
    const char* get_value_description(float value) const override;
};

// Readable only while the depth sensor streams; one instance for 23 and one for 25.
class asic_and_projector_temperature_options : public readonly_option {
public:
    asic_and_projector_temperature_options(uvc_sensor& ep, ox2_option opt) : ep_(ep), option_(opt) {}

    float query() const override;
    option_range get_range() const override { return {-40, 125, 0, 0}; }
    bool is_enabled() const override { return ep_.is_streaming(); }
    const char* get_description() const override;
    const char* get_value_description(float) const override { return nullptr; }
    void enable_recording(std::function<void(const option&)>) override {}

private:
    uvc_sensor& ep_;
    ox2_option option_;
};

// Readable only while the motion sensor streams; each call asks the device.
class motion_module_temperature_option : public readonly_option {
public:
    explicit motion_module_temperature_option(hid_sensor& ep) : ep_(ep) {}

    float query() const override;
    option_range get_range() const override;
    bool is_enabled() const override { return ep_.is_streaming(); }
    const char* get_description() const override { return "Current Motion-Module Temperature (degree celsius)"; }
    const char* get_value_description(float) const override { return nullptr; }
    void enable_recording(std::function<void(const option&)>) override {}

private:
    // The report field as text, up to its first zero byte; fails with `failure` when empty.
    float read_field(platform::custom_sensor_report_field field, const char* failure) const;

    const std::string custom_sensor_name_ = "custom";
    const std::string report_name_ = "data-field-custom-value_2";
    hid_sensor& ep_;
};

// Corrects accelerometer and gyroscope samples in place (sample x scale - offset, per axis) while
// active; installs its hook in the motion sensor's one before-frame slot.
// The module's calibration is read when the correction is first needed (streaming starts with it
// on, or it is switched on), not when the device is built: a read that fails is logged, leaves the
// samples as they come, and is tried again the next time.
class enable_motion_correction : public option_base {
public:
    struct corrections {
        kt::imu_intrinsics accel;
        kt::imu_intrinsics gyro;
    };
    // Throws when the calibration cannot be read.
    using calibration_reader = std::function<corrections()>;

    enable_motion_correction(sensor_base* mm_ep, calibration_reader read_calibration, const option_range& opt_range);

    void set(float value) override;
    float query() const override;
    bool is_enabled() const override { return true; }
    const char* get_description() const override { return "Enable/Disable Automatic Motion Data Correction"; }
    const char* get_value_description(float) const override { return nullptr; }

private:
    void read_calibration_unless_read();
    void correct(ox2_stream stream, frame_interface* frame) const;

    std::atomic<bool> is_active_{true};
    calibration_reader read_calibration_;
    std::mutex calibration_mutex_;  // one read at a time
    // Set once, after `corrections_` was written: the frame hook reads them without a lock.
    std::atomic<bool> calibrated_{false};
    corrections corrections_{};
};

namespace kt {
enum advanced_query_mode : int32_t { GET_VAL = 0, GET_MIN = 1, GET_MAX = 2 };
}

// The depth unit of the advanced-mode depth table (group 9), in metres.
class depth_scale_option : public option {
public:
    explicit depth_scale_option(std::shared_ptr<hw_monitor> hwm);

    // The 20-byte depth-table record of the firmware; the unit (micrometres) is its first field.
    std::vector<uint8_t> get_depth_table(kt::advanced_query_mode mode) const;

    void set(float value) override;
    float query() const override;
    option_range get_range() const override { return *range_; }
    bool is_enabled() const override { return true; }
    bool is_read_only() const override { return false; }
    const char* get_description() const override { return "Number of meters represented by a single depth unit"; }
    const char* get_value_description(float) const override { return nullptr; }
    void enable_recording(std::function<void(const option&)> record_action) override {
        record_action_ = std::move(record_action);
    }

    static constexpr size_t depth_table_size = 20;
    static constexpr int32_t depth_table_group = 9;

private:
    std::function<void(const option&)> record_action_ = [](const option&) {};
    lazy<option_range> range_;
    std::shared_ptr<hw_monitor> hwm_;
};

}  // namespace liborvix
