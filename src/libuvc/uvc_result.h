// Result codes of the UVC host library. Every operation that can fail returns an int: 0 on
// success, a negative code otherwise. -1 to -12 share their values with libusb-1.0's codes, so a
// libusb result passed through unchanged reads correctly with uvc_strerror().
#pragma once

namespace liborvix::libuvc {

enum uvc_error : int {
    UVC_SUCCESS = 0,
    UVC_ERROR_IO = -1,
    UVC_ERROR_INVALID_PARAM = -2,
    UVC_ERROR_ACCESS = -3,
    UVC_ERROR_NO_DEVICE = -4,
    UVC_ERROR_NOT_FOUND = -5,
    UVC_ERROR_BUSY = -6,
    UVC_ERROR_TIMEOUT = -7,
    UVC_ERROR_OVERFLOW = -8,
    UVC_ERROR_PIPE = -9,
    UVC_ERROR_INTERRUPTED = -10,
    UVC_ERROR_NO_MEM = -11,
    UVC_ERROR_NOT_SUPPORTED = -12,
    UVC_ERROR_INVALID_DEVICE = -50,
    UVC_ERROR_INVALID_MODE = -51,
    UVC_ERROR_CALLBACK_EXISTS = -52,
    UVC_ERROR_OTHER = -99,
};

}  // namespace liborvix::libuvc
