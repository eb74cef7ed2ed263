// Invalidates the texture coordinates of points that the mapped camera cannot see because a
// nearer surface hides them.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "liborvix2/h/ox2_geometry.h"
#include "liborvix2/hpp/ox2_kernels.hpp"

namespace liborvix {

enum occlusion_rect_type : uint8_t {
    occlusion_none = 0,
    occlusion_monotonic_scan = 1,
    occlusion_exhaustive_search = 2,
};

// No lock: the point cloud calls it on the thread that feeds it; the mode may change at any time
// from an option and is read once per call.
class occlusion_filter {
public:
    // Stores the mapped image's intrinsics and sizes the texel depth buffer to its pixels.
    void set_texel_intrinsics(const ox2_intrinsics& intrinsics);

    // All arrays hold one entry per point of the depth grid, row-major. Throws std::runtime_error
    // for a mode other than 0, 1 and 2.
    void process(const float3* points, float2* texture, const float2* pixels);

    // Scan of each row: a point projecting left of the rightmost projection seen so far is hidden.
    void monotonic_heuristic_invalidation(const float3* points, float2* texture, const float2* pixels) const;
    // Nearest depth per texel, then every point more than 5 cm behind it is hidden.
    void comprehensive_invalidation(const float3* points, float2* texture, const float2* pixels);

    std::optional<ox2_intrinsics> depth_intrinsics;
    std::atomic<uint8_t> mode{occlusion_none};

private:
    std::optional<ox2_intrinsics> texel_intrinsics_;
    std::vector<float> texel_depths_;
};

}  // namespace liborvix
