// The stereo family's step of enumeration and its device-list entry: recognises stereo cameras by
// product id among the interface records, and builds the model class of the product on creation.
#pragma once
#include <memory>
#include <vector>

#include "backend-records.h"
#include "device-info.h"

namespace liborvix {

class kt7_info : public device_info {
public:
    kt7_info(std::shared_ptr<context> ctx, std::vector<platform::uvc_device_info> depth,
             std::vector<platform::usb_device_info> hwm, std::vector<platform::hid_device_info> hid)
        : device_info(std::move(ctx)), depth_(std::move(depth)), hwm_(std::move(hwm)), hid_(std::move(hid)) {}

    platform::backend_device_group get_device_data() const override { return {depth_, hwm_, hid_}; }

    // One entry per stereo camera in the group; takes the cameras' UVC records and command
    // interfaces out of the group (HID records stay).
    static std::vector<std::shared_ptr<device_info>> pick_kt7_devices(std::shared_ptr<context> ctx,
                                                                      platform::backend_device_group& group);

protected:
    std::shared_ptr<device_interface> create(std::shared_ptr<context> ctx,
                                             bool register_device_notifications) const override;

private:
    std::vector<platform::uvc_device_info> depth_;
    std::vector<platform::usb_device_info> hwm_;
    std::vector<platform::hid_device_info> hid_;
};

}  // namespace liborvix
