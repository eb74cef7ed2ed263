// Rectangle mapping between the depth image and another camera's image: each depth pixel's two
// corners are deprojected at its depth, carried into the other camera and projected there; the
// pixels between the two projections receive (or give) the pixel's value.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "proc/align-kernels.h"
#include "proc/camera-model.h"
#include "proc/lanes-avx2.h"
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

size_t packed_width(const ox2_intrinsics& in) { return static_cast<size_t>(std::max(in.width, 0)); }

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

#if OX2_HAS_LANES
// index_of(shifted, INT_MAX) on four lanes: truncation where the value fits an int, else INT_MAX.
// (For the top-left corner the plain truncation serves: a value that fits nothing gives INT_MIN,
// which the bounds test refuses as it refuses index_of's -1.)
__m128i fitting_or_max(__m128 shifted) {
    const __m128 fits = _mm_and_ps(_mm_cmpgt_ps(shifted, _mm_set1_ps(-2147483648.0f)),
                                   _mm_cmplt_ps(shifted, _mm_set1_ps(2147483648.0f)));
    const __m128i truncated = _mm_cvttps_epi32(shifted);
    const __m128i max = _mm_set1_epi32(std::numeric_limits<int>::max());
    const __m128i mask = _mm_castps_si128(fits);
    return _mm_or_si128(_mm_and_si128(mask, truncated), _mm_andnot_si128(mask, max));
}
#endif

// Hands the pixels of `take` (bit k: depth pixel i + k) with their raw depths and corner indices
// to the transfer.
template <class Transfer>
void each_taken(const Transfer& transfer, size_t i, int take, const int32_t* raw, const int32_t* x0, const int32_t* y0,
                const int32_t* x1, const int32_t* y1) {
    for (; take; take &= take - 1) {
        const int k = __builtin_ctz(static_cast<unsigned>(take));
        transfer(i + static_cast<size_t>(k), static_cast<uint16_t>(raw[k]), x0[k], y0[k], x1[k], y1[k]);
    }
}

#if OX2_HAS_LANES8
OX2_TARGET_AVX2 inline __m256i fitting_or_max(__m256 shifted) {
    const __m256 fits = _mm256_and_ps(_mm256_cmp_ps(shifted, _mm256_set1_ps(-2147483648.0f), _CMP_GT_OQ),
                                      _mm256_cmp_ps(shifted, _mm256_set1_ps(2147483648.0f), _CMP_LT_OQ));
    return _mm256_blendv_epi8(_mm256_set1_epi32(std::numeric_limits<int>::max()), _mm256_cvttps_epi32(shifted),
                              _mm256_castps_si256(fits));
}

// The loop of map_rectangles over the separable rays of one depth row, eight pixels at a time, as
// the four-lane loop does it; returns the first column it left to the caller.
template <class Transfer>
OX2_TARGET_AVX2 __attribute__((flatten)) size_t map_row_avx2(const uint16_t* row, size_t row_start, size_t width,
                                                             float depth_scale, const float* ray_x, float top_ray,
                                                             float bottom_ray, const ox2_extrinsics& depth_to_other,
                                                             const ox2_intrinsics& other_in, Transfer& transfer) {
    const lanes8 top(top_ray), bottom(bottom_ray);
    const __m256i minus_one = _mm256_set1_epi32(-1);
    const __m256i width_v = _mm256_set1_epi32(other_in.width), height_v = _mm256_set1_epi32(other_in.height);
    size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const size_t i = row_start + x;
        const __m256i raw = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
        if (_mm256_testz_si256(raw, raw)) continue;
        const lanes8 z = lanes8(_mm256_cvtepi32_ps(raw)) * depth_scale;
        lanes8 u0, v0, u1, v1;
        corner_in_other(other_in, depth_to_other, lanes8(_mm256_loadu_ps(ray_x + x)), top, z, u0, v0);
        corner_in_other(other_in, depth_to_other, lanes8(_mm256_loadu_ps(ray_x + x + 1)), bottom, z, u1, v1);
        const __m256i x0 = _mm256_cvttps_epi32(u0.v), y0 = _mm256_cvttps_epi32(v0.v);
        const __m256i x1 = fitting_or_max(u1.v), y1 = fitting_or_max(v1.v);
        const __m256i inside = _mm256_and_si256(
                _mm256_and_si256(_mm256_cmpgt_epi32(x0, minus_one), _mm256_cmpgt_epi32(y0, minus_one)),
                _mm256_and_si256(_mm256_cmpgt_epi32(width_v, x1), _mm256_cmpgt_epi32(height_v, y1)));
        const __m256i present = _mm256_castps_si256(_mm256_cmp_ps(z.v, _mm256_setzero_ps(), _CMP_NEQ_UQ));
        const int take = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(inside, present)));
        if (take) transfer.lanes(i, take, raw, x0, y0, x1, y1);
    }
    return x;
}
#endif

