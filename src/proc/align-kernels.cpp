// Rectangle mapping between the depth image and another camera's image: each depth pixel's two
// corners are deprojected at its depth, carried into the other camera and projected there; the
// pixels between the two projections receive (or give) the pixel's value.
#include <cstring>
#include <limits>

#include "liborvix2/hpp/ox2_kernels.hpp"
#include "proc/camera-model.h"

namespace liborvix {

namespace {

// The pixel index of a projected coordinate: +0.5, truncated toward zero. Coordinates that fit
// no integer (infinite, NaN, huge) give `outside`, which the caller's bounds test refuses.
int pixel_index(float coordinate, int outside) {
    const float shifted = coordinate + 0.5f;
    if (!(shifted > -2147483648.0f && shifted < 2147483648.0f)) return outside;
    return static_cast<int>(shifted);
}

// Calls transfer(depth index, other index) for every other pixel that depth pixel covers.
template <class Transfer>
void map_rectangles(const uint16_t* depth, float depth_scale, const ox2_intrinsics& depth_in,
                    const ox2_extrinsics& depth_to_other, const ox2_intrinsics& other_in, Transfer transfer) {
    const int other_width = other_in.width;
    const int other_height = other_in.height;
    for (int y = 0; y < depth_in.height; ++y) {
        for (int x = 0; x < depth_in.width; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(depth_in.width) + static_cast<size_t>(x);
            const float z = static_cast<float>(depth[i]) * depth_scale;
            if (z == 0) continue;
            const float fx = static_cast<float>(x);
            const float fy = static_cast<float>(y);
            const float2 top_left = project_point(
                    other_in, transform_point(depth_to_other, deproject_pixel(depth_in, fx - 0.5f, fy - 0.5f, z)));
            const int x0 = pixel_index(top_left.x, -1);
            const int y0 = pixel_index(top_left.y, -1);
            if (x0 < 0 || y0 < 0) continue;
            const float2 bottom_right = project_point(
                    other_in, transform_point(depth_to_other, deproject_pixel(depth_in, fx + 0.5f, fy + 0.5f, z)));
            const int x1 = pixel_index(bottom_right.x, std::numeric_limits<int>::max());
            const int y1 = pixel_index(bottom_right.y, std::numeric_limits<int>::max());
            if (x1 >= other_width || y1 >= other_height) continue;
            for (int v = y0; v <= y1; ++v)
                for (int u = x0; u <= x1; ++u)
                    transfer(i, static_cast<size_t>(v) * static_cast<size_t>(other_width) + static_cast<size_t>(u));
        }
    }
}

size_t pixel_size_of(ox2_format format) {
    switch (format) {
        case OX2_FORMAT_Z16:
        case OX2_FORMAT_Y16: return 2;
        case OX2_FORMAT_RGB8:
        case OX2_FORMAT_BGR8: return 3;
        case OX2_FORMAT_RGBA8:
        case OX2_FORMAT_BGRA8: return 4;
        case OX2_FORMAT_Y8: return 1;
        default: return 0;
    }
}

template <size_t N>
void copy_pixels(uint8_t* aligned, const uint16_t* depth, float depth_scale, const ox2_intrinsics& depth_in,
                 const ox2_extrinsics& depth_to_other, const ox2_intrinsics& other_in, const uint8_t* other) {
    map_rectangles(depth, depth_scale, depth_in, depth_to_other, other_in,
                   [&](size_t i, size_t j) { std::memcpy(aligned + i * N, other + j * N, N); });
}

}  // namespace

void align_z_to_other(uint8_t* aligned, const uint16_t* depth, float depth_scale, const ox2_intrinsics& depth_intrinsics,
                      const ox2_extrinsics& depth_to_other, const ox2_intrinsics& other_intrinsics) {
    auto* out = reinterpret_cast<uint16_t*>(aligned);
    map_rectangles(depth, depth_scale, depth_intrinsics, depth_to_other, other_intrinsics, [&](size_t i, size_t j) {
        const uint16_t value = depth[i];
        if (out[j] == 0 || value < out[j]) out[j] = value;
    });
}

void align_other_to_z(uint8_t* aligned, const uint16_t* depth, float depth_scale, const ox2_intrinsics& depth_intrinsics,
                      const ox2_extrinsics& depth_to_other, const ox2_intrinsics& other_intrinsics,
                      const uint8_t* other_pixels, ox2_format other_format) {
    switch (pixel_size_of(other_format)) {
        case 1: copy_pixels<1>(aligned, depth, depth_scale, depth_intrinsics, depth_to_other, other_intrinsics, other_pixels); break;
        case 2: copy_pixels<2>(aligned, depth, depth_scale, depth_intrinsics, depth_to_other, other_intrinsics, other_pixels); break;
        case 3: copy_pixels<3>(aligned, depth, depth_scale, depth_intrinsics, depth_to_other, other_intrinsics, other_pixels); break;
        case 4: copy_pixels<4>(aligned, depth, depth_scale, depth_intrinsics, depth_to_other, other_intrinsics, other_pixels); break;
        default: break;
    }
}

}  // namespace liborvix
