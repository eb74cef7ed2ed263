#include "proc/hole-filling-rows.h"

#include "simd.h"

#if OX2_X86_SIMD
#include <immintrin.h>
#endif

namespace liborvix {

#if OX2_X86_SIMD
namespace {

OX2_TARGET_AVX2 inline __m256i load(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
OX2_TARGET_AVX2 inline void store(uint16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
OX2_TARGET_AVX2 inline __m256i is_zero(__m256i v) { return _mm256_cmpeq_epi16(v, _mm256_setzero_si256()); }
OX2_TARGET_AVX2 inline __m256i all_ones() { return _mm256_set1_epi16(-1); }

// The running value of a segment: the largest (holes then take 0 from outside the row) or the
// smallest (0xFFFF from outside) of its lanes so far. `cut` is what a lane takes in from the lanes
// before it: nothing (the neutral value) where it starts a segment.
struct largest {
    OX2_TARGET_AVX2 static __m256i pick(__m256i a, __m256i b) { return _mm256_max_epu16(a, b); }
    OX2_TARGET_AVX2 static __m256i neutral() { return _mm256_setzero_si256(); }
    OX2_TARGET_AVX2 static __m256i cut(__m256i before, __m256i joins) { return _mm256_and_si256(before, joins); }
};
struct smallest {
    OX2_TARGET_AVX2 static __m256i pick(__m256i a, __m256i b) { return _mm256_min_epu16(a, b); }
    OX2_TARGET_AVX2 static __m256i neutral() { return all_ones(); }
    OX2_TARGET_AVX2 static __m256i cut(__m256i before, __m256i joins) {
        return _mm256_blendv_epi8(all_ones(), before, joins);
    }
};

// The lanes of `v` moved up by J places, the last J lanes of `before` coming in at lane 0.
template <int J>
OX2_TARGET_AVX2 inline __m256i back(__m256i before, __m256i v) {
    const __m256i straddle = _mm256_permute2x128_si256(before, v, 0x21);
    if constexpr (J == 8)
        return straddle;
    else
        return _mm256_alignr_epi8(v, straddle, 16 - 2 * J);
}

OX2_TARGET_AVX2 inline __m256i last_lane(__m256i v) {
    return _mm256_broadcastw_epi16(_mm_srli_si128(_mm256_extracti128_si256(v, 1), 14));
}

// Sixteen lanes of a row during the scan: per lane the running value over the lanes it has taken
// in so far, and whether every one of them joins the segment on its left (is a hole). Before the
// scan a lane holds its own value and whether it joins.
struct span {
    __m256i value, joins;
};

// One step of the segmented scan: every lane takes in the S lanes before it; nothing comes in at
// lane 0, as if every lane before the vector joined with the neutral value.
template <class Running, int S>
OX2_TARGET_AVX2 inline void scan_step(span& lanes) {
    lanes.value = Running::pick(lanes.value, Running::cut(back<S>(Running::neutral(), lanes.value), lanes.joins));
    lanes.joins = _mm256_and_si256(lanes.joins, back<S>(all_ones(), lanes.joins));
}

// Per lane the running value from the last lane at or before it that starts a segment, or from
// the running value `carry` of the pixel before the vector when no lane does.
template <class Running>
OX2_TARGET_AVX2 inline __m256i segmented(span lanes, __m256i carry) {
    scan_step<Running, 1>(lanes);
    scan_step<Running, 2>(lanes);
    // When every lane from the fourth on has its segment's start among the three before it (holes
    // in short runs), the longer steps would change nothing.
    if ((_mm256_movemask_epi8(lanes.joins) & ~0x3F) != 0) {
        scan_step<Running, 4>(lanes);
        scan_step<Running, 8>(lanes);
    }
    return Running::pick(lanes.value, Running::cut(carry, lanes.joins));
}

// The same running values, for a vector in which every lane's segment starts at most three lanes
// back: the lanes one to three places before each lane (`earlier`, from the vector `before` for
// the first ones) taken in from the farthest on. `through` marks the lanes where that fails.
template <class Running, class Lanes>
OX2_TARGET_AVX2 inline __m256i near_run(const Lanes& lanes, size_t x, const span& before, const span& own,
                                        __m256i& through) {
    const span one = lanes.template earlier<1>(x, before, own), two = lanes.template earlier<2>(x, before, own),
               three = lanes.template earlier<3>(x, before, own);
    __m256i running = Running::pick(two.value, Running::cut(three.value, two.joins));
    running = Running::pick(one.value, Running::cut(running, one.joins));
    running = Running::pick(own.value, Running::cut(running, own.joins));
    through = _mm256_and_si256(_mm256_and_si256(own.joins, one.joins), _mm256_and_si256(two.joins, three.joins));
    return running;
}

// A row from column `first` on, whose pixel on the left holds `left`; `lanes.read(x)` gives the
// sixteen lanes from column x, with running values `offset` below the pixels they give. Most
// vectors find every segment's start within three lanes and need nothing of the running value of
// the vector before, which would put every vector in line behind it; the others, the first, and the
// last (which overlaps the one before it so that no pixel is left to a scalar loop) take the full
// scan from the pixel on their left. Returns the column the caller's scalar loop starts from.
template <class Running, int offset, class Lanes>
OX2_TARGET_AVX2 inline size_t fill_row(uint16_t* row, size_t first, size_t width, uint16_t left,
                                       const Lanes& lanes) {
    if (first + 16 > width) return first;
    const __m256i shift = _mm256_set1_epi16(offset);
    span before = lanes.read(first);
    __m256i running = segmented<Running>(before, _mm256_set1_epi16(static_cast<short>(left - offset)));
    store(row + first, _mm256_add_epi16(running, shift));
    size_t x = first + 16;
    for (; x + 16 <= width; x += 16) {
        const span own = lanes.read(x);
        __m256i through;
        const __m256i near = near_run<Running>(lanes, x, before, own, through);
        running = _mm256_testz_si256(through, through) ? near : segmented<Running>(own, last_lane(running));
        store(row + x, _mm256_add_epi16(running, shift));
        before = own;
    }
    if (x < width) {
        x = width - 16;
        running = segmented<Running>(lanes.read(x), _mm256_set1_epi16(static_cast<short>(row[x - 1] - offset)));
        store(row + x, _mm256_add_epi16(running, shift));
    }
    return width;
}

// Lanes whose earlier lanes come from the vector before, moved in.
struct moved_in {
    template <int K>
    OX2_TARGET_AVX2 span earlier(size_t, const span& before, const span& own) const {
        return {back<K>(before.value, own.value), back<K>(before.joins, own.joins)};
    }
};

// Fill from left: a hole takes the running value, the largest of its segment, which is the depth
// that starts it. Earlier lanes are read again, one place further left.
struct from_left {
    const uint16_t* input;
    OX2_TARGET_AVX2 span read(size_t x) const {
        const __m256i v = load(input + x);
        return {v, is_zero(v)};
    }
    template <int K>
    OX2_TARGET_AVX2 span earlier(size_t x, const span&, const span&) const {
        return read(x - K);
    }
};

// Farest from around: a hole takes max(left as filled, m) with m the largest of its four other
// neighbours, the running largest of its segment's m values and the depth that starts it. Whether
// an earlier lane joins is read again; its value is moved in.
struct farest_around {
    const uint16_t *input, *up, *down;
    OX2_TARGET_AVX2 span read(size_t x) const {
        const __m256i around = _mm256_max_epu16(_mm256_max_epu16(load(up + x - 1), load(up + x)),
                                                _mm256_max_epu16(load(down + x - 1), load(down + x)));
        const __m256i v = load(input + x);
        const __m256i hole = is_zero(v);
        return {_mm256_blendv_epi8(v, around, hole), hole};
    }
    template <int K>
    OX2_TARGET_AVX2 span earlier(size_t x, const span& before, const span& own) const {
        return {back<K>(before.value, own.value), is_zero(load(input + x - K))};
    }
};

// Nearest from around: a hole takes the smallest of the pixel above (as it is) and its other four
// neighbours that are not empty, so with an empty pixel above it stays empty. Taken one below the
// pixels, wrapping, an empty neighbour is 0xFFFF and never the smallest, and a hole under an empty
// pixel is 0xFFFF too: it starts a segment that no neighbour joins. Any other hole joins, with the
// smallest of its neighbours less one, which is at most 0xFFFE as the pixel above is not empty.
struct nearest_around : moved_in {
    const uint16_t *input, *up, *down;
    nearest_around(const uint16_t* i, const uint16_t* u, const uint16_t* d) : input(i), up(u), down(d) {}
    OX2_TARGET_AVX2 span read(size_t x) const {
        const __m256i one = _mm256_set1_epi16(1);
        const __m256i above = load(up + x);
        const __m256i v = load(input + x);
        const __m256i around = _mm256_min_epu16(
                _mm256_min_epu16(_mm256_sub_epi16(above, one), _mm256_sub_epi16(load(up + x - 1), one)),
                _mm256_min_epu16(_mm256_sub_epi16(load(down + x - 1), one), _mm256_sub_epi16(load(down + x), one)));
        const __m256i joins = _mm256_andnot_si256(is_zero(above), is_zero(v));
        return {_mm256_blendv_epi8(_mm256_sub_epi16(v, one), around, joins), joins};
    }
};

OX2_TARGET_AVX2 size_t fill_left_avx2(const uint16_t* input, uint16_t* row, size_t width) {
    return fill_row<largest, 0>(row, 0, width, 0, from_left{input});
}

OX2_TARGET_AVX2 size_t fill_farest_avx2(const uint16_t* input, uint16_t* row, const uint16_t* up,
                                        const uint16_t* down, size_t width) {
    return fill_row<largest, 0>(row, 1, width, row[0], farest_around{input, up, down});
}

OX2_TARGET_AVX2 size_t fill_nearest_avx2(const uint16_t* input, uint16_t* row, const uint16_t* up,
                                         const uint16_t* down, size_t width) {
    return fill_row<smallest, 1>(row, 1, width, row[0], nearest_around(input, up, down));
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