// Calls transfer(depth index, raw depth, x0, y0, x1, y1) with the rectangle of other pixels each
// depth pixel covers: from the projection of its top-left corner to that of its bottom-right
// corner (empty when x1 < x0 or y1 < y0). The depth index counts pixels row after row, whatever
// the distance between the rows in memory.
template <class Transfer>
void map_rectangles(const image_rows<uint16_t>& depth, float depth_scale, const ox2_intrinsics& depth_in,
                    const ox2_extrinsics& extrinsics, const ox2_intrinsics& other_intrinsics, Transfer transfer) {
    // Own copies: the output could alias the caller's records, which would make the compiler read
    // every coefficient again after each store.
    const ox2_extrinsics depth_to_other = extrinsics;
    const ox2_intrinsics other_in = other_intrinsics;
    const int other_width = other_in.width;
    const int other_height = other_in.height;
    const size_t width = static_cast<size_t>(std::max(depth_in.width, 0));
    const size_t height = static_cast<size_t>(std::max(depth_in.height, 0));
    if (width == 0 || height == 0) return;
    const corner_rays rays(depth_in);
    const bool ftheta = other_in.model == OX2_DISTORTION_FTHETA;

    auto cover = [&](size_t i, uint16_t raw, float u0, float v0, float u1, float v1) {
        const int x0 = index_of(u0, -1);
        const int y0 = index_of(v0, -1);
        const int x1 = index_of(u1, std::numeric_limits<int>::max());
        const int y1 = index_of(v1, std::numeric_limits<int>::max());
        if (x0 < 0 || y0 < 0 || x1 >= other_width || y1 >= other_height) return;
        transfer(i, raw, x0, y0, x1, y1);
    };
    auto one_pixel = [&](size_t x, size_t y) {
        const uint16_t raw = depth.row(y)[x];
        const float z = static_cast<float>(raw) * depth_scale;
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
        cover(y * width + x, raw, u0, v0, u1, v1);
    };

    const bool lanes_path = vectors_enabled() && !ftheta && rays.separable();
    const bool wide_lanes = lanes_path && selected_simd_path() == simd_path::avx2;
    for (size_t y = 0; y < height; ++y) {
        size_t x = 0;
#if OX2_HAS_LANES8
        if (wide_lanes)
            x = map_row_avx2(depth.row(y), y * width, width, depth_scale, rays.row_of_x(), rays.y(0, y), rays.y(0, y + 1),
                             depth_to_other, other_in, transfer);
#endif
#if OX2_HAS_LANES
        if (lanes_path) {
            const __m128i zero = _mm_setzero_si128();
            const float* ray_x = rays.row_of_x();
            const lanes top(rays.y(0, y)), bottom(rays.y(0, y + 1));
            const __m128i minus_one = _mm_set1_epi32(-1);
            const __m128i width_v = _mm_set1_epi32(other_width), height_v = _mm_set1_epi32(other_height);
            for (; x + 4 <= width; x += 4) {
                const size_t i = y * width + x;
                const __m128i raw =
                        _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(depth.row(y) + x)), zero);
                if (_mm_movemask_epi8(_mm_cmpeq_epi32(raw, zero)) == 0xFFFF) continue;
                const lanes z = lanes(_mm_cvtepi32_ps(raw)) * depth_scale;
                lanes u0, v0, u1, v1;
                corner_in_other(other_in, depth_to_other, lanes(_mm_loadu_ps(ray_x + x)), top, z, u0, v0);
                corner_in_other(other_in, depth_to_other, lanes(_mm_loadu_ps(ray_x + x + 1)), bottom, z, u1, v1);
                // The corner indices and the bounds test of `cover`, four pixels at once.
                const __m128i x0 = _mm_cvttps_epi32(u0.v), y0 = _mm_cvttps_epi32(v0.v);
                const __m128i x1 = fitting_or_max(u1.v), y1 = fitting_or_max(v1.v);
                const __m128i inside = _mm_and_si128(
                        _mm_and_si128(_mm_cmpgt_epi32(x0, minus_one), _mm_cmpgt_epi32(y0, minus_one)),
                        _mm_and_si128(_mm_cmplt_epi32(x1, width_v), _mm_cmplt_epi32(y1, height_v)));
                const __m128i present = _mm_castps_si128(_mm_cmpneq_ps(z.v, _mm_setzero_ps()));
                const int take = _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(inside, present)));
                if (!take) continue;
                alignas(16) int32_t r[4], a[4], b[4], c[4], d[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(r), raw);
                _mm_store_si128(reinterpret_cast<__m128i*>(a), x0);
                _mm_store_si128(reinterpret_cast<__m128i*>(b), y0);
                _mm_store_si128(reinterpret_cast<__m128i*>(c), x1);
                _mm_store_si128(reinterpret_cast<__m128i*>(d), y1);
                each_taken(transfer, i, take, r, a, b, c, d);
            }
        }
