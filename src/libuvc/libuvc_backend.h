// The backend of a live context: UVC cameras through the library's UVC host library, vendor
// command interfaces through libusb-1.0, no HID devices.
#pragma once
#include <chrono>
#include <memory>

#include "backend.h"
#include "libuvc/libuvc_uvc_device.h"

namespace liborvix::platform {

// The periods of the objects the backend creates; tests shorten them.
struct backend_timing {
    uvc_power_timing power;
    std::chrono::milliseconds retry_delay{50};
    std::chrono::milliseconds watcher_period{5000};
};

class libuvc_backend : public backend {
public:
    using timing = backend_timing;

    explicit libuvc_backend(timing periods = {}) : timing_(periods) {}

    std::shared_ptr<uvc_device> create_uvc_device(uvc_device_info info) const override;
    std::vector<uvc_device_info> query_uvc_devices() const override;
    std::shared_ptr<usb_device> create_usb_device(usb_device_info info) const override;
    std::vector<usb_device_info> query_usb_devices() const override;
    std::shared_ptr<hid_device> create_hid_device(hid_device_info info) const override;
    std::vector<hid_device_info> query_hid_devices() const override;
    std::shared_ptr<time_service> create_time_service() const override;
    std::shared_ptr<device_watcher> create_device_watcher() const override;

private:
    timing timing_;
};

std::shared_ptr<backend> create_backend();

}  // namespace liborvix::platform
