// The whole advanced-mode state of a stereo camera: the twelve parameter groups, then the sensor
// controls that travel with them, each holding a value only while `was_set` is true.
#pragma once
#include <cstdint>

#include "core/advanced_mode.h"

namespace liborvix {

// One control value and the flag that says whether it means anything. Zero is a legal setting for
// many controls, so the value alone cannot show that a control was read: test was_set first. The
// aliases below that share a T are one and the same type. exposure_control and gain_control are
// both preset_control<float>, so the compiler will not catch one passed for the other, and
// functions cannot be overloaded on them.
template <class T>
struct preset_control {
    // The braces zero the value, so a control that was never filled reads as 0 instead of an
    // indeterminate number.
    T value{};
    bool was_set = false;
};
using laser_state_control = preset_control<int32_t>;
using laser_power_control = preset_control<float>;
using exposure_control = preset_control<float>;
using auto_exposure_control = preset_control<int32_t>;
using gain_control = preset_control<float>;
using auto_white_balance_control = preset_control<int32_t>;
using backlight_compensation_control = preset_control<int32_t>;
using brightness_control = preset_control<float>;
using contrast_control = preset_control<float>;
using gamma_control = preset_control<float>;
using hue_control = preset_control<float>;
using saturation_control = preset_control<float>;
using sharpness_control = preset_control<float>;
using white_balance_control = preset_control<float>;
using power_line_frequency_control = preset_control<int32_t>;

// The controls of the depth sensor and of the colour sensor: member, record and option.
#define OX2_PRESET_DEPTH_CONTROLS(X)                                                  \
    X(laser_state, laser_state_control, OX2_OPTION_EMITTER_ENABLED)                   \
    X(laser_power, laser_power_control, OX2_OPTION_LASER_POWER)                       \
    X(depth_exposure, exposure_control, OX2_OPTION_EXPOSURE)                          \
    X(depth_auto_exposure, auto_exposure_control, OX2_OPTION_ENABLE_AUTO_EXPOSURE)    \
    X(depth_gain, gain_control, OX2_OPTION_GAIN)                                      \
    X(depth_auto_white_balance, auto_white_balance_control, OX2_OPTION_ENABLE_AUTO_WHITE_BALANCE)
// Exposure, gain and the two automatic switches use the same option here as in the depth list, so
// an option alone does not identify a member; the list it comes from decides which sensor is
// meant. The colour_ or depth_ style prefix keeps the member names apart inside one struct. Each
// row but the last must end in a backslash.
#define OX2_PRESET_COLOR_CONTROLS(X)                                                          \
    X(color_exposure, exposure_control, OX2_OPTION_EXPOSURE)                                  \
    X(color_auto_exposure, auto_exposure_control, OX2_OPTION_ENABLE_AUTO_EXPOSURE)            \
    X(color_backlight_compensation, backlight_compensation_control, OX2_OPTION_BACKLIGHT_COMPENSATION) \
    X(color_brightness, brightness_control, OX2_OPTION_BRIGHTNESS)                            \
    X(color_contrast, contrast_control, OX2_OPTION_CONTRAST)                                  \
    X(color_gain, gain_control, OX2_OPTION_GAIN)                                              \
    X(color_gamma, gamma_control, OX2_OPTION_GAMMA)                                           \
    X(color_hue, hue_control, OX2_OPTION_HUE)                                                 \
    X(color_saturation, saturation_control, OX2_OPTION_SATURATION)                            \
    X(color_sharpness, sharpness_control, OX2_OPTION_SHARPNESS)                               \
    X(color_white_balance, white_balance_control, OX2_OPTION_WHITE_BALANCE)                   \
    X(color_auto_white_balance, auto_white_balance_control, OX2_OPTION_ENABLE_AUTO_WHITE_BALANCE) \
    X(color_power_line_frequency, power_line_frequency_control, OX2_OPTION_POWER_LINE_FREQUENCY)

// The fields are generated from the group list and the two control lists, so a row added to a list
// becomes a field here without further edits. Field order follows row order, which matters to code
// that initialises a preset by position.
struct preset {
// The braces value-initialise the group record, so plain numeric fields without initialisers of
// their own start at zero. The control members further down need no braces, because preset_control
// initialises itself.
#define OX2_PRESET_GROUP_MEMBER(name, record, id) record name{};
    OX2_ADVANCED_MODE_GROUPS(OX2_PRESET_GROUP_MEMBER)
#undef OX2_PRESET_GROUP_MEMBER
#define OX2_PRESET_CONTROL_MEMBER(name, record, option) record name;
    OX2_PRESET_DEPTH_CONTROLS(OX2_PRESET_CONTROL_MEMBER)
    OX2_PRESET_COLOR_CONTROLS(OX2_PRESET_CONTROL_MEMBER)
#undef OX2_PRESET_CONTROL_MEMBER
};

}  // namespace liborvix
