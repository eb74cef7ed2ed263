/*
 * Finds video functions on the bus and manages the counted entries that stand for them. A listing
 * walks libusb's devices and makes one entry per streaming alternate setting; the find functions
 * filter such a listing by ids and serial number, and keep only the matches alive. Each reference
 * on an entry is paired with one on its libusb device, so an entry stays usable after the list it
 * came from is freed.
 */
#include "libuvc/uvc_device_list.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "libuvc/uvc_result.h"

namespace liborvix::libuvc {

namespace {

constexpr uint8_t USB_CLASS_VIDEO = 14;
constexpr uint8_t VIDEO_SUBCLASS_STREAMING = 2;
// USB allows at most seven port numbers in a path, so eight always suffice.
constexpr int MAX_PORT_NUMBERS = 8;
constexpr int STRING_BUFFER_SIZE = 64;  // keeps at most 63 characters

bool is_video_streaming(const libusb_interface_descriptor& alt) {
    return alt.bInterfaceClass == USB_CLASS_VIDEO && alt.bInterfaceSubClass == VIDEO_SUBCLASS_STREAMING;
}

// Appends one entry per VideoStreaming alternate setting of the device's configuration 0.
void collect_video_functions(uvc_context* ctx, libusb_device* usb_device, std::vector<uvc_device*>& entries) {
    libusb_config_descriptor* config = nullptr;
    // A device whose configuration cannot be read adds no entries and does not fail the listing.
    if (libusb_get_config_descriptor(usb_device, 0, &config) != 0) return;
    libusb_device_descriptor device_descriptor;
    if (libusb_get_device_descriptor(usb_device, &device_descriptor) == 0) {
        for (int k = 0; k < config->bNumInterfaces; ++k) {
            const libusb_interface& itf = config->interface[k];
            // An interface with streaming alternate settings 0 to 3 gives four entries with the
            // same interface_index, so one camera can show up several times.
            for (int a = 0; a < itf.num_altsetting; ++a) {
                if (!is_video_streaming(itf.altsetting[a])) continue;
                auto* entry = new uvc_device;
                entry->ctx = ctx;
                // Matches the entry's initial count of 1 and keeps the device alive after libusb's
                // own list is freed.
                entry->usb_device = libusb_ref_device(usb_device);
                // This is the position in the configuration, which need not equal
                // bInterfaceNumber.
                entry->interface_index = k;
                entries.push_back(entry);
            }
        }
    }
    libusb_free_config_descriptor(config);
}

uvc_device** to_null_terminated(const std::vector<uvc_device*>& entries) {
    // The extra slot holds the terminating null, so an empty result is still a valid list that
    // must be freed.
    auto** list = new uvc_device*[entries.size() + 1];
    std::copy(entries.begin(), entries.end(), list);
    list[entries.size()] = nullptr;
    return list;
}

std::string read_ascii_string(libusb_device_handle* usb_handle, uint8_t index) {
    // Index 0 is how a USB descriptor says that it has no such string.
    if (index == 0) return {};
    unsigned char text[STRING_BUFFER_SIZE] = {};
    int length = libusb_get_string_descriptor_ascii(usb_handle, index, text, sizeof(text));
    if (length <= 0) return {};
    // A reported length of 64 is cut to 63, so the last byte stays out; strnlen then ends the text
    // at an earlier zero byte.
    size_t kept = std::min(static_cast<size_t>(length), sizeof(text) - 1);
    return std::string(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), kept));
}

// A serial number that was asked for never matches an empty one, so a device that could not be
// opened to read its strings is passed over even when sn is "".
bool matches(const uvc_device_descriptor& desc, int vid, int pid, const char* sn) {
    return (vid == 0 || vid == desc.idVendor) && (pid == 0 || pid == desc.idProduct) &&
           (!sn || (!desc.serialNumber.empty() && desc.serialNumber == sn));
}

// Every entry of the bus matching the ids and serial number, each with a reference for the caller.
int find_matching(uvc_context* ctx, int vid, int pid, const char* sn, bool first_only,
                  std::vector<uvc_device*>& found) {
    uvc_device** list = nullptr;
    int result = uvc_get_device_list(ctx, &list);
    if (result < 0) return result;
    for (uvc_device** it = list; *it; ++it) {
        uvc_device_descriptor* desc = nullptr;
        // An entry that cannot be described is skipped, and the search goes on.
        if (uvc_get_device_descriptor(*it, &desc) != 0) continue;
        bool hit = matches(*desc, vid, pid, sn);
        uvc_free_device_descriptor(desc);
        if (!hit) continue;
        // Taken before the list is freed: a match goes from 1 to 2 here and back to 1 below, while
        // the others drop to 0 and are deleted.
        uvc_ref_device(*it);
        found.push_back(*it);
        if (first_only) break;
    }
    uvc_free_device_list(list, 1);
    return UVC_SUCCESS;
}

}  // namespace

