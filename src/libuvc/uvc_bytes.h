// Little-endian field reads and the walk over a run of class-specific descriptor blocks.
#pragma once
#include <cstddef>
#include <cstdint>

namespace liborvix::libuvc {

inline uint16_t read_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t read_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Up to the first 8 of `size` bytes as a little-endian number.
inline uint64_t read_le_bitmap(const uint8_t* p, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size && i < 8; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
    return value;
}

inline void write_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void write_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void write_le64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Calls `parse(block, length)` for each block while at least 3 bytes remain; each block's first
// byte is its length. A length of 0 or one past the end stops the walk. Returns the first
// negative result of `parse`, or 0.
template <class Parse>
int for_each_descriptor_block(const uint8_t* bytes, size_t size, Parse parse) {
    size_t position = 0;
    while (size - position >= 3) {
        size_t length = bytes[position];
        if (length == 0 || length > size - position) break;
        int result = parse(bytes + position, length);
        if (result < 0) return result;
        position += length;
    }
    return 0;
}

}  // namespace liborvix::libuvc
