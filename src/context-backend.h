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

// Type 0 is the live USB backend; type 1 the live backend with every call recorded into a new
// section `section` of the database `filename` (written when the backend is destroyed); type 2
// the replay of such a section, loaded at once. Any other type fails with
// invalid_value_exception "Undefined backend type <n>".
std::shared_ptr<platform::backend> create_context_backend(backend_type type, const char* filename,
                                                          const char* section, ox2_recording_mode mode);

}  // namespace liborvix
