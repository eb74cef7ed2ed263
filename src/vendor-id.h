// The USB vendor id of the library's own cameras.
#pragma once
#include <cstdint>

namespace liborvix {

constexpr uint16_t orvix_vendor_id = 0x2E4B;

}  // namespace liborvix
