// The camera families' steps of enumeration, in the order the context runs them. Each takes out of
// the lists the records of the cameras it claims. Families not built into the library yet claim
// nothing.
#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "backend-records.h"

namespace liborvix {

class context;
class device_info;

using device_infos = std::vector<std::shared_ptr<device_info>>;

// Lidar-type cameras: UVC interface 0 with its USB command interface.
device_infos pick_p900_devices(std::shared_ptr<context> ctx, std::vector<platform::uvc_device_info>& uvc,
                               std::vector<platform::usb_device_info>& usb);
// Stereo cameras: all UVC interfaces of a camera, with its USB command interface when present.
device_infos pick_kt7_devices(std::shared_ptr<context> ctx, platform::backend_device_group& group);
// Coded-light cameras: UVC interfaces 0 and 2 with the USB command interface.
device_infos pick_mq210_devices(std::shared_ptr<context> ctx, std::vector<platform::uvc_device_info>& uvc,
                                std::vector<platform::usb_device_info>& usb);

// The three family steps a context runs, in this order; tests put families of their own here.
struct camera_family_pickers {
    std::function<device_infos(std::shared_ptr<context>, std::vector<platform::uvc_device_info>&,
                               std::vector<platform::usb_device_info>&)>
            p900 = pick_p900_devices;
    std::function<device_infos(std::shared_ptr<context>, platform::backend_device_group&)> kt7 = pick_kt7_devices;
    std::function<device_infos(std::shared_ptr<context>, std::vector<platform::uvc_device_info>&,
                               std::vector<platform::usb_device_info>&)>
            mq210 = pick_mq210_devices;
};

}  // namespace liborvix
