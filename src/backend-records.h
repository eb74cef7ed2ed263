// Records that describe the interfaces of a camera found on the bus, the group of them that makes
// one device, and the one-way list comparison used to notice that the bus changed.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace liborvix {
namespace platform {

// USB specification of a link: major version in the high byte, minor in the high nibble of the low.
enum usb_spec : uint16_t {
    usb_undefined = 0,
    usb1_type = 0x0100,
    usb1_1_type = 0x0110,
    usb2_type = 0x0200,
    usb2_1_type = 0x0210,
    usb3_type = 0x0300,
    usb3_1_type = 0x0310,
    usb3_2_type = 0x0320,
};

// Display texts of the codes above ("Undefined", "1.0" ... "3.2"); complete at load, then only read.
extern const std::map<usb_spec, std::string> usb_spec_names;

struct uvc_device_info {
    std::string id;
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint16_t mi = 0;
    std::string unique_id;  // shared by every interface of one physical camera
    std::string device_path;
    usb_spec usb_specification = usb_undefined;

    operator std::string() const;
};

struct usb_device_info {
    std::string id;
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint16_t mi = 0;
    std::string unique_id;
    usb_spec usb_specification = usb_undefined;

    operator std::string() const;
};

// Vendor and product ids are the texts the HID layer reports, not numbers.
struct hid_device_info {
    std::string id;
    std::string vid;
    std::string pid;
    std::string unique_id;
    std::string device_path;

    operator std::string() const;
};

struct playback_device_info {
    std::string file_path;
};

// A tracking-module interface: an opaque, non-owning handle. No backend here produces one.
struct tq9_device_info {
    void* device_ptr = nullptr;
};

bool operator==(const uvc_device_info& a, const uvc_device_info& b);
bool operator==(const usb_device_info& a, const usb_device_info& b);
bool operator==(const hid_device_info& a, const hid_device_info& b);
bool operator==(const playback_device_info& a, const playback_device_info& b);
bool operator==(const tq9_device_info& a, const tq9_device_info& b);

// The interfaces that make up one device.
struct backend_device_group {
    backend_device_group() = default;
    backend_device_group(const std::vector<uvc_device_info>& uvc, const std::vector<usb_device_info>& usb,
                         const std::vector<hid_device_info>& hid)
        : uvc_devices(uvc), usb_devices(usb), hid_devices(hid) {}
    explicit backend_device_group(const std::vector<playback_device_info>& playback) : playback_devices(playback) {}

    std::vector<uvc_device_info> uvc_devices;
    std::vector<usb_device_info> usb_devices;
    std::vector<hid_device_info> hid_devices;
    std::vector<playback_device_info> playback_devices;
    std::vector<tq9_device_info> tq9_devices;

    // The USB list takes no part: groups that differ only there are equal.
    bool operator==(const backend_device_group& other) const;
    operator std::string() const;
};

}  // namespace platform

// True when the lists differ. Deliberately one-way and blind to multiplicity: with equal lengths,
// the lists count as unchanged when every element of `first` has an equal somewhere in `second`.
template <class T, class Equal = std::equal_to<T>>
bool list_changed(const std::vector<T>& first, const std::vector<T>& second, Equal equal = Equal()) {
    if (first.size() != second.size()) return true;
    for (const auto& a : first) {
        bool matched = false;
        for (const auto& b : second) {
            if (equal(a, b)) {
                matched = true;
                break;
            }
        }
        if (!matched) return true;
    }
    return false;
}

// The instant `time` (milliseconds on the monotonic clock) as milliseconds of the wall clock.
double monotonic_to_realtime(double time);

}  // namespace liborvix
