#include "proc/spatial-filter-avx2.h"

#include <algorithm>
#include <cstring>

#if OX2_X86_SIMD
#include <immintrin.h>

namespace liborvix {

namespace {

// ---- disparity ----------------------------------------------------------------------------------
//
// Along a line the pass keeps a running state, the last raw value and whether a run is on; all
// three follow from the line as it stands: the run is on when the raw value before is valid, the
// last raw value is that value, and the state is what the pass left there. So a step needs only
// the raw value before, the result before and the raw value itself.

OX2_TARGET_AVX2 inline __m256 valid(__m256 v) {
    return _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_castps_si256(v), _mm256_setzero_si256()));
}

struct disparity_step {
    __m256 keep, take, above, below;

    OX2_TARGET_AVX2 disparity_step(float alpha, float threshold)
        : keep(_mm256_set1_ps(1 - alpha)),
          take(_mm256_set1_ps(alpha)),
          above(_mm256_set1_ps(threshold)),
          below(_mm256_set1_ps(-threshold)) {}

    OX2_TARGET_AVX2 __m256 operator()(__m256 raw_before, __m256 result_before, __m256 current) const {
        const __m256 d = _mm256_sub_ps(raw_before, current);
        const __m256 near = _mm256_and_ps(_mm256_cmp_ps(d, above, _CMP_LT_OQ), _mm256_cmp_ps(d, below, _CMP_GT_OQ));
        const __m256 smoothed = _mm256_and_ps(near, _mm256_and_ps(valid(raw_before), valid(current)));
        const __m256 blended = _mm256_add_ps(_mm256_mul_ps(result_before, keep), _mm256_mul_ps(current, take));
        return _mm256_blendv_ps(current, blended, smoothed);
    }
};

