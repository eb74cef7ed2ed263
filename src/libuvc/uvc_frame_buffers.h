// Allocating, sizing, copying and freeing frame records.
#pragma once
#include <cstddef>

#include "libuvc/uvc_types.h"

namespace liborvix::libuvc {

// Every field 0, `owns_data` 1, and a data buffer of `data_bytes` when that is not 0; none when
// an allocation fails.
uvc_frame* uvc_allocate_frame(size_t data_bytes);
void uvc_free_frame(uvc_frame* frame);
// Owned data is reallocated to exactly `need` bytes; caller-owned data must already hold them.
int uvc_ensure_frame_size(uvc_frame* frame, size_t need);
// Copies the image fields and data (not the metadata) of `in` into `out`.
int uvc_duplicate_frame(uvc_frame* in, uvc_frame* out);

}  // namespace liborvix::libuvc
