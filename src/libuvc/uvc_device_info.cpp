/*
 * Builds the descriptor model of a video function from the device's configuration 0 and answers
 * look-ups on it. The model is a tree of linked lists whose destructors free it from the top down,
 * together with the libusb configuration it was read from. The look-ups return pointers into the
 * model of an open handle, so these end with the handle and must not be freed by the caller.
 */
#include "libuvc/uvc_device_info.h"

#include <libusb.h>

#include <new>

#include "libuvc/uvc_descriptor_parser.h"
#include "libuvc/uvc_list.h"
#include "libuvc/uvc_result.h"

namespace liborvix::libuvc {

uvc_format_descriptor::~uvc_format_descriptor() { list_delete_all(frame_descriptors); }

uvc_streaming_interface::~uvc_streaming_interface() { list_delete_all(format_descriptors); }

// Each streaming interface releases its formats and each format its frames, so one delete frees a
// complete or a half-parsed model.
uvc_device_info::~uvc_device_info() {
    list_delete_all(camera_terminals);
    list_delete_all(selector_units);
    list_delete_all(processing_units);
    list_delete_all(extension_units);
    list_delete_all(streaming_interfaces);
    if (config) libusb_free_config_descriptor(config);
}

int uvc_get_device_info2(uvc_device* dev, uvc_device_info** info, int interface_number) {
    if (!dev || !info) return UVC_ERROR_INVALID_PARAM;
    auto* created = new (std::nothrow) uvc_device_info;
    if (!created) return UVC_ERROR_NO_MEM;
    if (libusb_get_config_descriptor(dev->usb_device, 0, &created->config) != 0) {
        // Keeps the destructor from freeing a configuration that libusb never delivered.
        created->config = nullptr;
        delete created;
        return UVC_ERROR_IO;
    }
    int result = uvc_parse_device_info(dev, created, interface_number);
    // The parser may have filled some lists before it failed; the destructor frees those too. The
    // caller's pointer is written only on success.
    if (result < 0) {
        delete created;
        return result;
    }
    *info = created;
    return UVC_SUCCESS;
}

int uvc_get_device_info(uvc_device* dev, uvc_device_info** info) { return uvc_get_device_info2(dev, info, 0); }

void uvc_free_device_info(uvc_device_info* info) { delete info; }

// The list can hold input terminals of other types, so this takes the first one of camera type,
// which need not be the head, and null when there is none.
const uvc_input_terminal* uvc_get_camera_terminal(uvc_device_handle* devh) {
    for (const uvc_input_terminal* it = devh->info->camera_terminals; it; it = it->next)
        if (it->wTerminalType == UVC_ITT_CAMERA) return it;
    return nullptr;
}

const uvc_input_terminal* uvc_get_input_terminals(uvc_device_handle* devh) { return devh->info->camera_terminals; }

const uvc_input_terminal* uvc_get_output_terminals(uvc_device_handle*) { return nullptr; }

const uvc_selector_unit* uvc_get_selector_units(uvc_device_handle* devh) { return devh->info->selector_units; }

const uvc_processing_unit* uvc_get_processing_units(uvc_device_handle* devh) {
    return devh->info->processing_units;
}

const uvc_extension_unit* uvc_get_extension_units(uvc_device_handle* devh) { return devh->info->extension_units; }

const uvc_format_descriptor* uvc_get_format_descs(uvc_device_handle* devh) {
    // Formats of further streaming interfaces are not reached from here; without any interface the
    // result is null.
    return devh->info->streaming_interfaces ? devh->info->streaming_interfaces->format_descriptors : nullptr;
}

}  // namespace liborvix::libuvc
