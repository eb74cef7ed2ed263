/*
 * Maps result codes to fixed English text, prints that text to stderr and makes bounded string
 * copies. The printer takes its wording from the mapping, whose results are string literals that
 * must not be freed; the string copy is independent of both and hands its caller malloc memory to
 * free.
 */
#include <cstdlib>
#include <cstring>

#include "libuvc/uvc_diagnostics.h"
#include "libuvc/uvc_result.h"

namespace liborvix::libuvc {

const char* uvc_strerror(int code) {
    switch (code) {
    case UVC_SUCCESS: return "Success";
    case UVC_ERROR_IO: return "I/O error";
    case UVC_ERROR_INVALID_PARAM: return "Invalid parameter";
    case UVC_ERROR_ACCESS: return "Access denied";
    case UVC_ERROR_NO_DEVICE: return "No such device";
    case UVC_ERROR_NOT_FOUND: return "Not found";
    case UVC_ERROR_BUSY: return "Busy";
    case UVC_ERROR_TIMEOUT: return "Timeout";
    case UVC_ERROR_OVERFLOW: return "Overflow";
    case UVC_ERROR_PIPE: return "Pipe";
    case UVC_ERROR_INTERRUPTED: return "Interrupted";
    case UVC_ERROR_NO_MEM: return "Out of memory";
    case UVC_ERROR_NOT_SUPPORTED: return "Not supported";
    case UVC_ERROR_INVALID_DEVICE: return "Invalid device";
    case UVC_ERROR_INVALID_MODE: return "Invalid mode";
    case UVC_ERROR_CALLBACK_EXISTS: return "Callback exists";
    default: return "Unknown error";
    }
}

void uvc_perror(int code, const char* msg) {
    // A null or empty prefix is left out together with its colon. With "open" and -12 the line
    // reads "open: Not supported (-12)".
    if (msg && *msg) {
        fputs(msg, stderr);
        fputs(": ", stderr);
    }
    fprintf(stderr, "%s (%d)\n", uvc_strerror(code), code);
}

char* strndup(const char* s, size_t n) {
    // strnlen stops after n bytes, so s needs no terminator within them: "abcdef" with n = 3
    // allocates 4 bytes and yields "abc".
    size_t length = strnlen(s, n);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, s, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace liborvix::libuvc
