/*
 * Combines two libusb queries into one record, with different failure rules: an unreadable device
 * descriptor throws, while a failed port lookup only leaves part of the path out.
 */
#include "libuvc/usb_descriptors.h"

#include <libusb.h>

#include "exceptions.h"
#include "to-string.h"

namespace liborvix::platform {

usb_descriptors get_usb_descriptors(libusb_device* device) {
    constexpr int max_port_numbers = 8;  // the USB 3 limit on hub depth
    uint8_t ports[max_port_numbers] = {};
    const int port_count = libusb_get_port_numbers(device, ports, max_port_numbers);

    libusb_device_descriptor descriptor{};
    const int result = libusb_get_device_descriptor(device, &descriptor);
    if (result < 0)
        throw linux_backend_exception(to_string() << "libusb_get_device_descriptor(...) returned "
                                                  << libusb_error_name(result));

    to_string path;
    path << static_cast<unsigned>(libusb_get_bus_number(device)) << "-";
    // A negative port_count, libusb's error result, skips the loop just as 0 does. Ports 1 and 3
    // give "1.3", with no dot before the first.
    for (int i = 0; i < port_count; ++i) path << (i ? "." : "") << static_cast<unsigned>(ports[i]);
    path << "-" << static_cast<unsigned>(libusb_get_device_address(device));

    usb_descriptors out;
    out.port_path = path.str();
    out.usb_specification = static_cast<usb_spec>(descriptor.bcdUSB);
    return out;
}

}  // namespace liborvix::platform
