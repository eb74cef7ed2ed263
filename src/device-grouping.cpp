/*
 * Sorts flat lists of interface records into cameras and narrows such lists down by product or
 * interface number. The functions share no state and return copies, except for trimming, which
 * edits the caller's vector in place. Product filtering and trimming are each written once as a
 * template, and thin overloads apply them to UVC and USB records.
 */
#include "device-grouping.h"

#include <algorithm>
#include <map>
#include <string>

#include "exceptions.h"

namespace liborvix {

std::vector<std::vector<platform::uvc_device_info>> group_devices_by_unique_id(
        const std::vector<platform::uvc_device_info>& devices) {
    // The map's key order sorts the groups, and a key appears only when a record is pushed under
    // it, so no group is empty. Ids "b", "a", "b" give one group with the "a" record, then one
    // with both "b" records.
    std::map<std::string, std::vector<platform::uvc_device_info>> by_id;
    for (const auto& info : devices) by_id[info.unique_id].push_back(info);
    std::vector<std::vector<platform::uvc_device_info>> groups;
    groups.reserve(by_id.size());
    for (auto& entry : by_id) groups.push_back(std::move(entry.second));
    return groups;
}

std::vector<std::pair<std::vector<platform::uvc_device_info>, std::vector<platform::hid_device_info>>>
group_devices_and_hids_by_unique_id(const std::vector<std::vector<platform::uvc_device_info>>& groups,
                                    const std::vector<platform::hid_device_info>& hids) {
    std::vector<std::pair<std::vector<platform::uvc_device_info>, std::vector<platform::hid_device_info>>> result;
    for (const auto& group : groups) {
        std::vector<platform::hid_device_info> matching;
        // An empty group has no first record to compare with. It skips the search yet still gets
        // an entry, which keeps the result parallel to the groups.
        if (!group.empty()) {
            // HID records are copied, not used up, so a "*" record joins each non-empty group:
            // with groups A and B and HID ids "A" and "*", A gets both records and B gets the "*"
            // one.
            for (const auto& hid : hids)
                if (hid.unique_id == group.front().unique_id || hid.unique_id == "*") matching.push_back(hid);
        }
        result.emplace_back(group, std::move(matching));
    }
    return result;
}

namespace {

template <class Record>
std::vector<Record> records_of_products(const std::vector<Record>& devices, const std::set<uint16_t>& pid_list) {
    std::vector<Record> result;
    for (const auto& info : devices)
        if (pid_list.count(info.pid)) result.push_back(info);
    return result;
}

template <class Record>
void remove_chosen(std::vector<Record>& devices, const std::vector<Record>& chosen) {
    if (chosen.empty()) return;
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [&](const Record& info) {
                                     // What counts as the same record is decided by the record
                                     // type's operator==.
                                     return std::find(chosen.begin(), chosen.end(), info) != chosen.end();
                                 }),
                  devices.end());
}

}  // namespace

std::vector<platform::uvc_device_info> filter_by_product(const std::vector<platform::uvc_device_info>& devices,
                                                         const std::set<uint16_t>& pid_list) {
    return records_of_products(devices, pid_list);
}

std::vector<platform::usb_device_info> filter_by_product(const std::vector<platform::usb_device_info>& devices,
                                                         const std::set<uint16_t>& pid_list) {
    return records_of_products(devices, pid_list);
}

void trim_device_list(std::vector<platform::uvc_device_info>& devices,
                      const std::vector<platform::uvc_device_info>& chosen) {
    remove_chosen(devices, chosen);
}

void trim_device_list(std::vector<platform::usb_device_info>& devices,
                      const std::vector<platform::usb_device_info>& chosen) {
    remove_chosen(devices, chosen);
}

bool mi_present(const std::vector<platform::uvc_device_info>& devices, uint32_t mi) {
    return std::any_of(devices.begin(), devices.end(), [mi](const platform::uvc_device_info& info) {
        return info.mi == mi;
    });
}

// Throws when nothing matches, whereas filter_by_mi returns an empty list; mi_present tells
// beforehand whether a match exists.
platform::uvc_device_info get_mi(const std::vector<platform::uvc_device_info>& devices, uint32_t mi) {
    for (const auto& info : devices)
        if (info.mi == mi) return info;
    throw invalid_value_exception("Interface not found!");
}

std::vector<platform::uvc_device_info> filter_by_mi(const std::vector<platform::uvc_device_info>& devices,
                                                    uint32_t mi) {
    std::vector<platform::uvc_device_info> result;
    for (const auto& info : devices)
        if (info.mi == mi) result.push_back(info);
    return result;
}

}  // namespace liborvix
