/*
 * Turns enumerated USB and UVC records into device descriptions and builds devices from them. The
 * pick functions make one description per recovery record or per grouped camera. A description
 * then reports its records as a group and creates its device on request, which for a recovery
 * entry ends in an exception.
 */
#include "device-info.h"

#include "device-grouping.h"
#include "exceptions.h"
#include "platform-camera.h"

namespace liborvix {

namespace {
// Product ids a camera of the maker reports while in recovery mode.
constexpr uint16_t recovery_pids[] = {0x0ADB, 0x0AB3};

bool is_recovery_product(uint16_t pid) {
    for (auto recovery_pid : recovery_pids)
        if (pid == recovery_pid) return true;
    return false;
}
}  // namespace

// Just the USB slot is filled. Without a UVC record, this entry is passed over by the device hub's
// filter_by_vid.
platform::backend_device_group recovery_info::get_device_data() const { return {{}, {dfu_}, {}}; }

std::shared_ptr<device_interface> recovery_info::create(std::shared_ptr<context>, bool) const {
    throw unrecoverable_exception(recovery_message, OX2_EXCEPTION_TYPE_DEVICE_IN_RECOVERY_MODE);
}

std::vector<std::shared_ptr<device_info>> recovery_info::pick_recovery_devices(
        std::shared_ptr<context> ctx, const std::vector<platform::usb_device_info>& usb_devices) {
    std::vector<std::shared_ptr<device_info>> list;
    for (const auto& usb : usb_devices)
        if (is_recovery_product(usb.pid)) list.push_back(std::make_shared<recovery_info>(ctx, usb));
    return list;
}

platform::backend_device_group platform_camera_info::get_device_data() const { return {uvcs_, {}, {}}; }

std::shared_ptr<device_interface> platform_camera_info::create(std::shared_ptr<context> ctx,
                                                               bool register_device_notifications) const {
    return std::make_shared<platform_camera>(ctx, uvcs_, get_device_data(), register_device_notifications);
}

std::vector<std::shared_ptr<device_info>> platform_camera_info::pick_uvc_devices(
        const std::shared_ptr<context>& ctx, const std::vector<platform::uvc_device_info>& uvc_devices) {
    std::vector<std::shared_ptr<device_info>> list;
    for (auto& group : group_devices_by_unique_id(uvc_devices)) {
        // front() is valid because group_devices_by_unique_id creates a group only when it has a
        // record to put in. The first record's vendor decides for the whole camera.
        if (group.front().vid == orvix_vendor_id) continue;
        list.push_back(std::make_shared<platform_camera_info>(ctx, std::move(group)));
    }
    return list;
}

}  // namespace liborvix
