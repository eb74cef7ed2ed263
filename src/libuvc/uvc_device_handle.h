// Opening one video function of a device by interface number, closing it, and the interface
// claims that the control and streaming interfaces need.
#pragma once
#include "libuvc/uvc_handles.h"

namespace liborvix::libuvc {

int uvc_open2(uvc_device* dev, uvc_device_handle** device_handle, int interface_number);
int uvc_open(uvc_device* dev, uvc_device_handle** device_handle);
// Must not run on the event thread nor on a stream's delivery thread (it joins both).
void uvc_close(uvc_device_handle* device_handle);

int uvc_num_devices(uvc_context* ctx);
// The handle's entry with a new reference for the caller.
uvc_device* uvc_get_device(uvc_device_handle* device_handle);
libusb_device_handle* uvc_get_libusb_handle(uvc_device_handle* device_handle);

void uvc_set_status_callback(uvc_device_handle* device_handle, uvc_status_callback_t cb, void* user_data);
void uvc_set_button_callback(uvc_device_handle* device_handle, uvc_button_callback_t cb, void* user_data);

int uvc_claim_if(uvc_device_handle* device_handle, int interface_index);
int uvc_release_if(uvc_device_handle* device_handle, int interface_index);
int uvc_already_open(uvc_context* ctx, libusb_device* usb_device);
void uvc_free_devh(uvc_device_handle* device_handle);

}  // namespace liborvix::libuvc
