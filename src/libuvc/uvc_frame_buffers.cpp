/*
 * Manages frame records and the image buffers behind them. The owns_data flag decides everything:
 * an owned buffer comes from malloc and is resized and freed here, while a caller's buffer is only
 * checked and filled.
 */
#include "libuvc/uvc_frame_buffers.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "libuvc/uvc_result.h"

namespace liborvix::libuvc {

uvc_frame* uvc_allocate_frame(size_t data_bytes) {
    auto* frame = new (std::nothrow) uvc_frame;
    if (!frame) return nullptr;
    frame->owns_data = 1;
    if (data_bytes == 0) return frame;
    frame->data = std::malloc(data_bytes);
    if (!frame->data) {
        delete frame;
        return nullptr;
    }
    frame->data_bytes = data_bytes;
    return frame;
}

void uvc_free_frame(uvc_frame* frame) {
    if (!frame) return;
    // A caller's buffer is left alone; only the record goes.
    if (frame->data_bytes && frame->owns_data) std::free(frame->data);
    delete frame;
}

int uvc_ensure_frame_size(uvc_frame* frame, size_t need) {
    if (!frame) return UVC_ERROR_INVALID_PARAM;
    // A caller's buffer of 1000 bytes serves a need of 600 and keeps data_bytes at 1000; a need of
    // 1001 fails.
    if (!frame->owns_data) return frame->data && frame->data_bytes >= need ? UVC_SUCCESS : UVC_ERROR_NO_MEM;
    if (frame->data && frame->data_bytes == need) return UVC_SUCCESS;
    if (need == 0) {  // nothing to hold: keep no buffer, so freeing the frame leaks nothing
        std::free(frame->data);
        frame->data = nullptr;
        frame->data_bytes = 0;
        return UVC_SUCCESS;
    }
    // Also allocates the first buffer, as the data may be null. On failure the old buffer and its
    // size remain valid.
    void* resized = std::realloc(frame->data, need);
    if (!resized) return UVC_ERROR_NO_MEM;
    frame->data = resized;
    frame->data_bytes = need;
    return UVC_SUCCESS;
}

int uvc_duplicate_frame(uvc_frame* in, uvc_frame* out) {
    if (!in || !out) return UVC_ERROR_INVALID_PARAM;
    // Sizing comes first, so a failure leaves the fields of out unchanged.
    if (uvc_ensure_frame_size(out, in->data_bytes) < 0) return UVC_ERROR_NO_MEM;
    out->width = in->width;
    out->height = in->height;
    out->frame_format = in->frame_format;
    out->step = in->step;
    out->sequence = in->sequence;
    out->capture_time = in->capture_time;
    out->source = in->source;
    // An empty frame may have null data, which memcpy must not be given.
    if (in->data_bytes) std::memcpy(out->data, in->data, in->data_bytes);
    return UVC_SUCCESS;
}

}  // namespace liborvix::libuvc
