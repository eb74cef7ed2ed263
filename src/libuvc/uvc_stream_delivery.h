// Handing complete frames out: the delivery thread that calls the frame callback, and polling.
#pragma once
#include "libuvc/uvc_handles.h"

namespace liborvix::libuvc {

// Body of a stream's delivery thread: waits for a newer held frame, populates the frame record
// under the lock and calls the callback outside it, until the stream stops. Frames handed over
// while the callback runs are skipped, never queued.
void _uvc_user_caller(uvc_stream_handle* stream_handle);

// From the stream's frame callback only: hands the caller the buffer behind the frame record,
// the frame just delivered in it, and leaves the record without one; the next population takes
// a buffer from the stream's `frame_buffers` (or maps one). A callback that keeps the frame thus
// takes it without a copy, and a buffer it has given back by the next frame is used again. The
// record is populated only on the delivery thread the callback runs on, so this needs no lock.
page_buffer uvc_stream_take_frame_buffer(uvc_stream_handle* stream_handle);

}  // namespace liborvix::libuvc
