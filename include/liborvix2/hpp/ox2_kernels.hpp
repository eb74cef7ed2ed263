// The camera model and the per-pixel kernels behind the point cloud and align blocks, for callers
// that run them on their own buffers. Single precision throughout; no function checks its inputs.
#ifndef LIBORVIX2_HPP_OX2_KERNELS_HPP
#define LIBORVIX2_HPP_OX2_KERNELS_HPP

#include <cstdint>

#include "../h/ox2_geometry.h"
#include "../h/ox2_types.h"

namespace liborvix {

struct float3 {
    float x, y, z;
};
struct float2 {
    float x, y;
};

// Pixel of a point in the camera's frame; applies MODIFIED_BROWN_CONRADY and FTHETA, every other
// model is a plain pinhole. A point with z = 0 gives infinite or NaN coordinates.
OX2_API float2 project(const ox2_intrinsics* intrinsics, const float3& point);
// The point carried by the extrinsics into the other stream's frame.
OX2_API float3 transform(const ox2_extrinsics* extrinsics, const float3& point);
// Pixel as a fraction of the image's width and height (no half-pixel offset).
OX2_API float2 pixel_to_texcoord(const ox2_intrinsics* intrinsics, const float2& pixel);
OX2_API float2 project_to_texcoord(const ox2_intrinsics* intrinsics, const float3& point);

// Vertices in metres of every depth pixel (row-major, intrinsics' width x height) into `image`,
// which it returns as the vertex array. Deprojection undoes INVERSE_BROWN_CONRADY only.
OX2_API float3* depth_to_points(uint8_t* image, const ox2_intrinsics& depth_intrinsics, const uint16_t* depth_image,
                                float depth_scale);
// Vertex i = (x_map[i] * z, y_map[i] * z, z) with z = depth[i] * depth_scale, for `count` points.
OX2_API float3* get_points_sse(const uint16_t* depth, unsigned int count, const float* x_map, const float* y_map,
                               float depth_scale, float3* points);
// Pixel and texture coordinate in the mapped image of each of width x height points; a point at
// z = 0 gives (0, 0) for both. get_texture_map projects with `project`; get_texture_map_sse applies
// MODIFIED_BROWN_CONRADY only, as the point cloud block does.
OX2_API void get_texture_map(const float3* points, unsigned int width, unsigned int height,
                             const ox2_intrinsics& mapped_intrinsics, const ox2_extrinsics& extrinsics,
                             float2* texture_coordinates, float2* pixels);
OX2_API void get_texture_map_sse(const float3* points, unsigned int width, unsigned int height,
                                 const ox2_intrinsics& mapped_intrinsics, const ox2_extrinsics& extrinsics,
                                 float2* texture_coordinates, float2* pixels);

// Raw 16-bit depth re-rendered in the other camera's geometry; the nearest depth wins where depth
// pixels overlap. `aligned` must hold other width x height zeroed samples.
OX2_API void align_z_to_other(uint8_t* aligned, const uint16_t* depth, float depth_scale,
                              const ox2_intrinsics& depth_intrinsics, const ox2_extrinsics& depth_to_other,
                              const ox2_intrinsics& other_intrinsics);
// The other image resampled in the depth geometry (Z16, Y16, RGB8, BGR8, RGBA8, BGRA8, Y8; other
// formats leave `aligned` untouched). `aligned` must hold depth width x height pixels.
OX2_API void align_other_to_z(uint8_t* aligned, const uint16_t* depth, float depth_scale,
                              const ox2_intrinsics& depth_intrinsics, const ox2_extrinsics& depth_to_other,
                              const ox2_intrinsics& other_intrinsics, const uint8_t* other_pixels,
                              ox2_format other_format);

}  // namespace liborvix

#endif
