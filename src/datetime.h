#pragma once
#include <string>

namespace liborvix {
// Local time as "YYYY-MM-DD-HH_MM_SS"; empty when the local time cannot be computed.
std::string datetime_string();
}  // namespace liborvix
