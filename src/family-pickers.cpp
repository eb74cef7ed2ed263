#include "family-pickers.h"

#include "kt7/kt7-factory.h"

namespace liborvix {

device_infos pick_p900_devices(std::shared_ptr<context>, std::vector<platform::uvc_device_info>&,
                               std::vector<platform::usb_device_info>&) {
    return {};
}

device_infos pick_kt7_devices(std::shared_ptr<context> ctx, platform::backend_device_group& group) {
    return kt7_info::pick_kt7_devices(std::move(ctx), group);
}

device_infos pick_mq210_devices(std::shared_ptr<context>, std::vector<platform::uvc_device_info>&,
                                std::vector<platform::usb_device_info>&) {
    return {};
}

}  // namespace liborvix
