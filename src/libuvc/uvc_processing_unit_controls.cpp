// Typed controls of the processing and selector unit.
#include "libuvc/uvc_typed_control_access.h"
#include "libuvc/uvc_typed_controls.h"

namespace liborvix::libuvc {

// req_code goes to get_typed_control unchanged, so the caller picks which value of the control is
// read, for example the current one, the minimum or the maximum. The pointer's type has to match
// the control's width on the wire, here 16 bits unsigned. The int returned is get_typed_control's
// own result.
int uvc_get_backlight_compensation(uvc_device_handle* devh, uint16_t* backlight_compensation, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x01, req_code, backlight_compensation);
}

// Unlike the getter there is no request code to choose. The value is not range-checked here, so a
// caller that needs the limits reads them through the getter first.
int uvc_set_backlight_compensation(uvc_device_handle* devh, uint16_t backlight_compensation) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x01, backlight_compensation);
}

// Brightness is a signed control: the bytes F6 FF on the wire mean -10, which a uint16_t would
// show as 65526. The pointer type must therefore stay int16_t.
int uvc_get_brightness(uvc_device_handle* devh, int16_t* brightness, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x02, req_code, brightness);
}

int uvc_set_brightness(uvc_device_handle* devh, int16_t brightness) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x02, brightness);
}

int uvc_get_contrast(uvc_device_handle* devh, uint16_t* contrast, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x03, req_code, contrast);
}

int uvc_set_contrast(uvc_device_handle* devh, uint16_t contrast) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x03, contrast);
}

int uvc_get_gain(uvc_device_handle* devh, uint16_t* gain, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x04, req_code, gain);
}

int uvc_set_gain(uvc_device_handle* devh, uint16_t gain) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x04, gain);
}

// UVC codes this setting as a small one-byte enumeration, not as a number of hertz, so a value
// read here has to be mapped before it is shown as 50 or 60 Hz.
int uvc_get_power_line_frequency(uvc_device_handle* devh, uint8_t* power_line_frequency, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x05, req_code, power_line_frequency);
}

// Takes the same one-byte code the getter yields; passing 50 or 60 does not select that many
// hertz.
int uvc_set_power_line_frequency(uvc_device_handle* devh, uint8_t power_line_frequency) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x05, power_line_frequency);
}

// Signed, because hue turns either way from zero. UVC counts it in hundredths of a degree, so
// -4500 stands for -45 degrees.
int uvc_get_hue(uvc_device_handle* devh, int16_t* hue, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x06, req_code, hue);
}

int uvc_set_hue(uvc_device_handle* devh, int16_t hue) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x06, hue);
}

int uvc_get_saturation(uvc_device_handle* devh, uint16_t* saturation, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x07, req_code, saturation);
}

int uvc_set_saturation(uvc_device_handle* devh, uint16_t saturation) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x07, saturation);
}

int uvc_get_sharpness(uvc_device_handle* devh, uint16_t* sharpness, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x08, req_code, sharpness);
}

int uvc_set_sharpness(uvc_device_handle* devh, uint16_t sharpness) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x08, sharpness);
}

// UVC carries gamma multiplied by 100, so a result of 220 means a gamma of 2.2.
int uvc_get_gamma(uvc_device_handle* devh, uint16_t* gamma, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x09, req_code, gamma);
}

// The factor of 100 is left to the caller: for a gamma of 1.8 pass 180.
int uvc_set_gamma(uvc_device_handle* devh, uint16_t gamma) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x09, gamma);
}

// The value is a colour temperature in kelvin, unscaled, so 6500 means 6500 K.
int uvc_get_white_balance_temperature(uvc_device_handle* devh, uint16_t* temperature, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x0A, req_code, temperature);
}

// UVC has a device refuse this write while automatic white balance temperature is on. Switch that
// off through selector 0x0B first, then write the temperature.
int uvc_set_white_balance_temperature(uvc_device_handle* devh, uint16_t temperature) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x0A, temperature);
}

int uvc_get_white_balance_temperature_auto(uvc_device_handle* devh, uint8_t* temperature_auto, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x0B, req_code, temperature_auto);
}

