// Width and height of an image, and the rules by which an unpacker's output size follows from
// the native frame's size.
#pragma once
#include <cstdint>

namespace liborvix {

struct resolution {
    uint32_t width;
    uint32_t height;
};

inline bool operator==(resolution a, resolution b) { return a.width == b.width && a.height == b.height; }
inline bool operator!=(resolution a, resolution b) { return !(a == b); }

// Output size from native size. Every rule is stateless, so a plain function serves.
using resolution_func = resolution (*)(resolution);

inline resolution identity_resolution(resolution native) { return native; }

// Width and height swapped (a quarter turn).
inline resolution rotate_resolution(resolution native) { return {native.height, native.width}; }

// The lidar-type confidence image: turned, then each row split in two.
inline resolution p900_confidence_resolution(resolution native) { return {native.height, 2 * native.width}; }

}  // namespace liborvix
