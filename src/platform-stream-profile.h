// One native device mode as the platform layer reports and commits it.
#pragma once
#include <cstdint>

namespace liborvix {
namespace platform {

struct stream_profile {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    uint32_t format = 0;  // FourCC
};

inline bool operator==(const stream_profile& a, const stream_profile& b) {
    return a.width == b.width && a.height == b.height && a.fps == b.fps && a.format == b.format;
}
inline bool operator!=(const stream_profile& a, const stream_profile& b) { return !(a == b); }

}  // namespace platform
}  // namespace liborvix
