// The options that put the fisheye camera's software auto-exposure under the application's
// control: on/off (which also feeds the sensor's frames to the runner), mode, convergence step
// and mains rate. All share one settings record and one runner.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "kt7/auto-exposure-mechanism.h"
#include "option.h"

namespace liborvix {

class uvc_sensor;

class enable_auto_exposure_option : public option_base {
public:
    // Installs the frame hook of `fisheye_ep`, replacing any earlier one.
    enable_auto_exposure_option(uvc_sensor* fisheye_ep, std::shared_ptr<auto_exposure_mechanism> auto_exposure,
                                std::shared_ptr<auto_exposure_state> auto_exposure_state,
                                const option_range& opt_range);

    void set(float value) override;
    float query() const override;
    bool is_enabled() const override { return true; }
    const char* get_description() const override { return "Enable/disable auto-exposure"; }

private:
    std::shared_ptr<auto_exposure_state> auto_exposure_state_;
    // Shared with the frame hook, which thus never reaches the option itself.
    std::shared_ptr<std::atomic<bool>> to_add_frames_;
    std::shared_ptr<auto_exposure_mechanism> auto_exposure_;
};

class auto_exposure_mode_option : public option_base {
public:
    auto_exposure_mode_option(std::shared_ptr<auto_exposure_mechanism> auto_exposure,
                              std::shared_ptr<auto_exposure_state> auto_exposure_state,
                              const option_range& opt_range, const std::map<float, std::string>& description_per_value);

    void set(float value) override;
    float query() const override;
    bool is_enabled() const override { return true; }
    const char* get_description() const override { return "Auto-Exposure Mode"; }
    const char* get_value_description(float val) const override;

private:
    const std::map<float, std::string> description_per_value_;
    std::shared_ptr<auto_exposure_state> auto_exposure_state_;
    std::shared_ptr<auto_exposure_mechanism> auto_exposure_;
};

class auto_exposure_step_option : public option_base {
public:
    auto_exposure_step_option(std::shared_ptr<auto_exposure_mechanism> auto_exposure,
                              std::shared_ptr<auto_exposure_state> auto_exposure_state,
                              const option_range& opt_range);

    // Any value within the range: the step is not held to the range's grid.
    void set(float value) override;
    float query() const override;
    bool is_enabled() const override { return true; }
    const char* get_description() const override { return "Auto-Exposure converge step"; }

private:
    std::shared_ptr<auto_exposure_state> auto_exposure_state_;
    std::shared_ptr<auto_exposure_mechanism> auto_exposure_;
};

class auto_exposure_antiflicker_rate_option : public option_base {
public:
    auto_exposure_antiflicker_rate_option(std::shared_ptr<auto_exposure_mechanism> auto_exposure,
                                          std::shared_ptr<auto_exposure_state> auto_exposure_state,
                                          const option_range& opt_range,
                                          const std::map<float, std::string>& description_per_value);

    void set(float value) override;
    float query() const override;
    bool is_enabled() const override { return true; }
    const char* get_description() const override { return "Auto-Exposure anti-flicker"; }
    const char* get_value_description(float val) const override;

private:
    const std::map<float, std::string> description_per_value_;
    std::shared_ptr<auto_exposure_state> auto_exposure_state_;
    std::shared_ptr<auto_exposure_mechanism> auto_exposure_;
};

// Builds the settings record (on, hybrid, 60 Hz, step 0.5) and the runner over the camera's gain
// and exposure controls, and registers on the fisheye sensor ENABLE_AUTO_EXPOSURE,
// AUTO_EXPOSURE_MODE, AUTO_EXPOSURE_CONVERGE_STEP, POWER_LINE_FREQUENCY, and GAIN and EXPOSURE
// as manual controls that switch the auto-exposure off first. Returns the runner.
std::shared_ptr<auto_exposure_mechanism> register_software_auto_exposure(uvc_sensor& fisheye_ep,
                                                                         std::shared_ptr<option> gain_control,
                                                                         std::shared_ptr<option> exposure_control);

}  // namespace liborvix
