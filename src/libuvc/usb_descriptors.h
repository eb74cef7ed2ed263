// What the backend's interface records need to know of a USB device: where it sits on the bus and
// which USB specification it reports.
#pragma once
#include <string>

#include "backend-records.h"

struct libusb_device;

namespace liborvix::platform {

struct usb_descriptors {
    // "bus-port.port...-address", e.g. "20-1.3-7"; "20--7" for a device without port numbers.
    std::string port_path;
    usb_spec usb_specification = usb_undefined;
};

// Throws linux_backend_exception when the device descriptor cannot be read.
usb_descriptors get_usb_descriptors(libusb_device* device);

}  // namespace liborvix::platform