#endif
        for (; x < width; ++x) one_pixel(x, y);
    }
}

size_t align_pixel_size(ox2_format format) {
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

#if OX2_HAS_LANES8
// The pixels of `take` one by one, as the four-lane loop hands them over.
template <class Transfer>
OX2_TARGET_AVX2 inline void each_lane(const Transfer& transfer, size_t i, int take, __m256i raw, __m256i x0,
                                      __m256i y0, __m256i x1, __m256i y1) {
    alignas(32) int32_t r[8], a[8], b[8], c[8], d[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(r), raw);
    _mm256_store_si256(reinterpret_cast<__m256i*>(a), x0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b), y0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(c), x1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(d), y1);
    each_taken(transfer, i, take, r, a, b, c, d);
}
#endif

// The transfer of align_other_to_z: every pixel of the rectangle is copied in turn, so what
// remains is its last one, (x1, y1).
template <size_t N>
struct copy_last_pixel {
    uint8_t* aligned;
    image_rows<uint8_t> other;

    void operator()(size_t i, uint16_t, int x0, int y0, int x1, int y1) const {
        if (x1 < x0 || y1 < y0) return;
        std::memcpy(aligned + i * N, other.row(static_cast<size_t>(y1)) + static_cast<size_t>(x1) * N, N);
    }
#if OX2_HAS_LANES8
    OX2_TARGET_AVX2 void lanes(size_t i, int take, __m256i raw, __m256i x0, __m256i y0, __m256i x1, __m256i y1) const {
        each_lane(*this, i, take, raw, x0, y0, x1, y1);
    }
#endif
};

// The transfer of align_z_to_other: the nearer depth wins; 0 (nothing yet) wraps to the largest
// value and loses.
struct keep_nearer_depth {
    uint16_t* out;
    size_t other_width;
    bool offsets_fit;  // every cell's index fits the 32-bit lanes

