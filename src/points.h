// Point clouds: one vertex and one texture coordinate per point, and their export to PLY.
#pragma once
#include <string>

#include "frame.h"
#include "liborvix2/hpp/ox2_kernels.hpp"

namespace liborvix {
struct rgb {
    uint8_t r, g, b;
};

// Bytes: N vertices (float3) followed by N texture coordinates (float2), N = size / 20.
class points : public frame {
public:
    static constexpr size_t bytes_per_point = sizeof(float3) + sizeof(float2);

    float3* get_vertices() { return reinterpret_cast<float3*>(data.data()); }
    const float3* get_vertices() const { return reinterpret_cast<const float3*>(data.data()); }
    float2* get_texture_coordinates() {
        return reinterpret_cast<float2*>(data.data() + get_vertex_count() * sizeof(float3));
    }
    const float2* get_texture_coordinates() const {
        return reinterpret_cast<const float2*>(data.data() + get_vertex_count() * sizeof(float3));
    }
    size_t get_vertex_count() const { return data.size() / bytes_per_point; }

    // Binary little-endian PLY of the points not at the origin, coloured from `texture` when it
    // holds a frame. A texture that is not a usable video frame is refused before the file is
    // touched; a file that cannot be written fails with io_exception.
    void export_to_ply(const std::string& file_name, const frame_holder& texture) const;
};
MAP_EXTENSION(OX2_EXTENSION_POINTS, points);

// The colour of the texture pixel at normalised coordinates (u, v), clamped to the image. Pixels
// of fewer than 24 bits read as grey from their first byte.
rgb get_texcolor(const frame_holder& texture, float u, float v);

}  // namespace liborvix
