// Little-endian field access and the walk over a run of class-specific descriptor blocks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "little-endian.h"

namespace liborvix::libuvc {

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
