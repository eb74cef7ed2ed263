// The point cloud's per-pixel work: vertices from depth and ray maps, texture coordinates in the
// mapped image. The vector paths run the formulas of camera-model.h on four lanes and give the
// bytes of the scalar path.
#include "proc/pointcloud-kernels.h"

#include "proc/camera-model.h"
#include "simd.h"

namespace liborvix {

namespace {

// Works on the half-open range from begin to end, so it can finish what a vector loop left over,
// with indices still counted from the start of the arrays.
void points_scalar(const uint16_t* depth, size_t begin, size_t end, const float* x_map, const float* y_map,
                   float scale, float3* points) {
    for (size_t i = begin; i < end; ++i) {
        const float z = static_cast<float>(depth[i]) * scale;
        points[i] = {x_map[i] * z, y_map[i] * z, z};
    }
}

// Uses the same map_to_texel template as the vector loop, with float in place of lanes, so the
// points left over follow the same formula.
void texture_scalar(const float3* points, size_t begin, size_t end, const ox2_intrinsics& mapped,
                    const ox2_extrinsics& extrinsics, float2* texture, float2* pixels) {
    for (size_t i = begin; i < end; ++i) {
        const auto t = map_to_texel<float>(mapped, extrinsics, points[i].x, points[i].y, points[i].z);
        pixels[i] = {t.px, t.py};
        texture[i] = {t.u, t.v};
    }
}

#if OX2_HAS_LANES
// Eight vertices per round: two groups of four lanes, written as three interleaved vectors each.
// `y_of(at)` gives the four y factors of points at..at+3.
template <class YFactors>
size_t points_vector(const uint16_t* depth, size_t count, const float* x_map, YFactors y_of, float scale,
                     float3* points) {
    // The vertices are written as a flat run of floats, which relies on float3 being exactly three
    // packed floats.
    float* out = &points->x;
    // Streaming stores need a 16-byte aligned address. Each group of four vertices fills 48 bytes,
    // so if the first address is aligned, all later ones are.
    const bool streaming = is_aligned16(out);
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(depth + i));
        // Interleaving with zero widens the depths to 32 bits unsigned, so values above 32767 stay
        // positive in the signed conversion to float.
        const __m128i halves[2] = {_mm_unpacklo_epi16(raw, zero), _mm_unpackhi_epi16(raw, zero)};
        for (size_t h = 0; h < 2; ++h) {
            const size_t at = i + 4 * h;
            const lanes z = lanes(_mm_cvtepi32_ps(halves[h])) * scale;
            const lanes x = lanes(_mm_loadu_ps(x_map + at)) * z;
            const lanes y = y_of(at) * z;
            const __m128 xy_lo = _mm_unpacklo_ps(x.v, y.v);  // x0 y0 x1 y1
            const __m128 xy_hi = _mm_unpackhi_ps(x.v, y.v);  // x2 y2 x3 y3
            // The three shuffles from here gather the parts that cross vector borders: z0 z0 x1
            // x1, then y1 y1 z1 z1, then z2 z3 x3 y3. The stores below pick from them x0 y0 z0 x1,
            // y1 z1 x2 y2 and z2 x3 y3 z3.
            const __m128 z0x1 = _mm_shuffle_ps(z.v, xy_lo, _MM_SHUFFLE(2, 2, 0, 0));
            const __m128 y1z1 = _mm_shuffle_ps(xy_lo, z.v, _MM_SHUFFLE(1, 1, 3, 3));
            const __m128 z2z3x3y3 = _mm_shuffle_ps(z.v, xy_hi, _MM_SHUFFLE(3, 2, 3, 2));
            float* to = out + 3 * at;
            store(to, lanes(_mm_shuffle_ps(xy_lo, z0x1, _MM_SHUFFLE(2, 0, 1, 0))), streaming);
            store(to + 4, lanes(_mm_shuffle_ps(y1z1, xy_hi, _MM_SHUFFLE(1, 0, 2, 0))), streaming);
            store(to + 8, lanes(_mm_shuffle_ps(z2z3x3y3, z2z3x3y3, _MM_SHUFFLE(1, 3, 2, 0))), streaming);
        }
    }
    // Streaming stores are weakly ordered; the fence makes them visible before any later store,
    // such as one that hands the buffer to another thread.
    if (streaming) _mm_sfence();
    // The number of vertices written, a multiple of eight; the caller does the rest.
    return i;
}

// Four points per round: their coordinates gathered into lanes, pixels and texture coordinates
// written back interleaved.
size_t texture_vector(const float3* points, size_t count, const ox2_intrinsics& mapped,
                      const ox2_extrinsics& extrinsics, float2* texture, float2* pixels) {
    const float* in = &points->x;
    float* tex_out = &texture->x;
    float* pix_out = &pixels->x;
    // Texture and pixels are separate buffers, so each gets its own choice. A round writes 32
    // bytes to each, which keeps an aligned start aligned.
    const bool stream_texture = is_aligned16(tex_out);
    const bool stream_pixels = is_aligned16(pix_out);
    size_t i = 0;
    // A round reads exactly twelve floats, so the loads never pass the last whole group of four
    // points.
    for (; i + 4 <= count; i += 4) {
        const float* from = in + 3 * i;
        const __m128 a = _mm_loadu_ps(from);      // x0 y0 z0 x1
        const __m128 b = _mm_loadu_ps(from + 4);  // y1 z1 x2 y2
        const __m128 c = _mm_loadu_ps(from + 8);  // z2 x3 y3 z3
        // Gives x2 x2 x3 x3; the next shuffle takes lanes 0 and 3 of a and one of each pair here,
        // making x0 x1 x2 x3. Y and Z are built the same way from pairs.
        const __m128 x2x3 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2));
        const lanes X(_mm_shuffle_ps(a, x2x3, _MM_SHUFFLE(2, 0, 3, 0)));
        const __m128 y0y1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1));
        const __m128 y2y3 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3));
        const lanes Y(_mm_shuffle_ps(y0y1, y2y3, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128 z0z1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2));
        const __m128 z2z3 = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 0, 0));
        const lanes Z(_mm_shuffle_ps(z0z1, z2z3, _MM_SHUFFLE(2, 0, 2, 0)));

        const auto t = map_to_texel<lanes>(mapped, extrinsics, X, Y, Z);
        // The low halves interleave to px0 py0 px1 py1, the high halves to points 2 and 3.
        store(pix_out + 2 * i, lanes(_mm_unpacklo_ps(t.px.v, t.py.v)), stream_pixels);
        store(pix_out + 2 * i + 4, lanes(_mm_unpackhi_ps(t.px.v, t.py.v)), stream_pixels);
        store(tex_out + 2 * i, lanes(_mm_unpacklo_ps(t.u.v, t.v.v)), stream_texture);
        store(tex_out + 2 * i + 4, lanes(_mm_unpackhi_ps(t.u.v, t.v.v)), stream_texture);
    }
    if (stream_texture || stream_pixels) _mm_sfence();
    return i;
}
#endif

