// Typed controls of the camera terminal.
#include "libuvc/uvc_typed_control_access.h"
#include "libuvc/uvc_typed_controls.h"

namespace liborvix::libuvc {

// Both functions of a pair must name the same selector, here 0x01. The getter's req_code also
// chooses which value comes back, such as the current one or a limit.
int uvc_get_scanning_mode(uvc_device_handle* devh, uint8_t* mode, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x01, req_code, mode);
}

// Setters take no request code because UVC lets a host write the current value only; limits and
// defaults are read-only.
int uvc_set_scanning_mode(uvc_device_handle* devh, uint8_t mode) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x01, mode);
}

// In UVC this mode is a bitmap, not a counter: 1 is manual, 2 auto, 4 shutter priority and 8
// aperture priority.
int uvc_get_ae_mode(uvc_device_handle* devh, uint8_t* mode, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x02, req_code, mode);
}

// One bit at a time may be set, so 2 is a valid mode and 3, manual plus auto, is not.
int uvc_set_ae_mode(uvc_device_handle* devh, uint8_t mode) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x02, mode);
}

// A value of 0 demands a constant frame rate; 1 lets the camera vary it to suit the exposure.
int uvc_get_ae_priority(uvc_device_handle* devh, uint8_t* priority, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x03, req_code, priority);
}

int uvc_set_ae_priority(uvc_device_handle* devh, uint8_t priority) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x03, priority);
}

// UVC counts exposure time in units of 100 microseconds, so a reading of 100 means 10 ms.
int uvc_get_exposure_abs(uvc_device_handle* devh, uint32_t* time, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x04, req_code, time);
}

// Uses the getter's unit: an exposure of 1/50 second, or 20 ms, is passed as 200.
int uvc_set_exposure_abs(uvc_device_handle* devh, uint32_t time) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x04, time);
}

int uvc_get_exposure_rel(uvc_device_handle* devh, int8_t* step, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x05, req_code, step);
}

// The step is a direction, not an amount: 1 lengthens the exposure by one step, -1 (0xFF as a
// byte) shortens it, and 0 restores the default.
int uvc_set_exposure_rel(uvc_device_handle* devh, int8_t step) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x05, step);
}

// The distance is in millimetres, so 500 is half a metre.
int uvc_get_focus_abs(uvc_device_handle* devh, uint16_t* focus, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x06, req_code, focus);
}

int uvc_set_focus_abs(uvc_device_handle* devh, uint16_t focus) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x06, focus);
}

// One selector covers two one-byte fields, and the pointers follow the payload order: direction
// first, then speed.
int uvc_get_focus_rel(uvc_device_handle* devh, int8_t* focus_rel, uint8_t* speed, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x07, req_code, focus_rel, speed);
}

// A direction of 1 moves the focus nearer, -1 moves it toward infinity and 0 stops the movement.
int uvc_set_focus_rel(uvc_device_handle* devh, int8_t focus_rel, uint8_t speed) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x07, focus_rel, speed);
}

int uvc_get_focus_auto(uvc_device_handle* devh, uint8_t* state, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x08, req_code, state);
}

int uvc_set_focus_auto(uvc_device_handle* devh, uint8_t state) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x08, state);
}

// The value is the f-number times 100, so f/2.8 reads as 280.
int uvc_get_iris_abs(uvc_device_handle* devh, uint16_t* iris, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x09, req_code, iris);
}

int uvc_set_iris_abs(uvc_device_handle* devh, uint16_t iris) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x09, iris);
}

int uvc_get_iris_rel(uvc_device_handle* devh, uint8_t* iris_rel, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x0A, req_code, iris_rel);
}

// The direction is unsigned here, unlike the other relative controls: 1 opens the iris a step, and
// closing it a step is 0xFF rather than -1.
int uvc_set_iris_rel(uvc_device_handle* devh, uint8_t iris_rel) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x0A, iris_rel);
}

// The focal length has no unit of its own; it is on the same scale as the terminal's
// wObjectiveFocalLengthMin and wObjectiveFocalLengthMax.
int uvc_get_zoom_abs(uvc_device_handle* devh, uint16_t* focal_length, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x0B, req_code, focal_length);
}

int uvc_set_zoom_abs(uvc_device_handle* devh, uint16_t focal_length) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x0B, focal_length);
}

int uvc_get_zoom_rel(uvc_device_handle* devh, int8_t* zoom_rel, uint8_t* digital_zoom, uint8_t* speed, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x0C, req_code, zoom_rel, digital_zoom, speed);
}

