// The library's UVC host library over libusb-1.0: a flat set of uvc_ functions over plain
// records that it creates and frees itself. Operations return 0 or a negative uvc_error (libusb's
// own codes pass through unchanged). Streaming is bulk only.
#pragma once
#include "libuvc/uvc_context.h"
#include "libuvc/uvc_controls.h"
#include "libuvc/uvc_converters.h"
#include "libuvc/uvc_device_handle.h"
#include "libuvc/uvc_device_info.h"
#include "libuvc/uvc_device_list.h"
#include "libuvc/uvc_diagnostics.h"
#include "libuvc/uvc_formats.h"
#include "libuvc/uvc_frame_buffers.h"
#include "libuvc/uvc_negotiation.h"
#include "libuvc/uvc_result.h"
#include "libuvc/uvc_status.h"
#include "libuvc/uvc_stream.h"
#include "libuvc/uvc_typed_controls.h"
