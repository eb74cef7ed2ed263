// The payload state machine of a stream: payload headers, frame assembly, hand-over of complete
// frames to the hold buffer, and population of the stream's frame record. It needs no USB: the
// stream's transfer completion feeds it, and so can a test or a benchmark.
#pragma once
#include <cstddef>
#include <cstdint>

#include "libuvc/uvc_handles.h"

namespace liborvix::libuvc {

constexpr uint8_t UVC_PAYLOAD_FID = 0x01;
constexpr uint8_t UVC_PAYLOAD_EOF = 0x02;
constexpr uint8_t UVC_PAYLOAD_ERR = 0x40;

// Allocates the assembly, hold and metadata buffers; false when memory runs out.
bool _uvc_allocate_stream_buffers(uvc_stream_handle* stream_handle);
// The state of a new run: empty assembly, frame number 1, nothing held or polled yet.
void _uvc_reset_stream_run(uvc_stream_handle* stream_handle);

// One payload as the transfer delivered it (event thread).
void _uvc_process_payload(uvc_stream_handle* stream_handle, const uint8_t* payload, size_t length);
// Hands the assembled frame with its header over to the hold buffer (event thread).
void _uvc_swap_buffers(uvc_stream_handle* stream_handle);
// Copies the held frame into the stream's frame record; call under delivery_mutex. -11 when the
// record cannot grow.
int _uvc_populate_frame(uvc_stream_handle* stream_handle);

}  // namespace liborvix::libuvc
