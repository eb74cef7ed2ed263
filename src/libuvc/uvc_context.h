// The root object of the UVC host library and the thread that runs libusb's event handling.
#pragma once
#include "libuvc/uvc_handles.h"

namespace liborvix::libuvc {

// With no `usb_context`, creates and owns a libusb context of its own (and later runs the event
// thread for it); a given context is used unchanged and never exited.
int uvc_init(uvc_context** ctx, libusb_context* usb_context);
// Closes every handle still open, exits an owned libusb context and frees `ctx`.
void uvc_exit(uvc_context* ctx);

void uvc_start_handler_thread(uvc_context* ctx);
// Asks the event thread to end; it notices once libusb's event loop wakes up.
void uvc_request_handler_stop(uvc_context* ctx);
bool uvc_handler_thread_running(const uvc_context* ctx);

}  // namespace liborvix::libuvc
