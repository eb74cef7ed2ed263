// The product id as camera information shows it.
#pragma once
#include <cstdint>
#include <string>

namespace liborvix {

// Four upper-case hexadecimal digits, high byte first: 0x0B0D reads "0B0D".
std::string product_id_text(uint16_t pid);

}  // namespace liborvix
