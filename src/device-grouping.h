// Free functions the device pickers share: grouping interface records into cameras, filtering
// them by product and interface number, and taking claimed records out of a list.
#pragma once
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "backend-records.h"

namespace liborvix {

// Records sharing a unique id, in input order within a group; groups in ascending byte-wise order
// of unique id.
std::vector<std::vector<platform::uvc_device_info>> group_devices_by_unique_id(
        const std::vector<platform::uvc_device_info>& devices);

// For each group, the HID records whose unique id is the group's (its first record's) or "*".
std::vector<std::pair<std::vector<platform::uvc_device_info>, std::vector<platform::hid_device_info>>>
group_devices_and_hids_by_unique_id(const std::vector<std::vector<platform::uvc_device_info>>& groups,
                                    const std::vector<platform::hid_device_info>& hids);

std::vector<platform::uvc_device_info> filter_by_product(const std::vector<platform::uvc_device_info>& devices,
                                                         const std::set<uint16_t>& pid_list);
std::vector<platform::usb_device_info> filter_by_product(const std::vector<platform::usb_device_info>& devices,
                                                         const std::set<uint16_t>& pid_list);

// Removes every record equal to a chosen one; the rest keep their order.
void trim_device_list(std::vector<platform::uvc_device_info>& devices,
                      const std::vector<platform::uvc_device_info>& chosen);
void trim_device_list(std::vector<platform::usb_device_info>& devices,
                      const std::vector<platform::usb_device_info>& chosen);

bool mi_present(const std::vector<platform::uvc_device_info>& devices, uint32_t mi);
// A copy of the first record with that interface number; invalid_value_exception without one.
platform::uvc_device_info get_mi(const std::vector<platform::uvc_device_info>& devices, uint32_t mi);
std::vector<platform::uvc_device_info> filter_by_mi(const std::vector<platform::uvc_device_info>& devices,
                                                    uint32_t mi);

}  // namespace liborvix