OX2_TARGET_AVX2 inline void transpose(__m256 (&v)[8]) {
    __m256 t[8], s[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(v[i], v[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(v[i], v[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        s[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
        s[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xEE);
        s[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
        s[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
    }
    for (int i = 0; i < 4; ++i) {
        v[i] = _mm256_permute2f128_ps(s[i], s[i + 4], 0x20);
        v[i + 4] = _mm256_permute2f128_ps(s[i], s[i + 4], 0x31);
    }
}

// Eight rows as a tile source: columns x to x + n - 1 (n up to 8) come in from `from` as n
// registers, lane i holding row i, and go out to `row`. Rows past the image's last repeat it:
// their lanes compute and store the same.
template <class T, size_t N>
struct row_pointers {
    static constexpr size_t count = N;
    const T* from[N];
    T* row[N];

    row_pointers(const T* input, T* image, size_t y, size_t width, size_t height) {
        for (size_t i = 0; i < N; ++i) {
            const size_t offset = std::min(y + i, height - 1) * width;
            from[i] = input + offset;
            row[i] = image + offset;
        }
    }
};

struct float_rows : row_pointers<float, 8> {
    using row_pointers::row_pointers;
    using lanes = __m256;
    struct twin {
        lanes top, bottom;
    };
    OX2_TARGET_AVX2 static void keep(float* to, __m256 v) { _mm256_store_ps(to, v); }
    OX2_TARGET_AVX2 static __m256 kept(const float* from) { return _mm256_load_ps(from); }

    OX2_TARGET_AVX2 void load(size_t x, size_t n, __m256 (&c)[8]) const {
        if (n == 8) {
            for (int i = 0; i < 8; ++i) c[i] = _mm256_loadu_ps(from[i] + x);
        } else {
            alignas(32) float part[8][8] = {};
            for (int i = 0; i < 8; ++i) std::memcpy(part[i], from[i] + x, n * sizeof(float));
            for (int i = 0; i < 8; ++i) c[i] = _mm256_load_ps(part[i]);
        }
        transpose(c);
    }
    OX2_TARGET_AVX2 void store(size_t x, size_t n, __m256 (&c)[8]) const {
        transpose(c);
        if (n == 8) {
            for (int i = 0; i < 8; ++i) _mm256_storeu_ps(row[i] + x, c[i]);
        } else {
            alignas(32) float part[8][8];
            for (int i = 0; i < 8; ++i) _mm256_store_ps(part[i], c[i]);
            for (int i = 0; i < 8; ++i) std::memcpy(row[i] + x, part[i], n * sizeof(float));
        }
    }
};

// ---- depth ----------------------------------------------------------------------------------------

OX2_TARGET_AVX2 inline __m256i absolute_difference(__m256i a, __m256i b) {
    return _mm256_or_si256(_mm256_subs_epu16(a, b), _mm256_subs_epu16(b, a));
}
OX2_TARGET_AVX2 inline __m256i is_zero(__m256i v) { return _mm256_cmpeq_epi16(v, _mm256_setzero_si256()); }

// Lanes of `d` at most `limit`, as a mask; none when the limit is negative.
struct at_most {
    __m256i limit, any;

    OX2_TARGET_AVX2 explicit at_most(int value)
        : limit(_mm256_set1_epi16(static_cast<short>(std::min(value, 0xFFFF)))),
          any(_mm256_set1_epi16(value < 0 ? 0 : -1)) {}
    OX2_TARGET_AVX2 __m256i operator()(__m256i d) const {
        return _mm256_and_si256(any, is_zero(_mm256_subs_epu16(d, limit)));
    }
};

// neighbour x (1 - alpha) + value x alpha + 0.5 in single precision, truncated, for sixteen lanes.
struct depth_blend {
    __m256 keep, take, half;

    OX2_TARGET_AVX2 explicit depth_blend(float alpha)
        : keep(_mm256_set1_ps(1 - alpha)), take(_mm256_set1_ps(alpha)), half(_mm256_set1_ps(0.5f)) {}

    OX2_TARGET_AVX2 __m256i eight(__m256i neighbour, __m256i value) const {
        const __m256 mixed = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(neighbour), keep),
                                           _mm256_mul_ps(_mm256_cvtepi32_ps(value), take));
        return _mm256_cvttps_epi32(_mm256_add_ps(mixed, half));
    }
    OX2_TARGET_AVX2 __m256i operator()(__m256i neighbour, __m256i value) const {
        const __m256i zero = _mm256_setzero_si256();
        return _mm256_packus_epi32(
                eight(_mm256_unpacklo_epi16(neighbour, zero), _mm256_unpacklo_epi16(value, zero)),
                eight(_mm256_unpackhi_epi16(neighbour, zero), _mm256_unpackhi_epi16(value, zero)));
    }
};

// One step of a horizontal depth direction over sixteen rows: the neighbour already processed,
// the pixel, and the count of holes filled in a row so far (kept at most 256, which no radius
// reaches, so that a signed compare serves).
struct depth_row_step {
    depth_blend blend;
    at_most within;
    __m256i radius, one, cap;

    OX2_TARGET_AVX2 depth_row_step(float alpha, int limit, uint8_t radius_)
        : blend(alpha),
          within(limit),
          radius(_mm256_set1_epi16(radius_)),
          one(_mm256_set1_epi16(1)),
          cap(_mm256_set1_epi16(256)) {}

    // `valid`: the pixel takes part in smoothing; `hole`: it may be filled. Both only where the
    // neighbour is not 0.
    OX2_TARGET_AVX2 __m256i apply(__m256i neighbour, __m256i v, __m256i valid, __m256i hole, __m256i d_floor,
                                  __m256i& filled) const {
        const __m256i d = absolute_difference(v, neighbour);
        const __m256i smoothed = _mm256_and_si256(is_zero(_mm256_subs_epu16(d_floor, d)), _mm256_and_si256(valid, within(d)));
        const __m256i counted = _mm256_min_epi16(_mm256_adds_epu16(filled, one), cap);
        const __m256i fill = _mm256_and_si256(hole, _mm256_cmpgt_epi16(radius, counted));
        filled = _mm256_blendv_epi8(_mm256_blendv_epi8(filled, counted, hole), _mm256_setzero_si256(), valid);
        return _mm256_blendv_epi8(_mm256_blendv_epi8(v, neighbour, fill), blend(neighbour, v), smoothed);
    }
    // Left to right: a pixel that is not 0 takes part when it differs from its left by 1 to limit.
    OX2_TARGET_AVX2 __m256i forward(__m256i left, __m256i v, __m256i& filled) const {
        const __m256i has_left = _mm256_xor_si256(is_zero(left), _mm256_set1_epi16(-1));
        const __m256i hole = _mm256_and_si256(has_left, is_zero(v));
        const __m256i valid = _mm256_andnot_si256(is_zero(v), has_left);
        return apply(left, v, valid, hole, one, filled);
    }
    // Right to left: pixels of 0 and 1 are holes, any difference up to limit takes part.
    OX2_TARGET_AVX2 __m256i backward(__m256i right, __m256i v, __m256i& filled) const {
        const __m256i has_right = _mm256_xor_si256(is_zero(right), _mm256_set1_epi16(-1));
        const __m256i small = is_zero(_mm256_subs_epu16(v, one));
        const __m256i hole = _mm256_and_si256(has_right, small);
        const __m256i valid = _mm256_andnot_si256(small, has_right);
        return apply(right, v, valid, hole, _mm256_setzero_si256(), filled);
    }
};

// 8x8 transposes of 16-bit values in both 128-bit halves at once.
OX2_TARGET_AVX2 inline void transpose(__m256i (&v)[8]) {
    __m256i a[8], b[8];
    for (int i = 0; i < 8; i += 2) {
        a[i] = _mm256_unpacklo_epi16(v[i], v[i + 1]);
        a[i + 1] = _mm256_unpackhi_epi16(v[i], v[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        b[i] = _mm256_unpacklo_epi32(a[i], a[i + 2]);
        b[i + 1] = _mm256_unpackhi_epi32(a[i], a[i + 2]);
        b[i + 2] = _mm256_unpacklo_epi32(a[i + 1], a[i + 3]);
        b[i + 3] = _mm256_unpackhi_epi32(a[i + 1], a[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        v[2 * i] = _mm256_unpacklo_epi64(b[i], b[i + 4]);
        v[2 * i + 1] = _mm256_unpackhi_epi64(b[i], b[i + 4]);
    }
}

// Sixteen rows as a tile source, as float_rows: rows 0 to 7 in the low halves, 8 to 15 in the
// high halves.
struct depth_rows : row_pointers<uint16_t, 16> {
    using row_pointers::row_pointers;
    using lanes = __m256i;
    struct twin {
        lanes top, bottom;
    };
    OX2_TARGET_AVX2 static void keep(float* to, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(to), v); }
    OX2_TARGET_AVX2 static __m256i kept(const float* from) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(from));
    }

    OX2_TARGET_AVX2 static __m256i pair(const uint16_t* low, const uint16_t* high) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
    }
    OX2_TARGET_AVX2 static void unpair(uint16_t* low, uint16_t* high, __m256i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
    }
    OX2_TARGET_AVX2 void load(size_t x, size_t n, __m256i (&c)[8]) const {
        if (n == 8) {
            for (int i = 0; i < 8; ++i) c[i] = pair(from[i] + x, from[i + 8] + x);
        } else {
            alignas(16) uint16_t part[16][8] = {};
            for (int i = 0; i < 16; ++i) std::memcpy(part[i], from[i] + x, n * sizeof(uint16_t));
            for (int i = 0; i < 8; ++i) c[i] = pair(part[i], part[i + 8]);
        }
        transpose(c);
    }
    OX2_TARGET_AVX2 void store(size_t x, size_t n, __m256i (&c)[8]) const {
        transpose(c);
        if (n == 8) {
            for (int i = 0; i < 8; ++i) unpair(row[i] + x, row[i + 8] + x, c[i]);
        } else {
            alignas(16) uint16_t part[16][8];
            for (int i = 0; i < 8; ++i) unpair(part[i], part[i + 8], c[i]);
            for (int i = 0; i < 16; ++i) std::memcpy(row[i] + x, part[i], n * sizeof(uint16_t));
        }
    }
};

// Two tiles, one above the other, whose registers step side by side as a `twin`: the recursions
// are independent, so one's latency hides the other's.
template <class Tile>
struct twin_rows {
    using lanes = typename Tile::twin;
    static constexpr size_t count = 2 * Tile::count;
    Tile top, bottom;

    template <class T>
    twin_rows(const T* input, T* image, size_t y, size_t width, size_t height)
        : top(input, image, y, width, height), bottom(input, image, y + Tile::count, width, height) {}
    OX2_TARGET_AVX2 static void keep(row_tile_column& to, const lanes& v) {
        Tile::keep(to.lanes, v.top);
        Tile::keep(to.lanes + 8, v.bottom);
    }
    OX2_TARGET_AVX2 static lanes kept(const row_tile_column& from) {
        return {Tile::kept(from.lanes), Tile::kept(from.lanes + 8)};
    }
    OX2_TARGET_AVX2 void load(size_t x, size_t n, lanes (&c)[8]) const {
        typename Tile::lanes upper[8], lower[8];
        top.load(x, n, upper);
        bottom.load(x, n, lower);
        for (int j = 0; j < 8; ++j) c[j] = {upper[j], lower[j]};
    }
    OX2_TARGET_AVX2 void store(size_t x, size_t n, lanes (&c)[8]) const {
        typename Tile::lanes upper[8], lower[8];
        for (int j = 0; j < 8; ++j) {
            upper[j] = c[j].top;
            lower[j] = c[j].bottom;
        }
        top.store(x, n, upper);
        bottom.store(x, n, lower);
    }
};

// ---- sweeps along rows ---------------------------------------------------------------------------

// Runs the steps over the columns of `rows`: `forward(before, column)` left to right from column
// 1 to `last` - 1, then `backward(before, column)` right to left from width - 2 down to 0. A step
// returns the column's result, which is the next step's `before`; the first `before` of a
// direction is what `start` makes of column 0 or width - 1, which stays as it is. The rows come
// in as tiles of eight columns transposed, left to right; the columns stay in `scratch`, lanes
// still across rows, for the way back, and go out transposed again at the end.
template <class Rows, class Start, class Forward, class Backward>
OX2_TARGET_AVX2 __attribute__((always_inline)) inline void sweep_rows(const Rows& rows, size_t width, size_t last,
                                                                      Start start, Forward forward, Backward backward,
                                                                      row_tile_column* scratch) {
    using V = typename Rows::lanes;
    V c[8];
    V before{};
    for (size_t x = 0; x < width; x += 8) {
        const size_t n = std::min<size_t>(8, width - x);
        rows.load(x, n, c);
        if (x != 0 && x + 8 <= last) {
            for (int j = 0; j < 8; ++j) before = c[j] = forward(before, c[j]);
        } else {
            for (size_t j = 0; j < n; ++j) {
                if (x + j == 0)
                    before = start(c[0]);
                else if (x + j < last)
                    before = c[j] = forward(before, c[j]);
            }
        }
        for (size_t j = 0; j < n; ++j) Rows::keep(scratch[x + j], c[j]);
    }
    before = start(Rows::kept(scratch[width - 1]));
    for (size_t x = width - 1; x-- > 0;) {
        before = backward(before, Rows::kept(scratch[x]));
        Rows::keep(scratch[x], before);
    }
    for (size_t x = 0; x < width; x += 8) {
        const size_t n = std::min<size_t>(8, width - x);
        for (size_t j = 0; j < n; ++j) c[j] = Rows::kept(scratch[x + j]);
        rows.store(x, n, c);
    }
}

}  // namespace

OX2_TARGET_AVX2 void smooth_rows_avx2(const float* input, float* image, size_t width, size_t height, float alpha,
                                      float threshold, row_tile_column* scratch) {
    using rows = twin_rows<float_rows>;
    using lanes = rows::lanes;
    const disparity_step step(alpha, threshold);
    for (size_t y = 0; y < height; y += rows::count) {
        // `before` is the result before; the raw value before is carried beside it.
        lanes raw_before{};
        auto start = [&](lanes column) OX2_TARGET_AVX2 { return raw_before = column; };
        auto take = [&](lanes result_before, lanes current) OX2_TARGET_AVX2 {
            const lanes result{step(raw_before.top, result_before.top, current.top),
                               step(raw_before.bottom, result_before.bottom, current.bottom)};
            raw_before = current;
            return result;
        };
        sweep_rows(rows(input, image, y, width, height), width, width, start, take, take, scratch);
    }
}

OX2_TARGET_AVX2 size_t smooth_columns_avx2(float* image, size_t width, size_t height, float alpha, float threshold,
                                           float* raw_row) {
    const disparity_step step(alpha, threshold);
    const size_t columns = width - width % 8;
    auto pass = [&](size_t first_row, bool down) OX2_TARGET_AVX2 {
        std::memcpy(raw_row, image + first_row * width, columns * sizeof(float));
        for (size_t k = 1; k < height; ++k) {
            float* row = image + (down ? k : height - 1 - k) * width;
            const float* before = down ? row - width : row + width;
            for (size_t x = 0; x < columns; x += 8) {
                const __m256 current = _mm256_loadu_ps(row + x);
                const __m256 result = step(_mm256_loadu_ps(raw_row + x), _mm256_loadu_ps(before + x), current);
                _mm256_storeu_ps(raw_row + x, current);
                _mm256_storeu_ps(row + x, result);
            }
        }
    };
    pass(0, true);
    pass(height - 1, false);
    return columns;
}

OX2_TARGET_AVX2 void depth_rows_avx2(const uint16_t* input, uint16_t* image, size_t width, size_t height, float alpha,
                                     int limit, uint8_t radius, row_tile_column* scratch) {
    using rows = twin_rows<depth_rows>;
    using lanes = rows::lanes;
    const depth_row_step step(alpha, limit, radius);
    for (size_t y = 0; y < height; y += rows::count) {
        lanes filled{};
        sweep_rows(
                rows(input, image, y, width, height), width, width - 1,
                [&](lanes column) OX2_TARGET_AVX2 {
                    filled = lanes{};
                    return column;
                },
                [&](lanes left, lanes v) OX2_TARGET_AVX2 {
                    return lanes{step.forward(left.top, v.top, filled.top),
                                 step.forward(left.bottom, v.bottom, filled.bottom)};
                },
                [&](lanes right, lanes v) OX2_TARGET_AVX2 {
                    return lanes{step.backward(right.top, v.top, filled.top),
                                 step.backward(right.bottom, v.bottom, filled.bottom)};
                },
                scratch);
    }
}

OX2_TARGET_AVX2 size_t depth_columns_avx2(uint16_t* image, size_t width, size_t height, float alpha, int limit) {
    const depth_blend blend(alpha);
    const at_most within(limit - 1);
    const size_t columns = width - width % 16;
    for (size_t y = 1; y < height; ++y) {
        uint16_t* row = image + y * width;
        for (size_t x = 0; x < columns; x += 16) {
            const __m256i up = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row - width + x));
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
            const __m256i smoothed = within(absolute_difference(v, up));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), _mm256_blendv_epi8(v, blend(up, v), smoothed));
        }
    }
    for (size_t y = height - 1; y-- > 0;) {
        uint16_t* row = image + y * width;
        for (size_t x = 0; x < columns; x += 16) {
            const __m256i down = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + width + x));
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
            const __m256i smoothed = _mm256_andnot_si256(_mm256_or_si256(is_zero(v), is_zero(down)),
                                                         within(absolute_difference(v, down)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), _mm256_blendv_epi8(v, blend(down, v), smoothed));
        }
    }
    return columns;
}

}  // namespace liborvix
#endif
