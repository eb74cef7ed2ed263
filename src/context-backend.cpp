/*
 * Builds the backend matching the requested type; the recording one wraps a live backend made by
 * the same platform call as the standard one.
 */
#include "context-backend.h"

#include "exceptions.h"
#include "libuvc/libuvc_backend.h"
#include "mock/playback-backend.h"
#include "mock/record-backend.h"
#include "to-string.h"

namespace liborvix {

namespace {
// Constructing std::string from a null pointer is undefined, and both names may arrive null.
std::string text_or_empty(const char* text) { return text ? text : ""; }
}  // namespace

std::shared_ptr<platform::backend> create_context_backend(backend_type type, const char* filename,
                                                          const char* section, ox2_recording_mode mode) {
    switch (type) {
    case backend_type::standard:
        return platform::create_backend();
    case backend_type::record:
        return std::make_shared<platform::record_backend>(platform::create_backend(), text_or_empty(filename),
                                                          text_or_empty(section), mode);
    case backend_type::playback:
        return std::make_shared<platform::playback_backend>(text_or_empty(filename), text_or_empty(section));
    }
    // Reached by a number cast to the enum without an enumerator: 7 gives "Undefined backend type
    // 7".
    throw invalid_value_exception(to_string() << "Undefined backend type " << static_cast<int>(type));
}

}  // namespace liborvix
