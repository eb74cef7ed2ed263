/*
 * Manages the life of a context and the thread that pumps its libusb events. The thread and its
 * controllers share stop_event_thread: starting clears it before the launch, so an earlier stop
 * request cannot end the new thread at once.
 */
#include "libuvc/uvc_context.h"

#include <libusb.h>

#include <memory>
#include <new>

#include "libuvc/uvc_device_handle.h"
#include "libuvc/uvc_result.h"

namespace liborvix::libuvc {

namespace {

void _uvc_handle_events(uvc_context* ctx) {
    while (!__atomic_load_n(&ctx->stop_event_thread, __ATOMIC_ACQUIRE))
        libusb_handle_events_completed(ctx->usb_context, &ctx->stop_event_thread);
}

}  // namespace

int uvc_init(uvc_context** ctx, libusb_context* usb_context) {
    if (!ctx) return UVC_ERROR_INVALID_PARAM;
    std::unique_ptr<uvc_context> created(new (std::nothrow) uvc_context);
    if (!created) return UVC_ERROR_NO_MEM;
    if (usb_context) {
        created->usb_context = usb_context;
    } else {
        int result = libusb_init(&created->usb_context);
        if (result < 0) return result;
        created->owns_usb_context = 1;
    }
    *ctx = created.release();
    return UVC_SUCCESS;
}

// Handles are closed first because libusb needs its devices closed before libusb_exit. The loop
// ends only because uvc_close takes the closed handle off open_handles.
void uvc_exit(uvc_context* ctx) {
    if (!ctx) return;
    while (ctx->open_handles) uvc_close(ctx->open_handles);
    if (ctx->owns_usb_context) libusb_exit(ctx->usb_context);
    delete ctx;
}

void uvc_start_handler_thread(uvc_context* ctx) {
    __atomic_store_n(&ctx->stop_event_thread, 0, __ATOMIC_RELEASE);
    ctx->event_thread = std::thread(_uvc_handle_events, ctx);
}

void uvc_request_handler_stop(uvc_context* ctx) { __atomic_store_n(&ctx->stop_event_thread, 1, __ATOMIC_RELEASE); }

bool uvc_handler_thread_running(const uvc_context* ctx) {
    return ctx->owns_usb_context && ctx->event_thread.joinable();
}

}  // namespace liborvix::libuvc
