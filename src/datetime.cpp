/*
 * Formats the current local time as text, giving an empty string on failure.
 */
#include "datetime.h"

#include <ctime>

namespace liborvix {
std::string datetime_string() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return {};
    // Exactly 19 characters plus the terminator; strftime returns 0 if the text does not fit.
    char buffer[20];
    if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d-%H_%M_%S", &local) == 0) return {};
    return buffer;
}
}  // namespace liborvix
