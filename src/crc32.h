#pragma once
#include <cstddef>
#include <cstdint>

namespace liborvix {

// The CRC-32 of IEEE 802.3 (zlib, PNG) that guards the cameras' calibration tables; 0 for no bytes.
uint32_t calc_crc32(const uint8_t* data, size_t size);

}  // namespace liborvix
