// Handing complete frames out: the delivery thread that calls the frame callback, and polling.
#pragma once
#include "libuvc/uvc_handles.h"

namespace liborvix::libuvc {

// Body of a stream's delivery thread: waits for a newer held frame, populates the frame record
// under the lock and calls the callback outside it, until the stream stops. Frames handed over
// while the callback runs are skipped, never queued.
void _uvc_user_caller(uvc_stream_handle* stream_handle);

}  // namespace liborvix::libuvc
