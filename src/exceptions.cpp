/*
 * Builds the exception messages that need more than the caller's text and logs them from the two
 * severity base classes. Derived classes pass their finished text down, so the log line and what()
 * agree.
 */
#include "exceptions.h"

#include <cerrno>
#include <cstring>

#include "log.h"

namespace liborvix {

recoverable_exception::recoverable_exception(const std::string& message, ox2_exception_type type) noexcept
    : liborvix_exception(message, type) {
    // The base took its own copy, so `message` is still intact here. Copying the exception later
    // does not log again.
    LOG_WARNING(message);
}

unrecoverable_exception::unrecoverable_exception(const std::string& message, ox2_exception_type type) noexcept
    : liborvix_exception(message, type) {
    LOG_ERROR(message);
}

namespace {
std::string with_last_error(const std::string& message) {
    const int error_number = errno;  // read before anything else can change it
    char buffer[256];
    // Relies on the GNU strerror_r, which returns the text's address and may leave the buffer
    // unused.
    return message + " Last Error: " + strerror_r(error_number, buffer, sizeof buffer);
}
}  // namespace

linux_backend_exception::linux_backend_exception(const std::string& message) noexcept
    : backend_exception(with_last_error(message), OX2_EXCEPTION_TYPE_BACKEND) {}

namespace platform {
playback_backend_exception::playback_backend_exception(const std::string& message, int call_type,
                                                       int entity_id) noexcept
    : backend_exception(message + " call type: " + std::to_string(call_type) + " entity " +
                            std::to_string(entity_id),
                        OX2_EXCEPTION_TYPE_BACKEND) {}
}  // namespace platform

}  // namespace liborvix
