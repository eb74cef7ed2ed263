// Result-code messages and printing of stream controls and device configurations. The UVC host
// library writes its few diagnostics to standard error.
#pragma once
#include <cstddef>
#include <cstdio>

#include "libuvc/uvc_handles.h"

namespace liborvix::libuvc {

const char* uvc_strerror(int code);
// "msg: " (when msg is not empty), then "<message> (<code>)\n", to standard error.
void uvc_perror(int code, const char* msg);
void uvc_print_stream_ctrl(const uvc_stream_ctrl* ctrl, FILE* stream);
void uvc_print_diag(uvc_device_handle* device_handle, FILE* stream);

// A new zero-terminated copy of at most `n` characters of `s` (free it with free()); none when
// the allocation fails.
char* strndup(const char* s, size_t n);

}  // namespace liborvix::libuvc
