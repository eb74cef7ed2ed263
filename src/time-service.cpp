/*
 * Converts the system clock's reading to floating-point milliseconds; casting to a double-based
 * duration keeps the fraction instead of truncating it.
 */
#include "time-service.h"

#include <chrono>

namespace liborvix {
namespace platform {

ox2_time_t os_time_service::get_time() const {
    using milliseconds = std::chrono::duration<double, std::milli>;
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace platform
}  // namespace liborvix
