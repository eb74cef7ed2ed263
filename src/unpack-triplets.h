// Vector loading of layouts with 3 bytes per pixel (Y12I, the single-plane INZI): a 128-bit
// lane sees 16 bytes, so each lane takes four pixels (12 bytes) through a 16-byte load.
#pragma once
#include <cstddef>
#include <cstdint>

#include "simd.h"

#if OX2_X86_SIMD
#include <immintrin.h>
#endif

namespace liborvix {

// Whole groups of `group` pixels the kernels may convert: the last 16-byte load of a group
// reaches 4 bytes past the group, which must still lie inside the n-pixel source.
inline size_t triplet_groups(size_t n, size_t group) {
    constexpr size_t load_overrun = 4;
    const size_t bytes = 3 * n;
    return bytes >= load_overrun ? (bytes - load_overrun) / (3 * group) : 0;
}

#if OX2_X86_SIMD
// Four pixels from each of `lane0` and `lane1` at the start of the two 128-bit lanes.
OX2_TARGET_AVX2 inline __m256i load_triplet_quads_avx2(const uint8_t* lane0, const uint8_t* lane1) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lane0))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane1)), 1);
}
#endif

}  // namespace liborvix
