#include "proc/hole-filling-rows.h"

#include "simd.h"

#if OX2_X86_SIMD
#include <immintrin.h>
#endif

namespace liborvix {

#if OX2_X86_SIMD
namespace {

// The running value of a segment: the largest (holes then take 0 from outside the row) or the
// smallest (0xFFFF from outside) of its lanes so far.
struct largest {
    OX2_TARGET_AVX2 static __m256i pick(__m256i a, __m256i b) { return _mm256_max_epu16(a, b); }
    OX2_TARGET_AVX2 static __m256i neutral() { return _mm256_setzero_si256(); }
};
struct smallest {
    OX2_TARGET_AVX2 static __m256i pick(__m256i a, __m256i b) { return _mm256_min_epu16(a, b); }
    OX2_TARGET_AVX2 static __m256i neutral() { return _mm256_set1_epi16(-1); }
};

// The lanes moved up by S places, lanes of `fill` coming in at lane 0.
template <int S>
OX2_TARGET_AVX2 inline __m256i shifted_up(__m256i v, __m256i fill) {
    const __m256i low_half_up = _mm256_permute2x128_si256(v, fill, 0x02);
    if constexpr (S == 8)
        return low_half_up;
    else
        return _mm256_alignr_epi8(v, low_half_up, 16 - 2 * S);
}

template <class Running, int S>
OX2_TARGET_AVX2 inline void scan_step(__m256i& value, __m256i& start) {
    value = _mm256_blendv_epi8(Running::pick(value, shifted_up<S>(value, Running::neutral())), value, start);
    start = _mm256_or_si256(start, shifted_up<S>(start, _mm256_setzero_si256()));
}

OX2_TARGET_AVX2 inline __m256i last_lane(__m256i v) {
    return _mm256_broadcastw_epi16(_mm_srli_si128(_mm256_extracti128_si256(v, 1), 14));
}

// Per lane the running value from the last lane of `start` at or before it, or from the row's
// running value `carry` when there is none in the vector. `carry` moves on to the vector's last
// lane from that lane's own scan and start, which do not wait for it: from vector to vector only
// one pick and one blend are in line.
template <class Running>
OX2_TARGET_AVX2 inline __m256i segmented(__m256i value, __m256i start, __m256i& carry) {
    scan_step<Running, 1>(value, start);
    scan_step<Running, 2>(value, start);
    // When every lane from the fourth on has its segment's start among the three before it (holes
    // in short runs), the longer steps would change nothing.
    if ((_mm256_movemask_epi8(start) | 0x3F) != -1) {
        scan_step<Running, 4>(value, start);
        scan_step<Running, 8>(value, start);
    }
    const __m256i filled = _mm256_blendv_epi8(Running::pick(value, carry), value, start);
    const __m256i last_value = last_lane(value), last_start = last_lane(start);
    carry = _mm256_blendv_epi8(Running::pick(last_value, carry), last_value, last_start);
    return filled;
}

OX2_TARGET_AVX2 inline __m256i load(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

OX2_TARGET_AVX2 inline __m256i is_zero(__m256i v) { return _mm256_cmpeq_epi16(v, _mm256_setzero_si256()); }

// A neighbour as a candidate for the smallest: an empty one becomes 0xFFFF and never wins.
OX2_TARGET_AVX2 inline __m256i candidate(__m256i v) { return _mm256_or_si256(v, is_zero(v)); }

// A hole takes the running value: the largest of its segment, which is the depth that starts it.
OX2_TARGET_AVX2 size_t fill_left_avx2(const uint16_t* input, uint16_t* row, size_t width) {
    __m256i carry = _mm256_setzero_si256();
    const __m256i all = _mm256_set1_epi16(-1);
    size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i v = load(input + x);
        const __m256i filled = segmented<largest>(v, _mm256_xor_si256(is_zero(v), all), carry);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), filled);
    }
    return x;
}

