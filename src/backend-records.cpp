/*
 * Gives the bus records their text form and their equality, and converts monotonic times to
 * wall-clock times. A group builds both from its members: its text joins the records' own texts
 * under one heading per non-empty list, and its equality runs list_changed over the lists, which
 * in turn uses the record operators here.
 */
#include "backend-records.h"

#include <chrono>
#include <sstream>

namespace liborvix {
namespace platform {

const std::map<usb_spec, std::string> usb_spec_names = {
    {usb_undefined, "Undefined"}, {usb1_type, "1.0"}, {usb1_1_type, "1.1"}, {usb2_type, "2.0"},
    {usb2_1_type, "2.1"},         {usb3_type, "3.0"}, {usb3_1_type, "3.1"}, {usb3_2_type, "3.2"},
};

namespace {
unsigned as_number(usb_spec spec) { return static_cast<unsigned>(spec); }
}  // namespace

uvc_device_info::operator std::string() const {
    std::ostringstream s;
    // std::hex stays in force for every later number, so a pid of 255 prints as "ff", with no
    // prefix or padding; the string fields are unaffected.
    s << std::hex << "id- " << id << "\nvid- " << vid << "\npid- " << pid << "\nmi- " << mi << "\nunique_id- "
      << unique_id << "\npath- " << device_path << "\nsusb specification- " << as_number(usb_specification);
    return s.str();
}

usb_device_info::operator std::string() const {
    // `id` is left out of this text but counts in operator==, so two unequal records can print
    // alike.
    std::ostringstream s;
    s << std::hex << "vid- " << vid << "\npid- " << pid << "\nmi- " << mi << "\nsusb specification- "
      << as_number(usb_specification) << "\nunique_id- " << unique_id;
    return s.str();
}

hid_device_info::operator std::string() const {
    return "id- " + id + "\nvid- " + vid + "\npid- " + pid + "\nunique_id- " + unique_id + "\npath- " + device_path;
}

bool operator==(const uvc_device_info& a, const uvc_device_info& b) {
    return a.vid == b.vid && a.pid == b.pid && a.mi == b.mi && a.unique_id == b.unique_id && a.id == b.id &&
           a.device_path == b.device_path && a.usb_specification == b.usb_specification;
}

bool operator==(const usb_device_info& a, const usb_device_info& b) {
    return a.id == b.id && a.vid == b.vid && a.pid == b.pid && a.mi == b.mi && a.unique_id == b.unique_id &&
           a.usb_specification == b.usb_specification;
}

bool operator==(const hid_device_info& a, const hid_device_info& b) {
    return a.id == b.id && a.vid == b.vid && a.pid == b.pid && a.unique_id == b.unique_id &&
           a.device_path == b.device_path;
}

bool operator==(const playback_device_info& a, const playback_device_info& b) { return a.file_path == b.file_path; }

bool operator==(const tq9_device_info& a, const tq9_device_info& b) { return a.device_ptr == b.device_ptr; }

bool backend_device_group::operator==(const backend_device_group& other) const {
    // Order within a list is ignored, and duplicates make the result depend on the side: {A, A} ==
    // {A, B} holds, but {A, B} == {A, A} does not, as B finds no match.
    return !list_changed(uvc_devices, other.uvc_devices) && !list_changed(hid_devices, other.hid_devices) &&
           !list_changed(playback_devices, other.playback_devices) && !list_changed(tq9_devices, other.tq9_devices);
}

// Unlike equality, the text includes the USB list. An empty group gives an empty string.
backend_device_group::operator std::string() const {
    std::string text;
    if (!uvc_devices.empty()) {
        text += "uvc devices:\n";
        for (const auto& uvc : uvc_devices) text += std::string(uvc) + "\n\n";
    }
    if (!usb_devices.empty()) {
        text += "usb devices:\n";
        for (const auto& usb : usb_devices) text += std::string(usb) + "\n\n";
    }
    if (!hid_devices.empty()) {
        text += "hid devices: \n";
        for (const auto& hid : hid_devices) text += std::string(hid) + "\n\n";
    }
    if (!playback_devices.empty()) {
        text += "playback devices: \n";
        for (const auto& playback : playback_devices) text += playback.file_path + "\n\n";
    }
    return text;
}

}  // namespace platform

double monotonic_to_realtime(double time) {
    using namespace std::chrono;
    // The two clocks have different epochs, so their current difference serves as the offset: wall
    // 1000000 and monotonic 4000 turn 3500.25 into 999500.25. It is measured anew on each call, so
    // adjusting the system clock changes what the same `time` maps to.
    const auto wall = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const auto monotonic = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return time + static_cast<double>(wall - monotonic);
}

}  // namespace liborvix
