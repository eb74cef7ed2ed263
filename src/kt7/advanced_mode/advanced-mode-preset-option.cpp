/*
 * Holds one preset value and hands it to the advanced-mode object along two paths: set() does so
 * while the sensor streams, with the committed profiles, and the open hook does so with the
 * profiles being opened. Both paths read product id and firmware from the depth sensor at that
 * moment and share the stored value under one mutex. CUSTOM means there is nothing to apply, so
 * neither path sends a preset for it.
 */
#include "kt7/advanced_mode/advanced-mode-preset-option.h"

#include <sstream>
#include <string>

#include "enum-names.h"
#include "exceptions.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "uvc-sensor.h"

namespace liborvix {

advanced_mode_preset_option::advanced_mode_preset_option(kt7_advanced_mode_base& advanced, uvc_sensor& depth_sensor,
                                                         const option_range& range)
    : option_base(range), depth_sensor_(depth_sensor), advanced_(advanced) {
    // The hook captures a bare `this`, so the option must stay alive and at the same address for
    // as long as the sensor may call it.
    depth_sensor_.open_hook = [this](std::vector<platform::stream_profile> profiles) { on_open(profiles); };
}

void advanced_mode_preset_option::set(float value) {
    // Held across apply_preset() too. The mutex is not recursive, so nothing called from here may
    // come back to set(), query() or on_open() on the same thread.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!is_valid(value)) {
        std::ostringstream text;
        text << "set(advanced_mode_preset_option) failed! Given value " << value << " is out of range.";
        throw invalid_value_exception(text.str());
    }
    if (!advanced_.is_enabled())
        throw wrong_api_call_sequence_exception("set(advanced_mode_preset_option) failed! Device is not in Advanced-Mode.");
    const auto preset = static_cast<ox2_ox700_visual_preset>(static_cast<int>(value));
    // load_json() ends here: with CUSTOM stored, the next open leaves the loaded values alone.
    if (preset == OX2_OX700_VISUAL_PRESET_CUSTOM) {
        current_ = preset;
        return;
    }
    if (!depth_sensor_.is_streaming()) {
        // Stored, it would make every later open fail: what the camera cannot take is refused now.
        kt7_advanced_mode_base::check_preset_supported(preset, product_id(), firmware());
        current_ = preset;  // applied at the next open
        return;
    }
    // Stored only after the call returns: if applying throws, query() still reports the previous
    // preset.
    advanced_.apply_preset(depth_sensor_.get_committed_profiles(), preset, product_id(), firmware());
    current_ = preset;
    record();
}

float advanced_mode_preset_option::query() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<float>(current_);
}

// A value is named by its whole part; one that truncates outside 0..6 (NaN and values beyond an
// int included, whose conversion would be undefined) names no preset.
const char* advanced_mode_preset_option::get_value_description(float value) const {
    if (!(value > -1.f && value < 7.f)) return get_string(static_cast<ox2_ox700_visual_preset>(-1));
    return get_string(static_cast<ox2_ox700_visual_preset>(static_cast<int>(value)));
}

void advanced_mode_preset_option::on_open(const std::vector<platform::stream_profile>& profiles) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_ != OX2_OX700_VISUAL_PRESET_CUSTOM) advanced_.apply_preset(profiles, current_, product_id(), firmware());
}

uint16_t advanced_mode_preset_option::product_id() const {
    unsigned value = 0;
    // The text is read as hexadecimal without needing a prefix: "0a10" gives 2576. A text that
    // does not start with a hex digit gives 0.
    std::istringstream(depth_sensor_.get_info(OX2_CAMERA_INFO_PRODUCT_ID)) >> std::hex >> value;
    return static_cast<uint16_t>(value);
}

firmware_version advanced_mode_preset_option::firmware() const {
    return firmware_version(depth_sensor_.get_info(OX2_CAMERA_INFO_FIRMWARE_VERSION));
}

}  // namespace liborvix