// A hole takes max(left as filled, m) with m the largest of its four other neighbours: the
// running largest of its segment's m values and the depth that starts it.
OX2_TARGET_AVX2 size_t fill_farest_avx2(const uint16_t* input, uint16_t* row, const uint16_t* up,
                                        const uint16_t* down, size_t width) {
    __m256i carry = _mm256_set1_epi16(static_cast<short>(row[0]));
    const __m256i all = _mm256_set1_epi16(-1);
    size_t x = 1;
    for (; x + 16 <= width; x += 16) {
        const __m256i around = _mm256_max_epu16(_mm256_max_epu16(load(up + x - 1), load(up + x)),
                                                _mm256_max_epu16(load(down + x - 1), load(down + x)));
        const __m256i v = load(input + x);
        const __m256i hole = is_zero(v);
        const __m256i filled = segmented<largest>(_mm256_blendv_epi8(v, around, hole), _mm256_xor_si256(hole, all), carry);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), filled);
    }
    return x;
}

// A hole takes min(n, candidate(left as filled)) with n the smallest of the pixel above (as it
// is) and the candidates of its three other neighbours; with n = 0 (an empty pixel above) it stays
// empty and counts as 0xFFFF for the next one. In candidate terms that is a running smallest.
// The candidates' smallest is that of the samples less one (0 wraps to 0xFFFF) plus one,
// saturating, so that no candidate at all stays 0xFFFF.
OX2_TARGET_AVX2 size_t fill_nearest_avx2(const uint16_t* input, uint16_t* row, const uint16_t* up,
                                         const uint16_t* down, size_t width) {
    const __m256i all = _mm256_set1_epi16(-1), one = _mm256_set1_epi16(1);
    __m256i carry = candidate(_mm256_set1_epi16(static_cast<short>(row[0])));
    size_t x = 1;
    for (; x + 16 <= width; x += 16) {
        const __m256i above = load(up + x);
        const __m256i less_one = _mm256_min_epu16(
                _mm256_min_epu16(_mm256_sub_epi16(load(up + x - 1), one), _mm256_sub_epi16(load(down + x - 1), one)),
                _mm256_sub_epi16(load(down + x), one));
        const __m256i around = _mm256_min_epu16(above, _mm256_adds_epu16(less_one, one));
        const __m256i v = load(input + x);
        const __m256i hole = is_zero(v);
        const __m256i stays_empty = _mm256_and_si256(hole, is_zero(above));
        const __m256i start = _mm256_or_si256(_mm256_xor_si256(hole, all), stays_empty);
        const __m256i value = _mm256_blendv_epi8(v, _mm256_or_si256(around, stays_empty), hole);
        const __m256i running = segmented<smallest>(value, start, carry);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x),
                            _mm256_blendv_epi8(v, _mm256_andnot_si256(stays_empty, running), hole));
    }
    return x;
}

bool lanes_enabled() { return selected_simd_path() == simd_path::avx2; }

}  // namespace

size_t fill_left_row_lanes(const uint16_t* input, uint16_t* row, size_t width) {
    return lanes_enabled() ? fill_left_avx2(input, row, width) : 0;
}

size_t fill_farest_row_lanes(const uint16_t* input, uint16_t* row, const uint16_t* up, const uint16_t* down,
                             size_t width) {
    return lanes_enabled() ? fill_farest_avx2(input, row, up, down, width) : 1;
}

size_t fill_nearest_row_lanes(const uint16_t* input, uint16_t* row, const uint16_t* up, const uint16_t* down,
                              size_t width) {
    return lanes_enabled() ? fill_nearest_avx2(input, row, up, down, width) : 1;
}
#else
size_t fill_left_row_lanes(const uint16_t*, uint16_t*, size_t) { return 0; }
size_t fill_farest_row_lanes(const uint16_t*, uint16_t*, const uint16_t*, const uint16_t*, size_t) { return 1; }
size_t fill_nearest_row_lanes(const uint16_t*, uint16_t*, const uint16_t*, const uint16_t*, size_t) { return 1; }
#endif

}  // namespace liborvix
