// The depth sensor's VISUAL_PRESET option: applies a visual preset at once while the sensor
// streams, else remembers it for every later open; either way a preset the product or firmware
// cannot take is refused when it is set.
#pragma once
#include <mutex>
#include <vector>

#include "firmware-version.h"
#include "liborvix2/h/ox2_advanced_mode.h"
#include "option.h"
#include "platform-stream-profile.h"

namespace liborvix {

class kt7_advanced_mode_base;
class uvc_sensor;

class advanced_mode_preset_option : public option_base {
public:
    // Installs the open hook on `depth_sensor`, replacing any earlier one.
    advanced_mode_preset_option(kt7_advanced_mode_base& advanced, uvc_sensor& depth_sensor, const option_range& range);

    void set(float value) override;
    float query() const override;
    bool is_enabled() const override { return true; }
    const char* get_description() const override { return "Advanced-Mode Preset"; }
    const char* get_value_description(float value) const override;

private:
    void on_open(const std::vector<platform::stream_profile>& profiles);
    uint16_t product_id() const;
    firmware_version firmware() const;

    mutable std::mutex mutex_;
    uvc_sensor& depth_sensor_;
    kt7_advanced_mode_base& advanced_;
    ox2_ox700_visual_preset current_ = OX2_OX700_VISUAL_PRESET_CUSTOM;
};

}  // namespace liborvix
