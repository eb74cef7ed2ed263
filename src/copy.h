#pragma once
#include <cstddef>
#include <cstring>

namespace liborvix {

// Copies `size` bytes; the ranges may overlap. Nothing happens (and the pointers are not looked
// at) when the size is 0.
inline void copy(void* dst, const void* src, size_t size) {
    if (size) std::memmove(dst, src, size);
}

}  // namespace liborvix
