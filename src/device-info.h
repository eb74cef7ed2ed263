// Descriptions of devices found by enumeration: each knows the interfaces of one device and how to
// build it. The camera families add their own; the recovery-mode entry, the generic UVC camera
// and the recorded file are defined here.
#pragma once
#include <memory>
#include <vector>

#include "backend-records.h"
#include "vendor-id.h"

namespace liborvix {

class context;
class device_interface;

class device_info {
public:
    explicit device_info(std::shared_ptr<context> ctx) : ctx_(std::move(ctx)) {}
    // `register_device_notifications`: whether the new device watches for its own removal.
    virtual std::shared_ptr<device_interface> create_device(bool register_device_notifications = false) const {
        return create(ctx_, register_device_notifications);
    }
    virtual ~device_info() = default;
    virtual platform::backend_device_group get_device_data() const = 0;
    // Two descriptions are equal when their interface groups are.
    virtual bool operator==(const device_info& other) const { return other.get_device_data() == get_device_data(); }

protected:
    virtual std::shared_ptr<device_interface> create(std::shared_ptr<context> ctx,
                                                     bool register_device_notifications) const = 0;

    std::shared_ptr<context> ctx_;
};

// A camera of the maker that booted into its recovery firmware: listed so the application can see
// it, but it cannot be opened.
class recovery_info : public device_info {
public:
    static constexpr const char* recovery_message =
            "Selected OrVix device is in recovery mode!\nEither perform a firmware update or reconnect the "
            "camera to fall-back to last working firmware if available!";

    recovery_info(std::shared_ptr<context> ctx, platform::usb_device_info dfu)
        : device_info(std::move(ctx)), dfu_(std::move(dfu)) {}

    platform::backend_device_group get_device_data() const override;

    // One entry per USB record of a recovery product; takes nothing away from the list.
    static std::vector<std::shared_ptr<device_info>> pick_recovery_devices(
            std::shared_ptr<context> ctx, const std::vector<platform::usb_device_info>& usb_devices);

protected:
    std::shared_ptr<device_interface> create(std::shared_ptr<context> ctx,
                                             bool register_device_notifications) const override;

private:
    platform::usb_device_info dfu_;
};

// A plain UVC camera that no camera family claimed. Its group holds its real UVC records, so
// unplugging it is reported and invalidates its device.
class platform_camera_info : public device_info {
public:
    platform_camera_info(std::shared_ptr<context> ctx, std::vector<platform::uvc_device_info> uvcs)
        : device_info(std::move(ctx)), uvcs_(std::move(uvcs)) {}

    platform::backend_device_group get_device_data() const override;

    // One entry per camera (records grouped by unique id) whose first record is not the maker's.
    static std::vector<std::shared_ptr<device_info>> pick_uvc_devices(
            const std::shared_ptr<context>& ctx, const std::vector<platform::uvc_device_info>& uvc_devices);

protected:
    std::shared_ptr<device_interface> create(std::shared_ptr<context> ctx,
                                             bool register_device_notifications) const override;

private:
    std::vector<platform::uvc_device_info> uvcs_;
};

}  // namespace liborvix
