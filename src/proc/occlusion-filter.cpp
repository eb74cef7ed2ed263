/*
 * Zeroes the texture coordinates of depth points that lie hidden behind others as seen from the
 * mapped image; points and pixels are only read. Each call to process loads the mode once and runs
 * either a scan along the rows or a two-pass search through a buffer with one depth per texel. The
 * scan needs depth_intrinsics to be set first, the search needs set_texel_intrinsics as well;
 * without them the texture stays as it came.
 */
#include "proc/occlusion-filter.h"

#include <algorithm>
#include <stdexcept>

#include "to-string.h"

namespace liborvix {

namespace {
constexpr float scan_depth_step = 0.1f;  // metres
constexpr int scan_dilation = 1;         // points hidden after each hidden run
// A depth at or below this counts as empty, for a point as well as for a cleared texel.
constexpr float present_depth = 0.0001f;
constexpr float same_surface = 0.05f;
}  // namespace

void occlusion_filter::set_texel_intrinsics(const ox2_intrinsics& intrinsics) {
    texel_intrinsics_ = intrinsics;
    // Negative sizes become 0, since a negative int cast to size_t would ask for an enormous
    // buffer.
    texel_depths_.resize(static_cast<size_t>(std::max(intrinsics.width, 0)) *
                         static_cast<size_t>(std::max(intrinsics.height, 0)));
}

void occlusion_filter::process(const float3* points, float2* texture, const float2* pixels) {
    const uint8_t current = mode.load();
    switch (current) {
        case occlusion_none: return;
        case occlusion_monotonic_scan: monotonic_heuristic_invalidation(points, texture, pixels); return;
        case occlusion_exhaustive_search: comprehensive_invalidation(points, texture, pixels); return;
        default:
            throw std::runtime_error(to_string() << "Unsupported occlusion filter type " << static_cast<int>(current)
                                                 << " requested");
    }
}

void occlusion_filter::monotonic_heuristic_invalidation(const float3* points, float2* texture,
                                                        const float2* pixels) const {
    if (!depth_intrinsics) return;
    const size_t width = static_cast<size_t>(std::max(depth_intrinsics->width, 0));
    const size_t height = static_cast<size_t>(std::max(depth_intrinsics->height, 0));
    for (size_t row = 0; row < height; ++row) {
        float rightmost_u = -1;
        float rightmost_z = 0;
        int pending = 0;
        for (size_t i = row * width; i < (row + 1) * width; ++i) {
            const float z = points[i].z;
            // A point without depth neither moves the rightmost projection nor uses up the pending
            // dilation.
            if (z == 0) continue;
            const float u = pixels[i].x;
            // With u running 10, 14, 12, the third point lies left of 14 and is cleared, and 14
            // stays the mark. At equal u only a point more than scan_depth_step deeper is hidden.
            if (rightmost_u > u || (u == rightmost_u && z - rightmost_z > scan_depth_step)) {
                texture[i] = {0, 0};
                pending = scan_dilation;
            } else {
                // The first visible point after a hidden run is cleared too, yet it still becomes
                // the new rightmost mark below.
                if (pending > 0) {
                    texture[i] = {0, 0};
                    --pending;
                }
                rightmost_u = u;
                rightmost_z = z;
            }
        }
    }
}

void occlusion_filter::comprehensive_invalidation(const float3* points, float2* texture, const float2* pixels) {
    if (!depth_intrinsics || !texel_intrinsics_) return;
    const size_t count = static_cast<size_t>(std::max(depth_intrinsics->width, 0)) *
                         static_cast<size_t>(std::max(depth_intrinsics->height, 0));
    const int texel_width = texel_intrinsics_->width;
    const float width = static_cast<float>(texel_width);
    const float height = static_cast<float>(texel_intrinsics_->height);
    // The buffer outlives the call, so depths from the previous one must go first.
    std::fill(texel_depths_.begin(), texel_depths_.end(), 0.0f);

    // The texel of a point that takes part, or -1.
    auto texel_of = [&](size_t i) -> long long {
        const float u = pixels[i].x;
        const float v = pixels[i].y;
        // The negated form also rejects NaN coordinates, for which every comparison is false. The
        // bounds keep the index computed below inside the buffer.
        if (!(points[i].z > present_depth && u > 0 && u < width && v > 0 && v < height)) return -1;
        return static_cast<long long>(v) * texel_width + static_cast<long long>(u);
    };
    for (size_t i = 0; i < count; ++i) {
        const long long texel = texel_of(i);
        if (texel < 0) continue;
        float& depth = texel_depths_[static_cast<size_t>(texel)];
        if (depth < present_depth || points[i].z < depth + same_surface) depth = points[i].z;
    }
    // Hiding waits for a second pass because the nearer point may come later in the array: depths
    // 2.0 then 1.0 on one texel leave 1.0, and the first point, beyond 1.05, is cleared.
    for (size_t i = 0; i < count; ++i) {
        const long long texel = texel_of(i);
        if (texel < 0) continue;
        const float depth = texel_depths_[static_cast<size_t>(texel)];
        if (depth > present_depth && points[i].z > depth + same_surface) texture[i] = {0, 0};
    }
}

}  // namespace liborvix