    static void keep_nearer(uint16_t& cell, uint16_t below) {
        const uint16_t held = static_cast<uint16_t>(cell - 1);
        cell = static_cast<uint16_t>((held < below ? held : below) + 1);
    }
    void operator()(size_t, uint16_t raw, int x0, int y0, int x1, int y1) const {
        const uint16_t below = static_cast<uint16_t>(raw - 1);
        for (int v = y0; v <= y1; ++v) {
            uint16_t* row = out + static_cast<size_t>(v) * other_width;
            for (int u = x0; u <= x1; ++u) keep_nearer(row[u], below);
        }
    }
#if OX2_HAS_LANES8
    // A pixel covers a few columns of up to three rows: such a rectangle takes its top, middle and
    // bottom rows as two windows of eight cells each, at columns a and a + 8 where a is x0 rounded
    // down to a multiple of 8. Lanes outside x0..x1 have the limit 0xFFFF, which leaves their cell
    // as it is, and a rectangle of fewer rows takes one of them twice, which the rule leaves as
    // once. Windows on that grid are either the same or apart, so the next pixel's loads find the
    // stores before them whole. Wider or taller rectangles, and those near the row's end, go the
    // loop's way.
    OX2_TARGET_AVX2 static void keep(uint16_t* cells, __m128i limit) {
        const __m128i minus_one = _mm_set1_epi16(-1);
        const __m128i held = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells),
                         _mm_sub_epi16(_mm_min_epu16(_mm_add_epi16(held, minus_one), limit), minus_one));
    }
    OX2_TARGET_AVX2 void lanes(size_t i, int take, __m256i raw, __m256i x0, __m256i y0, __m256i x1, __m256i y1) const {
        const __m256i one = _mm256_set1_epi32(1), minus_one = _mm256_set1_epi32(-1);
        const __m256i dx = _mm256_sub_epi32(x1, x0), dy = _mm256_sub_epi32(y1, y0);
        const __m256i a = _mm256_and_si256(x0, _mm256_set1_epi32(~7));
        const __m256i last = _mm256_sub_epi32(x1, a);  // 0..15 for the rectangles taken here
        const __m256i room = _mm256_set1_epi32(static_cast<int>(other_width & ~size_t{7}) - 15);
        const __m256i small = _mm256_and_si256(
                _mm256_and_si256(
                        _mm256_and_si256(_mm256_cmpgt_epi32(dx, minus_one), _mm256_cmpgt_epi32(_mm256_set1_epi32(9), dx)),
                        _mm256_and_si256(_mm256_cmpgt_epi32(dy, minus_one), _mm256_cmpgt_epi32(_mm256_set1_epi32(3), dy))),
                _mm256_cmpgt_epi32(room, a));
        const __m256i width_v = _mm256_set1_epi32(static_cast<int>(other_width));
        const __m256i middle_row = _mm256_min_epi32(_mm256_add_epi32(y0, one), y1);
        const __m256i fifteen = _mm256_set1_epi32(15);
        alignas(32) int32_t t[8], m[8], b[8], below[8], from[8], to_first[8], to_second[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(t), _mm256_add_epi32(_mm256_mullo_epi32(y0, width_v), a));
        _mm256_store_si256(reinterpret_cast<__m256i*>(m), _mm256_add_epi32(_mm256_mullo_epi32(middle_row, width_v), a));
        _mm256_store_si256(reinterpret_cast<__m256i*>(b), _mm256_add_epi32(_mm256_mullo_epi32(y1, width_v), a));
        _mm256_store_si256(reinterpret_cast<__m256i*>(below), _mm256_sub_epi32(raw, one));
        _mm256_store_si256(reinterpret_cast<__m256i*>(from), _mm256_sub_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(8)), x0));
        _mm256_store_si256(reinterpret_cast<__m256i*>(to_first),
                           _mm256_max_epi32(_mm256_sub_epi32(_mm256_set1_epi32(7), last), _mm256_setzero_si256()));
        _mm256_store_si256(reinterpret_cast<__m256i*>(to_second), _mm256_sub_epi32(fifteen, last));
        const int fast = offsets_fit ? take & _mm256_movemask_ps(_mm256_castsi256_ps(small)) : 0;
        // Loaded at 8 - (x0 - a): 0xFFFF in the lanes left of x0. Loaded at 7 - (x1 - window start),
        // or 0 when x1 is beyond the window: 0xFFFF in the lanes right of x1.
        alignas(16) static const uint16_t left_of[16] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        alignas(16) static const uint16_t right_of[24] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                          0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                          0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        for (int rest = fast; rest; rest &= rest - 1) {
            const int k = __builtin_ctz(static_cast<unsigned>(rest));
            const __m128i value = _mm_set1_epi16(static_cast<short>(below[k]));
            const __m128i first = _mm_or_si128(
                    value, _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left_of + from[k])),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(right_of + to_first[k]))));
            const __m128i second =
                    _mm_or_si128(value, _mm_loadu_si128(reinterpret_cast<const __m128i*>(right_of + to_second[k])));
            for (uint16_t* cells : {out + t[k], out + m[k], out + b[k]}) {
                keep(cells, first);
                keep(cells + 8, second);
            }
        }
        if (const int slow = take & ~fast) each_lane(*this, i, slow, raw, x0, y0, x1, y1);
    }