// Governs who owns the value behind selector 0x0A: with 1 the device adjusts the temperature
// itself, with 0 the host's setting holds.
int uvc_set_white_balance_temperature_auto(uvc_device_handle* devh, uint8_t temperature_auto) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x0B, temperature_auto);
}

// Two values travel in one control, and the argument order gives their order in the block: blue
// first, then red. Both are uint16_t pointers, so the compiler will not notice a swap.
int uvc_get_white_balance_component(uvc_device_handle* devh, uint16_t* blue, uint16_t* red, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x0C, req_code, blue, red);
}

// Blue and red are written together. To change just one of them, read both with the getter and
// pass the other back as it was.
int uvc_set_white_balance_component(uvc_device_handle* devh, uint16_t blue, uint16_t red) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x0C, blue, red);
}

int uvc_get_white_balance_component_auto(uvc_device_handle* devh, uint8_t* white_balance_component_auto, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x0D, req_code, white_balance_component_auto);
}

// Switches the automatic mode of the blue and red components behind 0x0C. It is a control of its
// own, apart from the temperature's automatic mode at 0x0B.
int uvc_set_white_balance_component_auto(uvc_device_handle* devh, uint8_t white_balance_component_auto) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x0D, white_balance_component_auto);
}

int uvc_get_digital_multiplier(uvc_device_handle* devh, uint16_t* multiplier_step, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x0E, req_code, multiplier_step);
}

int uvc_set_digital_multiplier(uvc_device_handle* devh, uint16_t multiplier_step) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x0E, multiplier_step);
}

// Has the same value type and parameter name as the getter for 0x0E; the selector alone makes this
// the upper limit and not the multiplier in use.
int uvc_get_digital_multiplier_limit(uvc_device_handle* devh, uint16_t* multiplier_step, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x0F, req_code, multiplier_step);
}

int uvc_set_digital_multiplier_limit(uvc_device_handle* devh, uint16_t multiplier_step) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x0F, multiplier_step);
}

// Selectors are hexadecimal, so 0x10 directly follows 0x0F. The automatic switch does not sit
// beside the hue value, which is at 0x06.
int uvc_get_hue_auto(uvc_device_handle* devh, uint8_t* hue_auto, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x10, req_code, hue_auto);
}

int uvc_set_hue_auto(uvc_device_handle* devh, uint8_t hue_auto) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x10, hue_auto);
}

int uvc_get_analog_video_standard(uvc_device_handle* devh, uint8_t* video_standard, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x11, req_code, video_standard);
}

int uvc_set_analog_video_standard(uvc_device_handle* devh, uint8_t video_standard) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x11, video_standard);
}

int uvc_get_analog_video_lock_status(uvc_device_handle* devh, uint8_t* status, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x12, req_code, status);
}

int uvc_set_analog_video_lock_status(uvc_device_handle* devh, uint8_t status) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x12, status);
}

// The automatic switch for the contrast value at 0x03. UVC 1.5 added this selector, so a device
// built to 1.0 or 1.1 need not offer it.
int uvc_get_contrast_auto(uvc_device_handle* devh, uint8_t* contrast_auto, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::processing_unit, 0x13, req_code, contrast_auto);
}

int uvc_set_contrast_auto(uvc_device_handle* devh, uint8_t contrast_auto) {
    return set_typed_control(devh, uvc_control_unit::processing_unit, 0x13, contrast_auto);
}

// Addressed to the selector unit, whose selectors are numbered separately: 0x01 means input
// selection here and backlight compensation on the processing unit. Changing the unit argument
// would silently reach another control.
int uvc_get_input_select(uvc_device_handle* devh, uint8_t* selector, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::selector_unit, 0x01, req_code, selector);
}

// UVC numbers the input pins from 1, so the first input is 1 and not 0.
int uvc_set_input_select(uvc_device_handle* devh, uint8_t selector) {
    return set_typed_control(devh, uvc_control_unit::selector_unit, 0x01, selector);
}

}  // namespace liborvix::libuvc
