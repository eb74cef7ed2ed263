// Discovery of UVC video functions on the bus and the reference-counted device entries.
#pragma once
#include <string>

#include "libuvc/uvc_handles.h"

namespace liborvix::libuvc {

// A null-terminated list of new entries, one per VideoStreaming alternate setting on the bus.
int uvc_get_device_list(uvc_context* ctx, uvc_device*** list);
void uvc_free_device_list(uvc_device** list, uint8_t drop_references);

int uvc_get_device_descriptor(uvc_device* dev, uvc_device_descriptor** desc);
void uvc_free_device_descriptor(uvc_device_descriptor* desc);

// vid or pid 0 match any; a null `sn` matches any serial number.
int uvc_find_device(uvc_context* ctx, uvc_device** dev, int vid, int pid, const char* sn);
int uvc_find_devices(uvc_context* ctx, uvc_device*** devs, int vid, int pid, const char* sn);

void uvc_ref_device(uvc_device* dev);
void uvc_unref_device(uvc_device* dev);

uint8_t uvc_get_bus_number(uvc_device* dev);
uint8_t uvc_get_device_address(uvc_device* dev);
// "bus-port.port...-address" in decimal, e.g. "20-1.3-7"; "20--7" without port numbers.
std::string uvc_get_port_path(uvc_device* dev);

}  // namespace liborvix::libuvc
