// The platform backend a context is built over, chosen by backend type.
#pragma once
#include <memory>

#include "backend.h"
#include "liborvix2/h/ox2_types.h"

namespace liborvix {

enum class backend_type : int {
    standard = 0,  // live devices
    record = 1,    // live devices, every backend call recorded into a database file
    playback = 2,  // replay of such a database file, no camera
};

// Type 0 is the live USB backend. Backend-call recording and replay are not available in this
// build and fail with not_implemented_exception; any other type fails with
// invalid_value_exception "Undefined backend type <n>".
std::shared_ptr<platform::backend> create_context_backend(backend_type type, const char* filename,
                                                          const char* section, ox2_recording_mode mode);

}  // namespace liborvix
