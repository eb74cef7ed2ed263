// The USB command device: firmware command packets over a camera's vendor bulk interface
// (OUT endpoint 0x01, IN endpoint 0x81), and the enumeration of USB interface records.
#pragma once
#include <functional>
#include <vector>

#include "backend.h"

struct libusb_context;
struct libusb_device;

namespace liborvix::platform {

class uvclib_usb_device : public usb_device {
public:
    // Finds the USB device whose port path equals the record's `unique_id`; throws
    // linux_backend_exception when there is none.
    explicit uvclib_usb_device(const usb_device_info& info);
    ~uvclib_usb_device() override;
    uvclib_usb_device(const uvclib_usb_device&) = delete;
    uvclib_usb_device& operator=(const uvclib_usb_device&) = delete;

    // Opens and claims the interface for this exchange only.
    std::vector<uint8_t> send_receive(const std::vector<uint8_t>& data, int timeout_ms = 5000,
                                      bool require_response = true) override;

    // Calls `action` for every device of `context` that has an active configuration. A device whose
    // descriptors cannot be read is skipped with a log line.
    static void foreach_usb_device(libusb_context* context,
                                   const std::function<void(const usb_device_info&, libusb_device*)>& action);

private:
    libusb_context* context_ = nullptr;
    libusb_device* device_ = nullptr;
    int interface_number_ = 0;
};

// The USB interface records of the bus, in bus order.
std::vector<usb_device_info> query_usb_device_records();

}  // namespace liborvix::platform
