// Little-endian field access for descriptors, control blocks and packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace usbsim {

inline void put_u8(std::vector<uint8_t>& out, uint64_t v) { out.push_back(static_cast<uint8_t>(v)); }

inline void put_le(std::vector<uint8_t>& out, uint64_t v, size_t size) {
  for (size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_u16(std::vector<uint8_t>& out, uint64_t v) { put_le(out, v, 2); }
inline void put_u32(std::vector<uint8_t>& out, uint64_t v) { put_le(out, v, 4); }

inline void store_le(uint8_t* at, uint64_t v, size_t size) {
  for (size_t i = 0; i < size; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads `size` bytes at `offset`; bytes beyond `length` read as 0.
inline uint64_t load_le(const uint8_t* data, size_t length, size_t offset, size_t size) {
  uint64_t v = 0;
  for (size_t i = 0; i < size; ++i)
    if (offset + i < length) v |= static_cast<uint64_t>(data[offset + i]) << (8 * i);
  return v;
}

}  // namespace usbsim