int uvc_get_device_list(uvc_context* ctx, uvc_device*** list) {
    if (!ctx || !list) return UVC_ERROR_INVALID_PARAM;
    libusb_device** usb_list = nullptr;
    ssize_t count = libusb_get_device_list(ctx->usb_context, &usb_list);
    if (count < 0) return UVC_ERROR_IO;
    std::vector<uvc_device*> entries;
    for (ssize_t i = 0; i < count; ++i) collect_video_functions(ctx, usb_list[i], entries);
    // Drops libusb's references as well; devices with entries survive through the references taken
    // for these.
    libusb_free_device_list(usb_list, 1);
    *list = to_null_terminated(entries);
    return UVC_SUCCESS;
}

void uvc_free_device_list(uvc_device** list, uint8_t drop_references) {
    if (!list) return;
    // Without drop_references only the array is freed, and the caller still owns a reference on
    // each entry.
    if (drop_references)
        for (uvc_device** it = list; *it; ++it) uvc_unref_device(*it);
    delete[] list;
}

int uvc_get_device_descriptor(uvc_device* dev, uvc_device_descriptor** desc) {
    if (!dev || !desc) return UVC_ERROR_INVALID_PARAM;
    libusb_device_descriptor usb_desc;
    int result = libusb_get_device_descriptor(dev->usb_device, &usb_desc);
    if (result < 0) return result;
    auto* out = new uvc_device_descriptor;
    out->idVendor = usb_desc.idVendor;
    out->idProduct = usb_desc.idProduct;
    libusb_device_handle* usb_handle = nullptr;
    // Opening may fail, for instance for lack of permission. The call still succeeds then, with
    // the ids set and the texts empty.
    if (libusb_open(dev->usb_device, &usb_handle) == 0) {
        out->serialNumber = read_ascii_string(usb_handle, usb_desc.iSerialNumber);
        out->manufacturer = read_ascii_string(usb_handle, usb_desc.iManufacturer);
        out->product = read_ascii_string(usb_handle, usb_desc.iProduct);
        libusb_close(usb_handle);
    }
    *desc = out;
    return UVC_SUCCESS;
}

void uvc_free_device_descriptor(uvc_device_descriptor* desc) { delete desc; }

int uvc_find_device(uvc_context* ctx, uvc_device** dev, int vid, int pid, const char* sn) {
    if (!ctx || !dev) return UVC_ERROR_INVALID_PARAM;
    std::vector<uvc_device*> found;
    int result = find_matching(ctx, vid, pid, sn, true, found);
    if (result < 0) return result;
    // No match is an error and leaves the caller's pointer untouched.
    if (found.empty()) return UVC_ERROR_NO_DEVICE;
    *dev = found.front();
    return UVC_SUCCESS;
}

// The matches come in a list of their own, each with one reference; uvc_free_device_list with
// drop_references set releases both. A device appears once per matching entry.
int uvc_find_devices(uvc_context* ctx, uvc_device*** devs, int vid, int pid, const char* sn) {
    if (!ctx || !devs) return UVC_ERROR_INVALID_PARAM;
    std::vector<uvc_device*> found;
    int result = find_matching(ctx, vid, pid, sn, false, found);
    if (result < 0) return result;
    if (found.empty()) return UVC_ERROR_NO_DEVICE;
    *devs = to_null_terminated(found);
    return UVC_SUCCESS;
}

void uvc_ref_device(uvc_device* dev) {
    // Relaxed order is enough, because the caller must already hold a reference that keeps the
    // entry alive.
    dev->ref.fetch_add(1, std::memory_order_relaxed);
    libusb_ref_device(dev->usb_device);
}

void uvc_unref_device(uvc_device* dev) {
    // Read before the count drops: afterwards another thread may release the last reference and
    // delete the entry.
    libusb_device* usb_device = dev->usb_device;
    // fetch_sub returns the old count, so 1 means that this was the last reference.
    // Acquire-release order makes the other threads' earlier use of the entry visible before the
    // delete.
    bool last = dev->ref.fetch_sub(1, std::memory_order_acq_rel) == 1;
    libusb_unref_device(usb_device);
    if (last) delete dev;
}

uint8_t uvc_get_bus_number(uvc_device* dev) { return libusb_get_bus_number(dev->usb_device); }

uint8_t uvc_get_device_address(uvc_device* dev) { return libusb_get_device_address(dev->usb_device); }

std::string uvc_get_port_path(uvc_device* dev) {
    uint8_t ports[MAX_PORT_NUMBERS];
    // On an error the count is negative, so the loop adds nothing and the two dashes stand side by
    // side.
    int count = libusb_get_port_numbers(dev->usb_device, ports, MAX_PORT_NUMBERS);
    std::string path = std::to_string(uvc_get_bus_number(dev)) + "-";
    for (int i = 0; i < count; ++i) {
        if (i) path += '.';
        path += std::to_string(ports[i]);
    }
    return path + "-" + std::to_string(uvc_get_device_address(dev));
}

}  // namespace liborvix::libuvc