// Every path but the scalar one uses the four-lane loops, AVX2 included.
bool vectors_enabled() { return OX2_HAS_LANES && selected_simd_path() != simd_path::scalar; }

}  // namespace

// Takes one ray factor per column and one per row instead of full maps, so all pixels of a row
// share y_factor. The output is packed even where the depth rows carry padding.
void points_of_rows(const image_rows<uint16_t>& depth, size_t width, size_t height, const float* x_of_column,
                    const float* y_of_row, float depth_scale, float3* points) {
    for (size_t r = 0; r < height; ++r) {
        const uint16_t* row = depth.row(r);
        float3* out = points + r * width;
        const float y_factor = y_of_row[r];
        size_t done = 0;
#if OX2_HAS_LANES
        // Each row is its own vector run with its own alignment check and tail: at width 12,
        // columns 0 to 7 go through the lanes and 8 to 11 through the loop below.
        if (vectors_enabled())
            done = points_vector(row, width, x_of_column, [y_factor](size_t) { return lanes(y_factor); }, depth_scale,
                                 out);
#endif
        for (size_t c = done; c < width; ++c) {
            const float z = static_cast<float>(row[c]) * depth_scale;
            out[c] = {x_of_column[c] * z, y_factor * z, z};
        }
    }
}

// Computes the ray afresh for each pixel instead of reading a map. The result is written into
// image, which must have room for width x height float3, and the returned pointer is that same
// memory.
float3* depth_to_points(uint8_t* image, const ox2_intrinsics& depth_intrinsics, const uint16_t* depth_image,
                        float depth_scale) {
    auto* points = reinterpret_cast<float3*>(image);
    for (int y = 0; y < depth_intrinsics.height; ++y) {
        for (int x = 0; x < depth_intrinsics.width; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(depth_intrinsics.width) + static_cast<size_t>(x);
            const float2 ray = deproject_ray(depth_intrinsics, static_cast<float>(x), static_cast<float>(y));
            const float z = static_cast<float>(depth_image[i]) * depth_scale;
            points[i] = {ray.x * z, ray.y * z, z};
        }
    }
    return points;
}

float3* get_points_sse(const uint16_t* depth, unsigned int count, const float* x_map, const float* y_map,
                       float depth_scale, float3* points) {
    // Leaves before any array is touched, so an empty cloud may come with null pointers.
    if (count == 0) return points;
    size_t done = 0;
#if OX2_HAS_LANES
    // Here y varies per point, so the lambda loads four factors from the map where points_of_rows
    // repeats one.
    if (vectors_enabled())
        done = points_vector(depth, count, x_map, [y_map](size_t at) { return lanes(_mm_loadu_ps(y_map + at)); },
                             depth_scale, points);
#endif
    points_scalar(depth, done, count, x_map, y_map, depth_scale, points);
    return points;
}

void get_texture_map(const float3* points, unsigned int width, unsigned int height,
                     const ox2_intrinsics& mapped_intrinsics, const ox2_extrinsics& extrinsics,
                     float2* texture_coordinates, float2* pixels) {
    for (unsigned int y = 0; y < height; ++y) {
        for (unsigned int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            // A point without depth gets zeros directly, as projecting it would divide by a depth
            // that means nothing.
            if (points[i].z == 0) {
                pixels[i] = {0, 0};
                texture_coordinates[i] = {0, 0};
                continue;
            }
            const float2 pixel = project_point(mapped_intrinsics, transform_point(extrinsics, points[i]));
            pixels[i] = pixel;
            texture_coordinates[i] = pixel_to_texcoord(&mapped_intrinsics, pixel);
        }
    }
}

// Treats the grid as one flat array, since a point's result does not depend on its row. At most
// three points at the very end are then left to the scalar loop when vectors are on, and all of
// them when they are off.
void get_texture_map_sse(const float3* points, unsigned int width, unsigned int height,
                         const ox2_intrinsics& mapped_intrinsics, const ox2_extrinsics& extrinsics,
                         float2* texture_coordinates, float2* pixels) {
    const size_t count = static_cast<size_t>(width) * height;
    if (count == 0) return;
    size_t done = 0;
#if OX2_HAS_LANES
    if (vectors_enabled())
        done = texture_vector(points, count, mapped_intrinsics, extrinsics, texture_coordinates, pixels);
#endif
    texture_scalar(points, done, count, mapped_intrinsics, extrinsics, texture_coordinates, pixels);
}

}  // namespace liborvix
