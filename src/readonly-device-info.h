// The description of a device that already exists: creating a device from it hands back that same
// device. Device handles given out for existing devices (from the hub, the software device) carry
// one, so they have an info like every other device handle.
#pragma once
#include <memory>

#include "core/streaming.h"
#include "device-info.h"

namespace liborvix {

class readonly_device_info : public device_info {
public:
    explicit readonly_device_info(std::shared_ptr<device_interface> dev)
        : device_info(dev->get_context()), device_(std::move(dev)) {}

    platform::backend_device_group get_device_data() const override { return device_->get_device_data(); }

protected:
    std::shared_ptr<device_interface> create(std::shared_ptr<context>, bool) const override { return device_; }

private:
    std::shared_ptr<device_interface> device_;
};

// A new handle over an existing device: its context, a read-only description and the device.
ox2_device* make_device_handle(std::shared_ptr<device_interface> dev);

}  // namespace liborvix
