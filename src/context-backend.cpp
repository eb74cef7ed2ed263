#include "context-backend.h"

#include "exceptions.h"
#include "libuvc/libuvc_backend.h"
#include "to-string.h"

namespace liborvix {

std::shared_ptr<platform::backend> create_context_backend(backend_type type, const char*, const char*,
                                                          ox2_recording_mode) {
    switch (type) {
    case backend_type::standard:
        return platform::create_backend();
    case backend_type::record:
        throw not_implemented_exception("Recording backend calls is not available in this build");
    case backend_type::playback:
        throw not_implemented_exception("Replaying recorded backend calls is not available in this build");
    }
    throw invalid_value_exception(to_string() << "Undefined backend type " << static_cast<int>(type));
}

}  // namespace liborvix
