// Rectangle mapping between the depth image and another camera's image: each depth pixel's two
// corners are deprojected at its depth, carried into the other camera and projected there; the
// pixels between the two projections receive (or give) the pixel's value.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "liborvix2/hpp/ox2_kernels.hpp"
#include "proc/camera-model.h"
#include "simd.h"

namespace liborvix {

namespace {

// The pixel index of a projected coordinate already shifted by +0.5: truncated toward zero.
// Coordinates that fit no integer (infinite, NaN, huge) give `outside`, which the caller's bounds
// test refuses.
int index_of(float shifted, int outside) {
    if (!(shifted > -2147483648.0f && shifted < 2147483648.0f)) return outside;
    return static_cast<int>(shifted);
}

// The rays at depth 1 through the pixel corners (c - 0.5, r - 0.5), c in 0..width, r in 0..height,
// computed once per call. Without INVERSE_BROWN_CONRADY a ray's x depends on the column only and
// its y on the row only; with it, every corner has its own ray.
class corner_rays {
public:
    explicit corner_rays(const ox2_intrinsics& in)
        : columns_(static_cast<size_t>(in.width) + 1), separable_(in.model != OX2_DISTORTION_INVERSE_BROWN_CONRADY) {
        const size_t rows = static_cast<size_t>(in.height) + 1;
        auto& s = storage();
        if (separable_) {
            s.x.resize(columns_);
            s.y.resize(rows);
            for (size_t c = 0; c < columns_; ++c) s.x[c] = deproject_ray(in, static_cast<float>(c) - 0.5f, 0).x;
            for (size_t r = 0; r < rows; ++r) s.y[r] = deproject_ray(in, 0, static_cast<float>(r) - 0.5f).y;
        } else {
            s.grid.resize(columns_ * rows);
            for (size_t r = 0; r < rows; ++r)
                for (size_t c = 0; c < columns_; ++c)
                    s.grid[r * columns_ + c] = deproject_ray(in, static_cast<float>(c) - 0.5f, static_cast<float>(r) - 0.5f);
        }
    }
    float x(size_t c, size_t r) const { return separable_ ? storage().x[c] : storage().grid[r * columns_ + c].x; }
    float y(size_t c, size_t r) const { return separable_ ? storage().y[r] : storage().grid[r * columns_ + c].y; }
    bool separable() const { return separable_; }
    const float* row_of_x() const { return storage().x.data(); }

private:
    // Per thread and kept between calls, so steady streaming allocates nothing.
    struct buffers {
        std::vector<float> x, y;
        std::vector<float2> grid;
    };
    static buffers& storage() {
        thread_local buffers b;
        return b;
    }
    size_t columns_;
    bool separable_;
};

// Pixel (shifted by +0.5) in the other image of the corner ray (rx, ry) at depth z.
template <class F>
__attribute__((always_inline)) inline void corner_in_other(const ox2_intrinsics& other, const ox2_extrinsics& e, F rx, F ry, F z, F& u, F& v) {
    F X = rx * z, Y = ry * z, Z = z;
    transform_xyz(e, X, Y, Z);
    project_without_ftheta(other, X, Y, Z, u, v);
    u = u + 0.5f;
    v = v + 0.5f;
}

float2 corner_in_other_ftheta(const ox2_intrinsics& other, const ox2_extrinsics& e, float rx, float ry, float z) {
    const float2 p = project_point(other, transform_point(e, {rx * z, ry * z, z}));
    return {p.x + 0.5f, p.y + 0.5f};
}

bool vectors_enabled() { return OX2_HAS_LANES && selected_simd_path() != simd_path::scalar; }

// Calls transfer(depth index, x0, y0, x1, y1) with the rectangle of other pixels each depth pixel
// covers: from the projection of its top-left corner to that of its bottom-right corner (empty
// when x1 < x0 or y1 < y0).
template <class Transfer>
void map_rectangles(const uint16_t* depth, float depth_scale, const ox2_intrinsics& depth_in,
                    const ox2_extrinsics& depth_to_other, const ox2_intrinsics& other_in, Transfer transfer) {
    const int other_width = other_in.width;
    const int other_height = other_in.height;
    const size_t width = static_cast<size_t>(std::max(depth_in.width, 0));
    const size_t height = static_cast<size_t>(std::max(depth_in.height, 0));
    if (width == 0 || height == 0) return;
    const corner_rays rays(depth_in);
    const bool ftheta = other_in.model == OX2_DISTORTION_FTHETA;

    auto cover = [&](size_t i, float u0, float v0, float u1, float v1) {
        const int x0 = index_of(u0, -1);
        const int y0 = index_of(v0, -1);
        const int x1 = index_of(u1, std::numeric_limits<int>::max());
        const int y1 = index_of(v1, std::numeric_limits<int>::max());
        if (x0 < 0 || y0 < 0 || x1 >= other_width || y1 >= other_height) return;
        transfer(i, x0, y0, x1, y1);
    };
    auto one_pixel = [&](size_t x, size_t y) {
        const size_t i = y * width + x;
        const float z = static_cast<float>(depth[i]) * depth_scale;
        if (z == 0) return;
        float u0, v0, u1, v1;
        if (ftheta) {
            const float2 a = corner_in_other_ftheta(other_in, depth_to_other, rays.x(x, y), rays.y(x, y), z);
            const float2 b = corner_in_other_ftheta(other_in, depth_to_other, rays.x(x + 1, y + 1), rays.y(x + 1, y + 1), z);
            u0 = a.x, v0 = a.y, u1 = b.x, v1 = b.y;
        } else {
            corner_in_other(other_in, depth_to_other, rays.x(x, y), rays.y(x, y), z, u0, v0);
            corner_in_other(other_in, depth_to_other, rays.x(x + 1, y + 1), rays.y(x + 1, y + 1), z, u1, v1);
        }
        cover(i, u0, v0, u1, v1);
    };

    const bool lanes_path = vectors_enabled() && !ftheta && rays.separable();
    for (size_t y = 0; y < height; ++y) {
        size_t x = 0;
#if OX2_HAS_LANES
        if (lanes_path) {
            const __m128i zero = _mm_setzero_si128();
            const float* ray_x = rays.row_of_x();
            const lanes top(rays.y(0, y)), bottom(rays.y(0, y + 1));
            for (; x + 4 <= width; x += 4) {
                const size_t i = y * width + x;
                const __m128i raw = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(depth + i)), zero);
                if (_mm_movemask_epi8(_mm_cmpeq_epi32(raw, zero)) == 0xFFFF) continue;
                const lanes z = lanes(_mm_cvtepi32_ps(raw)) * depth_scale;
                lanes u0, v0, u1, v1;
                corner_in_other(other_in, depth_to_other, lanes(_mm_loadu_ps(ray_x + x)), top, z, u0, v0);
                corner_in_other(other_in, depth_to_other, lanes(_mm_loadu_ps(ray_x + x + 1)), bottom, z, u1, v1);
                alignas(16) float zs[4], a[4], b[4], c[4], d[4];
                _mm_store_ps(zs, z.v);
                _mm_store_ps(a, u0.v);
                _mm_store_ps(b, v0.v);
                _mm_store_ps(c, u1.v);
                _mm_store_ps(d, v1.v);
                for (size_t k = 0; k < 4; ++k)
                    if (zs[k] != 0) cover(i + k, a[k], b[k], c[k], d[k]);
            }
        }
#endif
        for (; x < width; ++x) one_pixel(x, y);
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

// Every pixel of the rectangle is copied in turn, so what remains is its last one, (x1, y1).
template <size_t N>
void copy_pixels(uint8_t* aligned, const uint16_t* depth, float depth_scale, const ox2_intrinsics& depth_in,
                 const ox2_extrinsics& depth_to_other, const ox2_intrinsics& other_in, const uint8_t* other) {
    const size_t other_width = static_cast<size_t>(other_in.width);
    map_rectangles(depth, depth_scale, depth_in, depth_to_other, other_in,
                   [&](size_t i, int x0, int y0, int x1, int y1) {
                       if (x1 < x0 || y1 < y0) return;
                       const size_t j = static_cast<size_t>(y1) * other_width + static_cast<size_t>(x1);
                       std::memcpy(aligned + i * N, other + j * N, N);
                   });
}

}  // namespace

void align_z_to_other(uint8_t* aligned, const uint16_t* depth, float depth_scale, const ox2_intrinsics& depth_intrinsics,
                      const ox2_extrinsics& depth_to_other, const ox2_intrinsics& other_intrinsics) {
    auto* out = reinterpret_cast<uint16_t*>(aligned);
    const size_t other_width = static_cast<size_t>(other_intrinsics.width);
    map_rectangles(depth, depth_scale, depth_intrinsics, depth_to_other, other_intrinsics,
                   [&](size_t i, int x0, int y0, int x1, int y1) {
                       // The nearer depth wins; 0 (nothing yet) wraps to the largest value and loses.
                       const uint16_t below = static_cast<uint16_t>(depth[i] - 1);
                       for (int v = y0; v <= y1; ++v) {
                           uint16_t* row = out + static_cast<size_t>(v) * other_width;
                           for (int u = x0; u <= x1; ++u) {
                               const uint16_t held = static_cast<uint16_t>(row[u] - 1);
                               row[u] = static_cast<uint16_t>((held < below ? held : below) + 1);
                           }
                       }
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
