// The coded-light camera's visual presets: five depth controls written in a fixed order.
#include "bqcam/mq210-camera.h"
#include "enum-names.h"
#include "exceptions.h"
#include "to-string.h"

namespace liborvix {

namespace {

// The controls a preset writes, in writing order, and the column of each in the table.
constexpr ox2_option preset_controls[] = {OX2_OPTION_LASER_POWER, OX2_OPTION_ACCURACY, OX2_OPTION_FILTER_OPTION,
                                          OX2_OPTION_CONFIDENCE_THRESHOLD, OX2_OPTION_MOTION_RANGE};

// Per preset: laser power, accuracy, filter, confidence threshold, motion range; -1 = untouched.
// Row 8 (the default) takes each control's own default instead.
constexpr float arr_values[OX2_MQ210_VISUAL_PRESET_COUNT][5] = {
        {1, 1, 5, 1, -1},    // short range
        {1, 1, 7, 0, -1},    // long range
        {16, 1, 6, 2, 22},   // background segmentation
        {1, 1, 6, 3, -1},    // gesture recognition
        {1, 1, 3, 1, 9},     // object scanning
        {16, 1, 5, 1, 22},   // face analytics
        {1, -1, -1, -1, -1}, // face login
        {1, 1, 6, 1, -1},    // cursor
        {-1, -1, -1, -1, -1},  // default
        {1, 1, 5, 1, -1},    // mid range
        {1, -1, -1, -1, -1}, // infrared only
};

}  // namespace

void mq210_camera::ox2_apply_bqcam_preset(int preset) {
    auto& depth = get_sensor(depth_device_idx_);
    for (size_t column = 0; column < 5; ++column) {
        auto& control = depth.get_option(preset_controls[column]);
        if (preset == OX2_MQ210_VISUAL_PRESET_DEFAULT) {
            control.set(control.get_range().def);
            continue;
        }
        const float value = arr_values[preset][column];
        if (value != -1) control.set(value);
    }
}

void mq210_camera::preset_option::set(float value) {
    if (!is_valid(value))
        throw invalid_value_exception(to_string() << "set(preset_option) failed! Given value " << value
                                                  << " is out of range.");
    owner_.ox2_apply_bqcam_preset(static_cast<int>(value));
    value_ = value;
    record();
}

const char* mq210_camera::preset_option::get_value_description(float value) const {
    // Tested before the truncation, which NaN and values beyond an int would make undefined.
    if (!(value > -1.f && value < static_cast<float>(OX2_MQ210_VISUAL_PRESET_COUNT)))
        return get_string(OX2_MQ210_VISUAL_PRESET_COUNT);  // "UNKNOWN", as for any value it has no name for
    return get_string(static_cast<ox2_mq210_visual_preset>(static_cast<int>(value)));
}

}  // namespace liborvix