#endif
};

template <size_t N>
void copy_pixels(uint8_t* aligned, const image_rows<uint16_t>& depth, float depth_scale, const ox2_intrinsics& depth_in,
                 const ox2_extrinsics& depth_to_other, const ox2_intrinsics& other_in, const image_rows<uint8_t>& other) {
    map_rectangles(depth, depth_scale, depth_in, depth_to_other, other_in, copy_last_pixel<N>{aligned, other});
}

}  // namespace

void align_z_to_other(uint8_t* aligned, const image_rows<uint16_t>& depth, float depth_scale,
                      const ox2_intrinsics& depth_intrinsics, const ox2_extrinsics& depth_to_other,
                      const ox2_intrinsics& other_intrinsics) {
    map_rectangles(depth, depth_scale, depth_intrinsics, depth_to_other, other_intrinsics,
                   keep_nearer_depth{reinterpret_cast<uint16_t*>(aligned), static_cast<size_t>(other_intrinsics.width),
                                     int64_t{other_intrinsics.width} * other_intrinsics.height <
                                             std::numeric_limits<int32_t>::max()});
}

void align_other_to_z(uint8_t* aligned, const image_rows<uint16_t>& depth, float depth_scale,
                      const ox2_intrinsics& depth_intrinsics, const ox2_extrinsics& depth_to_other,
                      const ox2_intrinsics& other_intrinsics, const image_rows<uint8_t>& other,
                      ox2_format other_format) {
    switch (align_pixel_size(other_format)) {
        case 1: copy_pixels<1>(aligned, depth, depth_scale, depth_intrinsics, depth_to_other, other_intrinsics, other); break;
        case 2: copy_pixels<2>(aligned, depth, depth_scale, depth_intrinsics, depth_to_other, other_intrinsics, other); break;
        case 3: copy_pixels<3>(aligned, depth, depth_scale, depth_intrinsics, depth_to_other, other_intrinsics, other); break;
        case 4: copy_pixels<4>(aligned, depth, depth_scale, depth_intrinsics, depth_to_other, other_intrinsics, other); break;
        default: break;
    }
}

void align_z_to_other(uint8_t* aligned, const uint16_t* depth, float depth_scale, const ox2_intrinsics& depth_intrinsics,
                      const ox2_extrinsics& depth_to_other, const ox2_intrinsics& other_intrinsics) {
    align_z_to_other(aligned, packed_rows(depth, packed_width(depth_intrinsics)), depth_scale, depth_intrinsics,
                     depth_to_other, other_intrinsics);
}

void align_other_to_z(uint8_t* aligned, const uint16_t* depth, float depth_scale, const ox2_intrinsics& depth_intrinsics,
                      const ox2_extrinsics& depth_to_other, const ox2_intrinsics& other_intrinsics,
                      const uint8_t* other_pixels, ox2_format other_format) {
    align_other_to_z(aligned, packed_rows(depth, packed_width(depth_intrinsics)), depth_scale, depth_intrinsics,
                     depth_to_other, other_intrinsics,
                     packed_rows(other_pixels, packed_width(other_intrinsics) * align_pixel_size(other_format)),
                     other_format);
}

}  // namespace liborvix
