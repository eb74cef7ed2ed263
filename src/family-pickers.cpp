/*
 * Forwards each enumeration step to the picker of its camera family. The device lists and the
 * group go through by reference, so records a family claims disappear from the caller's own lists,
 * while the context pointer is moved along.
 */
#include "family-pickers.h"

#include "bqcam/mq210-camera.h"
#include "p900/p900-device.h"
#include "kt7/kt7-factory.h"

namespace liborvix {

device_infos pick_p900_devices(std::shared_ptr<context> ctx, std::vector<platform::uvc_device_info>& uvc,
                               std::vector<platform::usb_device_info>& usb) {
    return p900_info::pick_p900_devices(std::move(ctx), uvc, usb);
}

device_infos pick_kt7_devices(std::shared_ptr<context> ctx, platform::backend_device_group& group) {
    return kt7_info::pick_kt7_devices(std::move(ctx), group);
}

device_infos pick_mq210_devices(std::shared_ptr<context> ctx, std::vector<platform::uvc_device_info>& uvc,
                                std::vector<platform::usb_device_info>& usb) {
    return mq210_info::pick_mq210_devices(std::move(ctx), uvc, usb);
}

}  // namespace liborvix
