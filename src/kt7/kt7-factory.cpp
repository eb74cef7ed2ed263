/*
 * Turns enumerated interface records into stereo camera entries and, later, each entry into a
 * device object. The picking step filters UVC records by product id, groups them by camera
 * together with their HID records, and passes over cameras whose needed interfaces are absent.
 * What it accepts is stored in the entry, and creation works from those stored records alone,
 * choosing the model class by the product id of the first UVC record. Accepted UVC records are
 * trimmed from the caller's group, so the group is both input and output.
 */
#include "kt7/kt7-factory.h"

#include <algorithm>
#include <iomanip>
#include <stdexcept>

#include "device-grouping.h"
#include "exceptions.h"
#include "kt7/kt7-models.h"
#include "kt7/kt7-tables.h"
#include "log.h"
#include "to-string.h"

namespace liborvix {

namespace {

// Cameras that must also show their colour interface (UVC 3).
constexpr uint16_t multi_sensors[] = {0x0AD3, 0x0B01, 0x0B07};
// Cameras listed only together with their motion module's HID interfaces.
constexpr uint16_t needs_hid[] = {0x0AD5, 0x0AFE};

// The array is taken by reference so that its length N is deduced; as a pointer it would lose the
// length that std::begin and std::end need.
template <size_t N>
bool contains(const uint16_t (&pids)[N], uint16_t pid) {
    return std::find(std::begin(pids), std::end(pids), pid) != std::end(pids);
}

// Interface 0 is required of any camera. One record with an id from multi_sensors is enough to
// require interface 3 as well: a 0x0B07 camera showing just interface 0 fails, while a 0x0AD1
// camera showing the same passes.
bool has_needed_interfaces(const std::vector<platform::uvc_device_info>& uvcs) {
    bool ok = mi_present(uvcs, 0);
    const bool needs_color = std::any_of(uvcs.begin(), uvcs.end(),
                                         [](const platform::uvc_device_info& i) { return contains(multi_sensors, i.pid); });
    if (needs_color && ok) ok = mi_present(uvcs, 3);
    return ok;
}

// The camera's command interface taken out of `usb_devices`; none when it has none we can use.
std::vector<platform::usb_device_info> take_command_interface(std::vector<platform::usb_device_info>& usb_devices,
                                                              const platform::uvc_device_info& first) {
    platform::usb_device_info hwm;
    try {
        if (kt::try_fetch_usb_device(usb_devices, first, hwm)) return {hwm};
    } catch (const not_implemented_exception& e) {
        // A product without a known command interface still works over the extension unit.
        LOG_DEBUG("try_fetch_usb_device(...) failed: " << e.what());
        // An empty list does not reject the camera: the caller still makes an entry, with no
        // command interface in it.
        return {};
    }
    LOG_DEBUG("try_fetch_usb_device(...) failed.");
    return {};
}

// The width applies to the next value written, so setw has to come after the "0x" prefix. With the
// zero fill, 0x0AD5 prints as 0x0ad5.
std::string pid_text(uint16_t pid) {
    return to_string() << "0x" << std::hex << std::setw(4) << std::setfill('0') << pid;
}

}  // namespace

std::vector<std::shared_ptr<device_info>> kt7_info::pick_kt7_devices(std::shared_ptr<context> ctx,
                                                                     platform::backend_device_group& group) {
    std::vector<std::shared_ptr<device_info>> results;
    std::vector<platform::uvc_device_info> chosen;

    const auto valid_pid = filter_by_product(group.uvc_devices, kt::ox700_sku_pid);
    const auto cameras = group_devices_and_hids_by_unique_id(group_devices_by_unique_id(valid_pid), group.hid_devices);
    for (const auto& camera : cameras) {
        const auto& uvcs = camera.first;
        const auto& hids = camera.second;
        // The emptiness test comes first because front() on an empty vector is undefined. A camera
        // passed over here or below is not added to chosen, so its UVC records stay in the group.
        if (!uvcs.empty() && contains(needs_hid, uvcs.front().pid) && hids.empty()) continue;
        if (uvcs.empty() || !has_needed_interfaces(uvcs)) {
            LOG_WARNING("KT7 group_devices is empty.");
            continue;
        }
        // Runs after both checks, so a rejected camera keeps its command interface in the group.
        // The check above also guarantees that front() has a record to return.
        auto hwm = take_command_interface(group.usb_devices, uvcs.front());
        results.push_back(std::make_shared<kt7_info>(ctx, uvcs, std::move(hwm), hids));
        chosen.insert(chosen.end(), uvcs.begin(), uvcs.end());
    }
    // Trimming waits until the loop has ended and removes the records of all accepted cameras in
    // one go.
    trim_device_list(group.uvc_devices, chosen);
    return results;
}

std::shared_ptr<device_interface> kt7_info::create(std::shared_ptr<context> ctx,
                                                   bool register_device_notifications) const {
    // Guards the front() call on the next line, which needs at least one UVC record.
    if (depth_.empty()) throw std::runtime_error("Depth Camera not found!");
    const auto pid = depth_.front().pid;
    const platform::backend_device_group group{depth_, hwm_, hid_};

    // Several ids may share one class, as the three of ox711_device do. An id that passes the
    // product filter but has no case here is still listed, and fails with the exception below when
    // the device is created.
    switch (pid) {
    case 0x0AD1:
        return std::make_shared<ox700_device>(ctx, group, register_device_notifications);
    case 0x0B0C:
        return std::make_shared<ox702_device>(ctx, group, register_device_notifications);
    case 0x0AD2:
    case 0x0AD6:
    case 0x0B03:
        return std::make_shared<ox711_device>(ctx, group, register_device_notifications);
    case 0x0AF6:
        return std::make_shared<ox722_device>(ctx, group, register_device_notifications);
    case 0x0AD4:
        return std::make_shared<ox733_device>(ctx, group, register_device_notifications);
    case 0x0AD3:
        return std::make_shared<ox713_device>(ctx, group, register_device_notifications);
    case 0x0B07:
        return std::make_shared<ox736_device>(ctx, group, register_device_notifications);
    case 0x0AFE:
        return std::make_shared<ox722_mm_device>(ctx, group, register_device_notifications);
    case 0x0AD5:
        return std::make_shared<ox733_mm_device>(ctx, group, register_device_notifications);
    case 0x0B01:
        return std::make_shared<ox733_rgb_mm_device>(ctx, group, register_device_notifications);
    default:
        break;
    }
    throw std::runtime_error(to_string() << "Unsupported OX700 model! " << pid_text(pid));
}

}  // namespace liborvix
