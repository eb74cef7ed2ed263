// Typed getters and setters of the standard camera-terminal, processing-unit and selector-unit
// controls. A getter reads with the given request code (current, minimum, maximum, resolution or
// default) and stores each field only when the whole control came back; a setter packs the
// values little-endian and sends SET_CUR. Both return 0 on success; a short transfer is -1
// ("I/O error"), a handle without that unit -12 ("Not supported"), other failures libusb's code.
// Field meanings and signs are those of the UVC standard; bytes pass through unconverted.
#pragma once
#include <cstdint>

#include "libuvc/uvc_handles.h"

namespace liborvix::libuvc {

// Camera terminal
int uvc_get_scanning_mode(uvc_device_handle* devh, uint8_t* mode, uvc_req_code req_code);
int uvc_set_scanning_mode(uvc_device_handle* devh, uint8_t mode);
// The mode is a one-hot bit value, not an index: 1 is manual, 2 auto, 4 shutter priority and 8
// aperture priority. Read with UVC_GET_RES, it gives the set of supported modes as a bitmap.
int uvc_get_ae_mode(uvc_device_handle* devh, uint8_t* mode, uvc_req_code req_code);
int uvc_set_ae_mode(uvc_device_handle* devh, uint8_t mode);
// 0 asks for a constant frame rate; 1 lets the device lower the rate to expose for longer.
int uvc_get_ae_priority(uvc_device_handle* devh, uint8_t* priority, uvc_req_code req_code);
int uvc_set_ae_priority(uvc_device_handle* devh, uint8_t priority);
// The time counts units of 100 microseconds, so 100 means 10 ms.
int uvc_get_exposure_abs(uvc_device_handle* devh, uint32_t* time, uvc_req_code req_code);
// Set a manual or shutter-priority mode with uvc_set_ae_mode first; in the other modes the
// standard has the device reject this request.
int uvc_set_exposure_abs(uvc_device_handle* devh, uint32_t time);
int uvc_get_exposure_rel(uvc_device_handle* devh, int8_t* step, uvc_req_code req_code);
// The step is a direction: 1 lengthens the exposure by one step, -1 (sent as 0xFF) shortens it,
// and 0 returns to the default.
int uvc_set_exposure_rel(uvc_device_handle* devh, int8_t step);
int uvc_get_focus_abs(uvc_device_handle* devh, uint16_t* focus, uvc_req_code req_code);
// Switch automatic focus off through uvc_set_focus_auto first, since the standard has the device
// reject an absolute focus while it is on.
int uvc_set_focus_abs(uvc_device_handle* devh, uint16_t focus);
// Two fields make a two-byte control, so both pointers must be non-null even if only one value is
// wanted. A request answered with a single byte counts as a short transfer and stores neither.
int uvc_get_focus_rel(uvc_device_handle* devh, int8_t* focus_rel, uint8_t* speed, uvc_req_code req_code);
// A direction of 0 stops the movement, while 1 and -1 start it towards nearer and farther focus.
int uvc_set_focus_rel(uvc_device_handle* devh, int8_t focus_rel, uint8_t speed);
int uvc_get_focus_auto(uvc_device_handle* devh, uint8_t* state, uvc_req_code req_code);
int uvc_set_focus_auto(uvc_device_handle* devh, uint8_t state);
int uvc_get_iris_abs(uvc_device_handle* devh, uint16_t* iris, uvc_req_code req_code);
int uvc_set_iris_abs(uvc_device_handle* devh, uint16_t iris);
int uvc_get_iris_rel(uvc_device_handle* devh, uint8_t* iris_rel, uvc_req_code req_code);
// Unlike the other relative controls, the value here is unsigned, so closing by one step is passed
// as 255 and not as -1; 1 opens by one step.
int uvc_set_iris_rel(uvc_device_handle* devh, uint8_t iris_rel);
int uvc_get_zoom_abs(uvc_device_handle* devh, uint16_t* focal_length, uvc_req_code req_code);
int uvc_set_zoom_abs(uvc_device_handle* devh, uint16_t focal_length);
int uvc_get_zoom_rel(uvc_device_handle* devh, int8_t* zoom_rel, uint8_t* digital_zoom, uint8_t* speed, uvc_req_code req_code);
// Three bytes go out in parameter order: direction, digital zoom flag, speed. The lens keeps
// moving until a direction of 0 is sent or it reaches its limit.
int uvc_set_zoom_rel(uvc_device_handle* devh, int8_t zoom_rel, uint8_t digital_zoom, uint8_t speed);
int uvc_get_pantilt_abs(uvc_device_handle* devh, int32_t* pan, int32_t* tilt, uvc_req_code req_code);
// Both angles are in arc seconds, 3600 to the degree, and travel together as eight bytes. Pan
// -3600 is sent as F0 F1 FF FF. To move one axis alone, read the pair first and send the other
// value back unchanged.
int uvc_set_pantilt_abs(uvc_device_handle* devh, int32_t pan, int32_t tilt);
int uvc_get_pantilt_rel(uvc_device_handle* devh, int8_t* pan_rel, uint8_t* pan_speed, int8_t* tilt_rel, uint8_t* tilt_speed, uvc_req_code req_code);
// Each direction is followed by its own speed, so the arguments alternate: (1, 5, -1, 3) is sent
// as 01 05 FF 03. Passing both directions first still compiles but drives the wrong axis.
int uvc_set_pantilt_rel(uvc_device_handle* devh, int8_t pan_rel, uint8_t pan_speed, int8_t tilt_rel, uint8_t tilt_speed);
int uvc_get_roll_abs(uvc_device_handle* devh, int16_t* roll, uvc_req_code req_code);
int uvc_set_roll_abs(uvc_device_handle* devh, int16_t roll);
int uvc_get_roll_rel(uvc_device_handle* devh, int8_t* roll_rel, uint8_t* speed, uvc_req_code req_code);
int uvc_set_roll_rel(uvc_device_handle* devh, int8_t roll_rel, uint8_t speed);
int uvc_get_privacy(uvc_device_handle* devh, uint8_t* privacy, uvc_req_code req_code);
int uvc_set_privacy(uvc_device_handle* devh, uint8_t privacy);
int uvc_get_focus_simple_range(uvc_device_handle* devh, uint8_t* focus_range, uvc_req_code req_code);
int uvc_set_focus_simple_range(uvc_device_handle* devh, uint8_t focus_range);
int uvc_get_digital_window(uvc_device_handle* devh, uint16_t* window_top, uint16_t* window_left, uint16_t* window_bottom, uint16_t* window_right, uint16_t* num_steps, uint16_t* num_steps_units, uvc_req_code req_code);
// Six 16-bit values form a 12-byte control whose order is top, left, bottom, right, then the two
// step fields. All share one type, so swapped edges compile and only show up in the picture.
int uvc_set_digital_window(uvc_device_handle* devh, uint16_t window_top, uint16_t window_left, uint16_t window_bottom, uint16_t window_right, uint16_t num_steps, uint16_t num_steps_units);
int uvc_get_digital_roi(uvc_device_handle* devh, uint16_t* roi_top, uint16_t* roi_left, uint16_t* roi_bottom, uint16_t* roi_right, uint16_t* auto_controls, uvc_req_code req_code);
// The same edge order as the digital window, but with one trailing field, which makes 10 bytes.
// The last value is a bitmap of the automatic functions that should follow the region.
int uvc_set_digital_roi(uvc_device_handle* devh, uint16_t roi_top, uint16_t roi_left, uint16_t roi_bottom, uint16_t roi_right, uint16_t auto_controls);

// Processing unit
int uvc_get_backlight_compensation(uvc_device_handle* devh, uint16_t* backlight_compensation, uvc_req_code req_code);
// From here on the request goes to the first processing unit in the device's descriptors; controls
// on a further processing unit can't be reached through these functions.
int uvc_set_backlight_compensation(uvc_device_handle* devh, uint16_t backlight_compensation);
int uvc_get_brightness(uvc_device_handle* devh, int16_t* brightness, uvc_req_code req_code);
// Brightness is signed while contrast, gain and saturation are not, so a range read with
// UVC_GET_MIN may start below zero.
int uvc_set_brightness(uvc_device_handle* devh, int16_t brightness);
int uvc_get_contrast(uvc_device_handle* devh, uint16_t* contrast, uvc_req_code req_code);
int uvc_set_contrast(uvc_device_handle* devh, uint16_t contrast);
int uvc_get_gain(uvc_device_handle* devh, uint16_t* gain, uvc_req_code req_code);
int uvc_set_gain(uvc_device_handle* devh, uint16_t gain);
int uvc_get_power_line_frequency(uvc_device_handle* devh, uint8_t* power_line_frequency, uvc_req_code req_code);
// The value is a choice, not a frequency: 0 disables the flicker filter, 1 selects 50 Hz and 2
// selects 60 Hz.
int uvc_set_power_line_frequency(uvc_device_handle* devh, uint8_t power_line_frequency);
int uvc_get_hue(uvc_device_handle* devh, int16_t* hue, uvc_req_code req_code);
// Hue is in hundredths of a degree, so -4500 means -45 degrees.
int uvc_set_hue(uvc_device_handle* devh, int16_t hue);
int uvc_get_saturation(uvc_device_handle* devh, uint16_t* saturation, uvc_req_code req_code);
int uvc_set_saturation(uvc_device_handle* devh, uint16_t saturation);
int uvc_get_sharpness(uvc_device_handle* devh, uint16_t* sharpness, uvc_req_code req_code);
int uvc_set_sharpness(uvc_device_handle* devh, uint16_t sharpness);
int uvc_get_gamma(uvc_device_handle* devh, uint16_t* gamma, uvc_req_code req_code);
// Gamma is scaled by 100: 220 stands for 2.2.
int uvc_set_gamma(uvc_device_handle* devh, uint16_t gamma);
int uvc_get_white_balance_temperature(uvc_device_handle* devh, uint16_t* temperature, uvc_req_code req_code);
// Turn the matching automatic control off first; the standard has the device refuse a manual
// temperature while it is on.
int uvc_set_white_balance_temperature(uvc_device_handle* devh, uint16_t temperature);
int uvc_get_white_balance_temperature_auto(uvc_device_handle* devh, uint8_t* temperature_auto, uvc_req_code req_code);
int uvc_set_white_balance_temperature_auto(uvc_device_handle* devh, uint8_t temperature_auto);
int uvc_get_white_balance_component(uvc_device_handle* devh, uint16_t* blue, uint16_t* red, uvc_req_code req_code);
// Blue comes before red on the wire: blue 0x0102 and red 0x0304 are sent as 02 01 04 03.
int uvc_set_white_balance_component(uvc_device_handle* devh, uint16_t blue, uint16_t red);
int uvc_get_white_balance_component_auto(uvc_device_handle* devh, uint8_t* white_balance_component_auto, uvc_req_code req_code);
int uvc_set_white_balance_component_auto(uvc_device_handle* devh, uint8_t white_balance_component_auto);
int uvc_get_digital_multiplier(uvc_device_handle* devh, uint16_t* multiplier_step, uvc_req_code req_code);
int uvc_set_digital_multiplier(uvc_device_handle* devh, uint16_t multiplier_step);
int uvc_get_digital_multiplier_limit(uvc_device_handle* devh, uint16_t* multiplier_step, uvc_req_code req_code);
int uvc_set_digital_multiplier_limit(uvc_device_handle* devh, uint16_t multiplier_step);
int uvc_get_hue_auto(uvc_device_handle* devh, uint8_t* hue_auto, uvc_req_code req_code);
int uvc_set_hue_auto(uvc_device_handle* devh, uint8_t hue_auto);
int uvc_get_analog_video_standard(uvc_device_handle* devh, uint8_t* video_standard, uvc_req_code req_code);
int uvc_set_analog_video_standard(uvc_device_handle* devh, uint8_t video_standard);
int uvc_get_analog_video_lock_status(uvc_device_handle* devh, uint8_t* status, uvc_req_code req_code);
int uvc_set_analog_video_lock_status(uvc_device_handle* devh, uint8_t status);
int uvc_get_contrast_auto(uvc_device_handle* devh, uint8_t* contrast_auto, uvc_req_code req_code);
int uvc_set_contrast_auto(uvc_device_handle* devh, uint8_t contrast_auto);

// Selector unit
int uvc_get_input_select(uvc_device_handle* devh, uint8_t* selector, uvc_req_code req_code);
// Input pins are numbered from 1. Only the first selector unit of the device is addressed.
int uvc_set_input_select(uvc_device_handle* devh, uint8_t selector);

}  // namespace liborvix::libuvc
