// Reading the class descriptor model of a video function, releasing it, and the look-ups of an
// open handle's terminals, units and formats.
#pragma once
#include "libuvc/uvc_handles.h"

namespace liborvix::libuvc {

int uvc_get_device_info2(uvc_device* dev, uvc_device_info** info, int interface_number);
int uvc_get_device_info(uvc_device* dev, uvc_device_info** info);
void uvc_free_device_info(uvc_device_info* info);

const uvc_input_terminal* uvc_get_camera_terminal(uvc_device_handle* device_handle);
const uvc_input_terminal* uvc_get_input_terminals(uvc_device_handle* device_handle);
const uvc_input_terminal* uvc_get_output_terminals(uvc_device_handle* device_handle);  // always none
const uvc_selector_unit* uvc_get_selector_units(uvc_device_handle* device_handle);
const uvc_processing_unit* uvc_get_processing_units(uvc_device_handle* device_handle);
const uvc_extension_unit* uvc_get_extension_units(uvc_device_handle* device_handle);
// The formats of the first streaming interface.
const uvc_format_descriptor* uvc_get_format_descs(uvc_device_handle* device_handle);

}  // namespace liborvix::libuvc
