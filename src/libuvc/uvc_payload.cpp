#include "libuvc/uvc_payload.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "libuvc/uvc_result.h"
#include "log.h"

namespace liborvix::libuvc {

namespace {

// Header payloads of one old camera model carry this tag; its other payloads are pure image data.
const uint8_t isight_tag[12] = {0x11, 0x22, 0x33, 0x44, 0xDE, 0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0xFA, 0xCE};

bool is_isight_header(const uint8_t* payload, size_t length) {
    return (length >= 14 && std::memcmp(payload + 2, isight_tag, sizeof(isight_tag)) == 0) ||
           (length >= 15 && std::memcmp(payload + 3, isight_tag, sizeof(isight_tag)) == 0);
}

void copy_bytes(void* to, const void* from, size_t count) {
    if (count) std::memcpy(to, from, count);
}

// Once the held frame has been populated its bytes are dead, and its buffer is the one touched
// last (filled, then read by the population): a new frame is assembled there rather than in the
// buffer of the frame before, which keeps one buffer fewer in the cache while delivery keeps up.
void assemble_in_hold_buffer_if_handed_out(uvc_stream_handle* s) {
    std::lock_guard<std::mutex> lock(s->delivery_mutex);
    if (!s->held_handed_out) return;
    std::swap(s->assembly_buffer, s->held_buffer);
    s->held_bytes = 0;  // what the hold buffer has now is no frame
}

// Checked before every append: data past the assembly buffer drop the whole frame, up to the
// next frame boundary.
void append_data(uvc_stream_handle* s, const uint8_t* data, size_t length) {
    if (s->dropping_oversize_frame) return;
    if (s->assembled_bytes == 0) assemble_in_hold_buffer_if_handed_out(s);
    if (length > UVC_FRAME_BUFFER_SIZE - s->assembled_bytes) {
        s->dropping_oversize_frame = true;
        if (!s->oversize_reported) {
            s->oversize_reported = true;
            LOG_WARNING("UVC frame larger than the " << UVC_FRAME_BUFFER_SIZE
                                                     << "-byte frame buffer; dropped up to the next frame boundary");
        }
        return;
    }
    std::memcpy(s->assembly_buffer.get() + s->assembled_bytes, data, length);
    s->assembled_bytes += length;
}

bool frame_in_progress(const uvc_stream_handle* s) { return s->assembled_bytes != 0 || s->dropping_oversize_frame; }

void complete_frame(uvc_stream_handle* s) {
    if (!s->dropping_oversize_frame) {
        _uvc_swap_buffers(s);
        return;
    }
    s->dropping_oversize_frame = false;
    s->assembled_bytes = 0;
    ++s->frame_sequence;
}

void store_header(uvc_stream_handle* s, const uint8_t* header, size_t length) {
    copy_bytes(s->metadata_buffer.get(), header, length);
    s->metadata_length = length;
}

bool grow(void*& buffer, size_t& capacity, size_t needed) {
    if (capacity >= needed) return true;
    void* grown = std::realloc(buffer, needed);
    if (!grown) return false;
    buffer = grown;
    capacity = needed;
    return true;
}

}  // namespace

bool _uvc_allocate_stream_buffers(uvc_stream_handle* s) {
    // Pages become resident only as frames fill them.
    s->assembly_buffer = page_buffer(UVC_FRAME_BUFFER_SIZE);
    s->held_buffer = page_buffer(UVC_FRAME_BUFFER_SIZE);
    s->metadata_buffer.reset(new (std::nothrow) uint8_t[UVC_METADATA_CAPACITY]);
    s->held_metadata.reset(new (std::nothrow) uint8_t[UVC_METADATA_CAPACITY]);
    s->metadata_capacity = UVC_METADATA_CAPACITY;
    return s->assembly_buffer && s->held_buffer && s->metadata_buffer && s->held_metadata;
}

void _uvc_reset_stream_run(uvc_stream_handle* s) {
    s->frame_sequence = 1;
    s->frame_id = 0;
    s->assembled_bytes = 0;
    s->metadata_length = 0;
    s->dropping_oversize_frame = false;
    s->oversize_reported = false;
    s->failed_transfers = 0;
    std::lock_guard<std::mutex> lock(s->delivery_mutex);
    s->held_sequence = 0;
    s->held_bytes = 0;
    s->held_metadata_length = 0;
    s->held_handed_out = false;
    s->last_polled_sequence = 0;
    s->transfer_lost = false;
}

void _uvc_process_payload(uvc_stream_handle* s, const uint8_t* payload, size_t length) {
    if (length == 0) return;
    bool header_only = false;
    if (s->isight) {
        if (!is_isight_header(payload, length)) {
            append_data(s, payload, length);
            return;
        }
        header_only = true;
    }

    size_t header_length = payload[0];
    if (header_length > length) return;
    uint8_t flags = header_length >= 2 ? payload[1] : 0;
    if (flags & UVC_PAYLOAD_ERR) {
        store_header(s, payload, header_length);
        return;
    }
    // A toggled frame id completes the frame in progress, which keeps the header of its own
    // last payload: the new header is stored only after the hand-over.
    uint8_t frame_id = flags & UVC_PAYLOAD_FID;
    if (frame_id != s->frame_id && frame_in_progress(s)) complete_frame(s);
    s->frame_id = frame_id;
    store_header(s, payload, header_length);

    if (header_only || header_length == length) return;
    append_data(s, payload + header_length, length - header_length);
    if (flags & UVC_PAYLOAD_EOF) complete_frame(s);
}

void _uvc_swap_buffers(uvc_stream_handle* s) {
    {
        std::lock_guard<std::mutex> lock(s->delivery_mutex);
        s->held_bytes = s->assembled_bytes;
        std::swap(s->assembly_buffer, s->held_buffer);
        s->held_sequence = s->frame_sequence;
        s->held_handed_out = false;
        copy_bytes(s->held_metadata.get(), s->metadata_buffer.get(), s->metadata_length);
        s->held_metadata_length = s->metadata_length;
    }
    s->delivery_condition.notify_all();
    ++s->frame_sequence;
    s->assembled_bytes = 0;
}

int _uvc_populate_frame(uvc_stream_handle* s) {
    uvc_frame& frame = s->frame;
    frame.frame_format = s->frame_format;
    frame.width = s->frame_descriptor ? s->frame_descriptor->wWidth : 0;
    frame.height = s->frame_descriptor ? s->frame_descriptor->wHeight : 0;
    frame.step = frame.frame_format == UVC_FRAME_FORMAT_YUYV ? frame.width * 2 : 0;
    frame.sequence = s->held_sequence;
    if (s->frame_data.size() < s->held_bytes) {
        // Every byte is written below: the old content need not move.
        s->frame_data = s->frame_buffers ? s->frame_buffers->take_frame_buffer(s->held_bytes)
                                         : page_buffer(s->held_bytes);
        if (!s->frame_data) return UVC_ERROR_NO_MEM;
    }
    frame.data = s->frame_data.get();
    if (!grow(frame.metadata, s->frame_metadata_capacity, s->held_metadata_length)) return UVC_ERROR_NO_MEM;
    frame.data_bytes = s->held_bytes;
    copy_bytes(frame.data, s->held_buffer.get(), s->held_bytes);
    frame.metadata_bytes = static_cast<uint8_t>(s->held_metadata_length);
    copy_bytes(frame.metadata, s->held_metadata.get(), s->held_metadata_length);
    s->held_handed_out = true;
    return UVC_SUCCESS;
}

}  // namespace liborvix::libuvc
