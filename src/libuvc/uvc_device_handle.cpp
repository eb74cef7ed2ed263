/*
 * Turns a device entry into a live handle and takes it down again. Opening goes from the USB
 * handle through the descriptor model and the claim of the control interface to the optional
 * status transfer, and only a complete handle joins the context's open_handles list. That list
 * also decides the life of the event thread: on a context that owns its libusb context, the first
 * handle starts it and closing the last one joins it. Closing undoes the steps while events are
 * still being handled, because cancelled transfers must be reported back before their memory goes.
 */
#include "libuvc/uvc_device_handle.h"

#include <libusb.h>

#include <new>

#include "libuvc/uvc_context.h"
#include "libuvc/uvc_device_info.h"
#include "libuvc/uvc_device_list.h"
#include "libuvc/uvc_list.h"
#include "libuvc/uvc_result.h"
#include "libuvc/uvc_status.h"
#include "libuvc/uvc_stream.h"

namespace liborvix::libuvc {

namespace {

constexpr uint16_t ISIGHT_VENDOR = 0x05AC;
constexpr uint16_t ISIGHT_PRODUCT = 0x8501;

// Shared by detaching and attaching a kernel driver. "Not found" means there was no driver to move
// and "not supported" that the platform cannot do it; neither stands in the way of using the
// interface, so only other errors count as failures.
bool detach_allows_claim(int detach_result) {
    return detach_result == LIBUSB_SUCCESS || detach_result == LIBUSB_ERROR_NOT_FOUND ||
           detach_result == LIBUSB_ERROR_NOT_SUPPORTED;
}

// A descriptor that cannot be read counts as no match, so desc is looked at only after a
// successful call.
bool is_isight(libusb_device* usb_device) {
    libusb_device_descriptor desc;
    return libusb_get_device_descriptor(usb_device, &desc) == 0 && desc.idVendor == ISIGHT_VENDOR &&
           desc.idProduct == ISIGHT_PRODUCT;
}

// Undoes a partly done open: gives the control interface back, closes the USB handle and drops
// the open's reference on the entry.
int abandon_open(uvc_device_handle* devh, int result) {
    // The info is still null when reading the descriptors failed, and then no interface had been
    // claimed either.
    if (devh->info) uvc_release_if(devh, devh->info->bInterfaceNumber);
    libusb_close(devh->usb_handle);
    uvc_unref_device(devh->dev);
    uvc_free_devh(devh);
    return result;
}

// libusb 1.0.26 returns from setting an alternate setting on a device that has gone away
// with the handle's lock still held, and the later close then aborts. Asking whether a kernel
// driver is bound reads the same "device gone" mark without taking that lock.
bool device_gone(libusb_device_handle* usb_handle, int interface_index) {
    // Any other answer, including "not supported", counts as the device still being there.
    return libusb_kernel_driver_active(usb_handle, interface_index) == LIBUSB_ERROR_NO_DEVICE;
}

// Holds only while devh is still linked, so uvc_close asks before it unlinks the handle.
bool is_last_open_handle(const uvc_context* ctx, const uvc_device_handle* devh) {
    return ctx->open_handles == devh && !devh->next;
}

}  // namespace

int uvc_open2(uvc_device* dev, uvc_device_handle** device_handle, int interface_number) {
    if (!dev || !device_handle) return UVC_ERROR_INVALID_PARAM;
    libusb_device_handle* usb_handle = nullptr;
    int result = libusb_open(dev->usb_device, &usb_handle);
    if (result < 0) return result;

    // The open handle keeps its own reference on the entry, so the caller may drop its own right
    // after opening. uvc_close or abandon_open gives this one back.
    uvc_ref_device(dev);
    uvc_context* ctx = dev->ctx;
    auto* devh = new (std::nothrow) uvc_device_handle;
    if (!devh) {
        libusb_close(usb_handle);
        uvc_unref_device(dev);
        return UVC_ERROR_NO_MEM;
    }
    devh->dev = dev;
    devh->usb_handle = usb_handle;

    // From here on every failure goes through abandon_open, which relies on dev and usb_handle
    // being set already.
    result = uvc_get_device_info2(dev, &devh->info, interface_number);
    if (result < 0) return abandon_open(devh, result);
    result = uvc_claim_if(devh, devh->info->bInterfaceNumber);
    if (result < 0) return abandon_open(devh, result);
    devh->isight_device = is_isight(dev->usb_device) ? 1 : 0;
    // Address 0 means that the control interface has no status endpoint, and status_transfer then
    // stays null.
    if (devh->info->bEndpointAddress) {
        result = uvc_start_status_transfer(devh);
        if (result < 0) return abandon_open(devh, result);
    }

    // Must come before the append, since an empty list is what marks the first handle. With a
    // libusb context owned by the caller no thread is started, and the caller handles events.
    if (ctx->owns_usb_context && !ctx->open_handles) uvc_start_handler_thread(ctx);
    list_append(ctx->open_handles, devh);
    *device_handle = devh;
    return UVC_SUCCESS;
}

int uvc_open(uvc_device* dev, uvc_device_handle** device_handle) { return uvc_open2(dev, device_handle, 0); }

void uvc_close(uvc_device_handle* devh) {
    if (!devh) return;
    // Read now, because dropping the reference below may delete the entry.
    uvc_context* ctx = devh->dev->ctx;
    // Transfers end first: they need the open USB handle, and their cancellation is reported only
    // while somebody handles events.
    uvc_end_status_transfer(devh);
    if (devh->streams) uvc_stop_streaming(devh);
    uvc_release_if(devh, devh->info->bInterfaceNumber);

    if (ctx->owns_usb_context && is_last_open_handle(ctx, devh)) {
        // The order matters: the stop request has to be visible before libusb_close wakes the
        // loop, or the thread could go back to waiting and the join would hang.
        uvc_request_handler_stop(ctx);
        libusb_close(devh->usb_handle);  // wakes the event loop, which then sees the stop request
        if (ctx->event_thread.joinable()) ctx->event_thread.join();
    } else {
        libusb_close(devh->usb_handle);
    }

    list_unlink(ctx->open_handles, devh);
    // Takes back the reference from uvc_open2; the entry lives on if the caller holds another.
    uvc_unref_device(devh->dev);
    uvc_free_devh(devh);
}

// Counts open handles, not devices on the bus: two handles on one camera count as 2, and a null
// context gives 0.
int uvc_num_devices(uvc_context* ctx) { return ctx ? static_cast<int>(list_length(ctx->open_handles)) : 0; }

uvc_device* uvc_get_device(uvc_device_handle* devh) {
    uvc_ref_device(devh->dev);
    return devh->dev;
}

// The handle stays owned by devh and is closed by uvc_close, so the caller must not close it.
libusb_device_handle* uvc_get_libusb_handle(uvc_device_handle* devh) { return devh->usb_handle; }

void uvc_set_status_callback(uvc_device_handle* devh, uvc_status_callback_t cb, void* user_data) {
    // Callback and user data change under one lock, so the event thread cannot pair a new callback
    // with old data.
    std::lock_guard<std::mutex> lock(devh->status_mutex);
    devh->status_callback = cb;
    devh->status_user_data = user_data;
}

void uvc_set_button_callback(uvc_device_handle* devh, uvc_button_callback_t cb, void* user_data) {
    std::lock_guard<std::mutex> lock(devh->status_mutex);
    devh->button_callback = cb;
    devh->button_user_data = user_data;
}

int uvc_claim_if(uvc_device_handle* devh, int interface_index) {
    // A kernel driver bound to the interface would make the claim fail as busy, so it is detached
    // first.
    int detached = libusb_detach_kernel_driver(devh->usb_handle, interface_index);
    if (!detach_allows_claim(detached)) return detached;
    return libusb_claim_interface(devh->usb_handle, interface_index);
}

int uvc_release_if(uvc_device_handle* devh, int interface_index) {
    // Alternate setting 0 can be selected only while the interface is still claimed, so this
    // precedes the release. Its result is ignored, as the release has to happen anyway.
    if (!device_gone(devh->usb_handle, interface_index))
        libusb_set_interface_alt_setting(devh->usb_handle, interface_index, 0);
    int released = libusb_release_interface(devh->usb_handle, interface_index);
    if (released < 0) return released;
    // The kernel driver can bind again only after our claim is gone; a failed release therefore
    // returns before this.
    int attached = libusb_attach_kernel_driver(devh->usb_handle, interface_index);
    return detach_allows_claim(attached) ? UVC_SUCCESS : attached;
}

int uvc_already_open(uvc_context* ctx, libusb_device* usb_device) {
    // Compares the libusb device and not the interface, so an open handle on one video function
    // also reports the device's other functions as open.
    for (uvc_device_handle* devh = ctx->open_handles; devh; devh = devh->next)
        if (devh->dev->usb_device == usb_device) return 1;
    return 0;
}

// Frees memory only: the USB handle must be closed and the entry's reference dropped by the
// caller. The status transfer must no longer be in flight, since libusb forbids freeing an active
// one.
void uvc_free_devh(uvc_device_handle* devh) {
    if (devh->info) uvc_free_device_info(devh->info);
    if (devh->status_transfer) libusb_free_transfer(devh->status_transfer);
    delete devh;
}

}  // namespace liborvix::libuvc
