// Listing every discrete mode a device offers, and its streaming interfaces.
#include "libuvc/uvc_formats.h"
#include "libuvc/uvc_mode_matching.h"
#include "libuvc/uvc_negotiation.h"
#include "libuvc/uvc_result.h"

namespace liborvix::libuvc {

namespace {

// Appends one entry per discrete interval of every frame of every format of `si`.
void list_modes(const uvc_streaming_interface* si, uvc_format_entry**& tail) {
    // The tail refers to the caller's variable and always points at the null link that ends the
    // list. Successive calls therefore extend one list in descriptor order, without walking it
    // again.
    for (const uvc_format_descriptor* format = si->format_descriptors; format; format = format->next) {
        uint32_t fourcc = uvc_fourcc_of_guid(format->guidFormat);
        for (const uvc_frame_descriptor* frame = format->frame_descriptors; frame; frame = frame->next) {
            // A continuous frame gives a range instead of single intervals, so it has no modes to
            // list.
            if (frame->is_continuous()) continue;
            // The intervals end with a 0, which must be present as the loop checks no size.
            for (const uint32_t* interval = frame->intervals.data(); *interval; ++interval) {
                *tail = new uvc_format_entry{frame->wWidth, frame->wHeight, fourcc, uvc_fps_of_interval(*interval),
                                             nullptr};
                tail = &(*tail)->next;
            }
        }
    }
}

// Frees a list handed out by the listing functions, entry by entry.
template <class Entry>
int delete_list(Entry* list) {
    while (list) {
        // Read before the entry is deleted. A null list simply skips the loop.
        Entry* next = list->next;
        delete list;
        list = next;
    }
    return UVC_SUCCESS;
}

}  // namespace

int uvc_get_available_formats_all(uvc_device_handle* devh, uvc_format_entry** list) {
    if (!devh || !list) return UVC_ERROR_INVALID_PARAM;
    uvc_format_entry* head = nullptr;
    uvc_format_entry** tail = &head;
    for (const uvc_streaming_interface* si = devh->info->streaming_interfaces; si; si = si->next) list_modes(si, tail);
    // When there are no discrete modes the caller's pointer is left as it was and the call still
    // succeeds, so callers should set it to null beforehand.
    if (head) *list = head;
    return UVC_SUCCESS;
}

int uvc_get_available_formats(uvc_device_handle* devh, int interface_number, uvc_format_entry** list) {
    if (!devh || !list) return UVC_ERROR_INVALID_PARAM;
    const uvc_streaming_interface* si = uvc_find_streaming_interface(devh, interface_number);
    // An unknown interface number is an error, whereas a known interface without discrete modes is
    // a success that leaves the caller's pointer unchanged.
    if (!si) return UVC_ERROR_INVALID_PARAM;
    uvc_format_entry* head = nullptr;
    uvc_format_entry** tail = &head;
    list_modes(si, tail);
    if (head) *list = head;
    return UVC_SUCCESS;
}

int uvc_free_formats(uvc_format_entry* list) { return delete_list(list); }

// Unlike the format listings this always writes the result on success, null when there is no
// streaming interface. Each entry carries the bInterfaceNumber that uvc_get_available_formats
// takes.
int uvc_get_available_streams(uvc_device_handle* devh, uvc_stream_entry** list) {
    if (!devh || !list) return UVC_ERROR_INVALID_PARAM;
    uvc_stream_entry* head = nullptr;
    uvc_stream_entry** tail = &head;
    for (const uvc_streaming_interface* si = devh->info->streaming_interfaces; si; si = si->next) {
        *tail = new uvc_stream_entry{si->bInterfaceNumber, nullptr};
        tail = &(*tail)->next;
    }
    *list = head;
    return UVC_SUCCESS;
}

int uvc_free_streams(uvc_stream_entry* list) { return delete_list(list); }

}  // namespace liborvix::libuvc
