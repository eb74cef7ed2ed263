// The fisheye camera's software auto-exposure controller. From an 8-bit image it decides whether
// exposure x gain should change and toward what target, then moves exposure and gain one bounded
// step toward it, splitting the product by mode (static, anti-flicker against mains lighting, or a
// hybrid of both) and rounding both to values the camera can take. Exposure is in milliseconds,
// gain a factor in which 2.0 is the sensor's base gain. It does no I/O: the runner feeds it images
// and the camera's current values and writes the results.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/roi.h"
#include "core/streaming.h"

namespace liborvix {

enum class auto_exposure_modes : int32_t {
    static_auto_exposure = 0,
    auto_exposure_anti_flicker = 1,
    auto_exposure_hybrid = 2,
};

// The settings of the software auto-exposure, shared by the motion module, its options and the
// runner.
class auto_exposure_state {
public:
    bool get_enable_auto_exposure() const { return is_auto_exposure_; }
    auto_exposure_modes get_auto_exposure_mode() const { return mode_; }
    unsigned get_auto_exposure_antiflicker_rate() const { return rate_; }
    float get_auto_exposure_step() const { return step_; }

    void set_enable_auto_exposure(bool value) { is_auto_exposure_ = value; }
    void set_auto_exposure_mode(auto_exposure_modes value) { mode_ = value; }
    void set_auto_exposure_antiflicker_rate(unsigned value) { rate_ = value; }
    void set_auto_exposure_step(float value) { step_ = value; }

private:
    bool is_auto_exposure_ = true;
    auto_exposure_modes mode_ = auto_exposure_modes::auto_exposure_hybrid;
    unsigned rate_ = 60;
    float step_ = 0.5f;
};

class auto_exposure_algorithm {
public:
    enum class rounding_mode_type { round = 0, ceil = 1, floor = 2 };

    // Grey levels at or below, and at or above, which a pixel counts as under- or over-exposed.
    static constexpr uint8_t under_exposure_limit = 5;
    static constexpr uint8_t over_exposure_limit = 250;

    struct histogram_metric {
        int under_exposure_count;
        int over_exposure_count;
        float main_mean;
    };

    explicit auto_exposure_algorithm(const auto_exposure_state& auto_exposure_state);

    void update_options(const auto_exposure_state& options);
    // Once set, a region stays in force; there is no way back to the whole frame.
    void update_roi(const region_of_interest& ae_roi);

    // Scores the image and moves the target; true when the camera values should change now.
    // Only the part of the region inside the frame is counted; a region wholly outside the frame,
    // a frame that is not a video frame, or one with fewer bytes than its size needs is not
    // analysed (false).
    bool analyze_image(const frame_interface* image);

    // On entry the camera's current values; each is replaced, and its flag set, only when the
    // controller wants a different value. The flags are never cleared here.
    void modify_exposure(float& exposure_value, bool& exposure_modified, float& gain_value, bool& gain_modified);

    void increase_exposure_target(float mult, float& target_exposure);
    void decrease_exposure_target(float mult, float& target_exposure);
    void increase_exposure_gain(const float& target_exposure, const float& target_exposure0, float& exposure,
                                float& gain);
    void decrease_exposure_gain(const float& target_exposure, const float& target_exposure0, float& exposure,
                                float& gain);
    void static_increase_exposure_gain(const float& target_exposure, const float& target_exposure0,
                                       float& exposure, float& gain);
    void static_decrease_exposure_gain(const float& target_exposure, const float& target_exposure0,
                                       float& exposure, float& gain);
    void anti_flicker_increase_exposure_gain(const float& target_exposure, const float& target_exposure0,
                                             float& exposure, float& gain);
    void anti_flicker_decrease_exposure_gain(const float& target_exposure, const float& target_exposure0,
                                             float& exposure, float& gain);
    void hybrid_increase_exposure_gain(const float& target_exposure, const float& target_exposure0,
                                       float& exposure, float& gain);
    void hybrid_decrease_exposure_gain(const float& target_exposure, const float& target_exposure0,
                                       float& exposure, float& gain);

    float exposure_to_value(float exp_ms, rounding_mode_type rounding_mode) const;
    float gain_to_value(float gain, rounding_mode_type rounding_mode) const;

    // Scores a 256-bin histogram of `total_weight` pixels. `analyze_image` counts without a
    // histogram; this is the plain form its tests check it against.
    histogram_metric histogram_score(const uint32_t (&histogram)[256], uint64_t total_weight) const;

    // The controller's own estimates and target, for inspection.
    float get_exposure() const { return exposure; }
    float get_gain() const { return gain; }
    float get_target_exposure() const { return target_exposure; }
    bool is_anti_flicker_mode() const { return anti_flicker_mode; }

private:
    void anti_flicker_step(const float& target_exposure, float& exposure, float& gain);
    void static_step(const float& target_exposure0, float& exposure, float& gain);

    const float minimal_exposure = 0.2f;
    const float maximal_exposure = 20.f;
    const float base_gain = 2.0f;
    const float gain_limit = 15.0f;
    float exposure = 10.0f;
    float gain = 2.0f;
    float target_exposure = 0.0f;
    const float hysteresis = 0.075f;
    const float eps = 0.01f;
    std::atomic<float> exposure_step;
    auto_exposure_state state;
    float flicker_cycle;
    bool anti_flicker_mode = true;
    region_of_interest roi{0, 0, 0, 0};
    bool is_roi_initialized = false;
    std::recursive_mutex state_mutex;
};

}  // namespace liborvix
