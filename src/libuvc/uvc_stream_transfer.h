// The one bulk transfer of a running stream: creating and submitting it, and its completion on
// the event thread, which feeds the payload state machine and resubmits while the stream runs.
#pragma once
#include "libuvc/uvc_handles.h"

namespace liborvix::libuvc {

// Creates the transfer on the stream's endpoint and submits it; on failure nothing is left in
// the slot and the submission's code is returned.
int _uvc_submit_stream_transfer(uvc_stream_handle* stream_handle);

}  // namespace liborvix::libuvc
