// Plane conversions of 16-bit samples that hold 10 significant bits, shared by the
// infrared unpackers of several layouts.
#pragma once
#include <cstddef>
#include <cstdint>

namespace liborvix {

// Each 16-bit sample v becomes the byte (v >> 2) mod 256.
void convert_y16_10_to_y8(uint8_t* dst, const uint8_t* src, size_t n);

// Each 16-bit sample v becomes (v x 64) mod 65536.
void convert_y16_10_to_y16(uint8_t* dst, const uint8_t* src, size_t n);

}  // namespace liborvix
