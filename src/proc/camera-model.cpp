/*
 * Projects points to pixels, adding FTHETA to the models of the shared template, and wraps
 * projection, transform and texture coordinates in functions that take pointers.
 */
#include "proc/camera-model.h"

#include <cmath>

namespace liborvix {

float2 project_point(const ox2_intrinsics& in, const float3& p) {
    if (in.model != OX2_DISTORTION_FTHETA) {
        float2 pixel;
        project_without_ftheta(in, p.x, p.y, p.z, pixel.x, pixel.y);
        return pixel;
    }
    float x = p.x / p.z;
    float y = p.y / p.z;
    const float c0 = in.coeffs[0];
    const float r = std::sqrt(x * x + y * y);
    // Moves the point along its radius to atan(2r * tan(c0 / 2)) / c0. With c0 = 1 and r = 1 that
    // is atan(1.093), about 0.83, so the point is pulled inwards.
    const float s = std::atan(std::tan(c0 * 0.5f) * 2 * r) * (1 / c0) / r;
    x = x * s;
    y = y * s;
    return {x * in.fx + in.ppx, y * in.fy + in.ppy};
}

float2 project(const ox2_intrinsics* intrinsics, const float3& point) { return project_point(*intrinsics, point); }

float3 transform(const ox2_extrinsics* extrinsics, const float3& point) { return transform_point(*extrinsics, point); }

float2 pixel_to_texcoord(const ox2_intrinsics* intrinsics, const float2& pixel) {
    return {pixel.x / static_cast<float>(intrinsics->width), pixel.y / static_cast<float>(intrinsics->height)};
}

float2 project_to_texcoord(const ox2_intrinsics* intrinsics, const float3& point) {
    return pixel_to_texcoord(intrinsics, project(intrinsics, point));
}

}  // namespace liborvix