// The payload order is direction, digital zoom switch, speed. A direction of 1 zooms in, -1 zooms
// out and 0 stops.
int uvc_set_zoom_rel(uvc_device_handle* devh, int8_t zoom_rel, uint8_t digital_zoom, uint8_t speed) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x0C, zoom_rel, digital_zoom, speed);
}

// Both angles are signed and in arc seconds, so 3600 is one degree and -36000 is ten degrees the
// other way.
int uvc_get_pantilt_abs(uvc_device_handle* devh, int32_t* pan, int32_t* tilt, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x0D, req_code, pan, tilt);
}

// Pan and tilt are written together. To move one axis only, read both first and pass the other
// back unchanged.
int uvc_set_pantilt_abs(uvc_device_handle* devh, int32_t pan, int32_t tilt) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x0D, pan, tilt);
}

// Fields are grouped by axis, each direction followed by its speed, not both directions and then
// both speeds.
int uvc_get_pantilt_rel(uvc_device_handle* devh, int8_t* pan_rel, uint8_t* pan_speed, int8_t* tilt_rel, uint8_t* tilt_speed, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x0E, req_code, pan_rel, pan_speed, tilt_rel, tilt_speed);
}

// Signed and unsigned bytes convert silently, so a direction and a speed passed in the wrong order
// would still compile.
int uvc_set_pantilt_rel(uvc_device_handle* devh, int8_t pan_rel, uint8_t pan_speed, int8_t tilt_rel, uint8_t tilt_speed) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x0E, pan_rel, pan_speed, tilt_rel, tilt_speed);
}

// Roll is in whole degrees, not the arc seconds of pan and tilt, which is why 16 bits are enough.
int uvc_get_roll_abs(uvc_device_handle* devh, int16_t* roll, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x0F, req_code, roll);
}

int uvc_set_roll_abs(uvc_device_handle* devh, int16_t roll) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x0F, roll);
}

int uvc_get_roll_rel(uvc_device_handle* devh, int8_t* roll_rel, uint8_t* speed, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x10, req_code, roll_rel, speed);
}

// A direction of 1 rolls clockwise, -1 counterclockwise, and 0 stops the movement.
int uvc_set_roll_rel(uvc_device_handle* devh, int8_t roll_rel, uint8_t speed) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x10, roll_rel, speed);
}

int uvc_get_privacy(uvc_device_handle* devh, uint8_t* privacy, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x11, req_code, privacy);
}

// A value of 1 closes the shutter and 0 opens it.
int uvc_set_privacy(uvc_device_handle* devh, uint8_t privacy) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x11, privacy);
}

int uvc_get_focus_simple_range(uvc_device_handle* devh, uint8_t* focus_range, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x12, req_code, focus_range);
}

int uvc_set_focus_simple_range(uvc_device_handle* devh, uint8_t focus_range) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x12, focus_range);
}

// Six 16-bit fields make a 12-byte payload. The first four are edges, not an origin and a size:
// left 100 with right 300 does not mean a width of 300.
int uvc_get_digital_window(uvc_device_handle* devh, uint16_t* window_top, uint16_t* window_left, uint16_t* window_bottom, uint16_t* window_right, uint16_t* num_steps, uint16_t* num_steps_units, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x13, req_code, window_top, window_left, window_bottom, window_right, num_steps, num_steps_units);
}

int uvc_set_digital_window(uvc_device_handle* devh, uint16_t window_top, uint16_t window_left, uint16_t window_bottom, uint16_t window_right, uint16_t num_steps, uint16_t num_steps_units) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x13, window_top, window_left, window_bottom, window_right, num_steps, num_steps_units);
}

// Four edges come first, in the same order as the digital window, then a bitmap of the automatic
// functions that should follow the region.
int uvc_get_digital_roi(uvc_device_handle* devh, uint16_t* roi_top, uint16_t* roi_left, uint16_t* roi_bottom, uint16_t* roi_right, uint16_t* auto_controls, uvc_req_code req_code) {
    return get_typed_control(devh, uvc_control_unit::camera_terminal, 0x14, req_code, roi_top, roi_left, roi_bottom, roi_right, auto_controls);
}

// The edges and the bitmap go out in one write, so moving the region also rewrites auto_controls;
// pass its present value to keep it.
int uvc_set_digital_roi(uvc_device_handle* devh, uint16_t roi_top, uint16_t roi_left, uint16_t roi_bottom, uint16_t roi_right, uint16_t auto_controls) {
    return set_typed_control(devh, uvc_control_unit::camera_terminal, 0x14, roi_top, roi_left, roi_bottom, roi_right, auto_controls);
}

}  // namespace liborvix::libuvc
