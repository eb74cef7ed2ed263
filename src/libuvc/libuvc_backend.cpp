/*
 * Creates the live devices and lists the cameras, passing the periods in timing_ on to the objects
 * that wait or poll. A camera is opened as a libuvc_uvc_device inside a retrying wrapper, so
 * callers reach its controls through the wrapper. Listing cameras uses a library context of its
 * own that lasts for one call.
 */
#include "libuvc/libuvc_backend.h"

#include "exceptions.h"
#include "libuvc/libuvc.h"
#include "time-service.h"
#include "libuvc/polling_device_watcher.h"
#include "libuvc/retry_controls_work_around.h"
#include "libuvc/uvclib_usb_device.h"

namespace liborvix::platform {

std::shared_ptr<backend> create_backend() { return std::make_shared<libuvc_backend>(); }

std::shared_ptr<uvc_device> libuvc_backend::create_uvc_device(uvc_device_info info) const {
    auto device = std::make_shared<libuvc_uvc_device>(info, timing_.power);
    return std::make_shared<retry_controls_work_around>(std::move(device), retry_controls_work_around::default_attempts,
                                                        timing_.retry_delay);
}

std::vector<uvc_device_info> libuvc_backend::query_uvc_devices() const {
    libuvc::uvc_context* context = nullptr;
    if (libuvc::uvc_init(&context, nullptr) < 0) throw linux_backend_exception("fail to initialize libuvc");
    // Declared only once uvc_init has succeeded, so a failed start is not followed by uvc_exit.
    // The destructor also runs when the enumeration throws.
    struct exit_on_return {
        libuvc::uvc_context* context;
        ~exit_on_return() { libuvc::uvc_exit(context); }
    } exit{context};
    std::vector<uvc_device_info> records;
    libuvc_uvc_device::foreach_uvc_device(
        context, [&](const uvc_device_info& info, const std::string&) { records.push_back(info); });
    return records;
}

std::shared_ptr<usb_device> libuvc_backend::create_usb_device(usb_device_info info) const {
    return std::make_shared<uvclib_usb_device>(info);
}

std::vector<usb_device_info> libuvc_backend::query_usb_devices() const { return query_usb_device_records(); }

// HID is not offered: creation yields null and the query below an empty list.
std::shared_ptr<hid_device> libuvc_backend::create_hid_device(hid_device_info) const { return nullptr; }

std::vector<hid_device_info> libuvc_backend::query_hid_devices() const { return {}; }

std::shared_ptr<time_service> libuvc_backend::create_time_service() const {
    return std::make_shared<os_time_service>();
}

std::shared_ptr<device_watcher> libuvc_backend::create_device_watcher() const {
    // The watcher gets a plain pointer, which does not by itself keep this backend alive.
    return std::make_shared<polling_device_watcher>(this, timing_.watcher_period);
}

}  // namespace liborvix::platform
