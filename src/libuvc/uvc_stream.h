// Bulk streaming of a negotiated stream control: open and commit, start, poll, stop, close.
// Transfers complete on the context's event thread, which assembles frames; a delivery thread
// per stream hands the newest complete frame to the callback, outside any lock.
#pragma once
#include "libuvc/uvc_handles.h"

namespace liborvix::libuvc {

int uvc_stream_open_ctrl(uvc_device_handle* device_handle, uvc_stream_handle** stream_handle, uvc_stream_ctrl* ctrl);
// Commits a new control on an open stream that is not running.
int uvc_stream_commit_ctrl(uvc_stream_handle* stream_handle, uvc_stream_ctrl* ctrl);
// Set before a start: called when the running stream gives up on an endpoint that keeps failing
// (stalls, errors) after clearing its halt and trying again a few times. It runs on the event
// thread, while a stop still waits for the stream's transfer: it must not stop the stream.
void uvc_stream_set_end_callback(uvc_stream_handle* stream_handle, uvc_stream_end_callback_t cb, void* user_data);
int uvc_stream_start(uvc_stream_handle* stream_handle, uvc_frame_callback_t cb, void* user_data, uint8_t flags);
int uvc_stream_start_iso(uvc_stream_handle* stream_handle, uvc_frame_callback_t cb, void* user_data);
int uvc_start_streaming(uvc_device_handle* device_handle, uvc_stream_ctrl* ctrl, uvc_frame_callback_t cb,
                        void* user_data, uint8_t flags);
int uvc_start_iso_streaming(uvc_device_handle* device_handle, uvc_stream_ctrl* ctrl, uvc_frame_callback_t cb,
                            void* user_data);
// The newest frame not yet handed out. timeout_us -1: do not wait; 0: wait without limit;
// positive: wait up to that many microseconds (-7 when they pass).
int uvc_stream_get_frame(uvc_stream_handle* stream_handle, uvc_frame** frame, int32_t timeout_us);
// Must not run on the event thread; on the stream's own delivery thread it returns -6.
int uvc_stream_stop(uvc_stream_handle* stream_handle);
// Neither may run on the stream's own delivery thread (from its frame callback).
void uvc_stream_close(uvc_stream_handle* stream_handle);
void uvc_stop_streaming(uvc_device_handle* device_handle);

const uvc_frame_descriptor* uvc_find_frame_desc_stream(uvc_stream_handle* stream_handle, uint16_t format_index,
                                                       uint16_t frame_index);

// Bytes of the one bulk transfer: the committed dwMaxPayloadTransferSize; when that is 0 the
// frame size plus room for the header; never 0 and never more than a frame buffer plus header.
size_t uvc_stream_transfer_size(const uvc_stream_ctrl& ctrl, const uvc_frame_descriptor* frame);

}  // namespace liborvix::libuvc
