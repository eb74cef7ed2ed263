// Y8 from packed 10-bit pixels (RAW10 layout: per group of four pixels, four bytes with the
// high 8 bits of each, then one byte with their low bits, which is dropped).
#include "unpack-common.h"
#include "unpack.h"

#if OX2_X86_SIMD
#include <immintrin.h>
#endif

namespace liborvix {
namespace {

// Byte offset of pixel i's high byte.
size_t high_byte_offset(size_t i) { return (i / 4) * 5 + i % 4; }

void high_bytes_scalar(uint8_t* dst, const uint8_t* src, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) dst[i] = src[high_byte_offset(i)];
}

#if OX2_X86_SIMD
// Each 16-byte load covers three groups (twelve pixels); each 16-byte store writes twelve
// pixels and four bytes that the next store overwrites. The kernels therefore stop while at
// least 4 destination bytes are left, which also keeps every load inside the source.
constexpr size_t store_overrun = 4;

size_t vector_steps(size_t n, size_t pixels_per_step) {
    return n >= store_overrun ? (n - store_overrun) / pixels_per_step : 0;
}

OX2_TARGET_AVX2 size_t high_bytes_avx2(uint8_t* dst, const uint8_t* src, size_t n) {
    const __m256i gather = _mm256_setr_epi8(0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, -1, -1, -1, -1,  //
                                            0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, -1, -1, -1, -1);
    const size_t steps = vector_steps(n, 24);
    for (size_t s = 0; s < steps; ++s) {
        const uint8_t* in = src + 30 * s;
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 15)), 1);
        const __m256i packed = _mm256_shuffle_epi8(bytes, gather);
        uint8_t* out = dst + 24 * s;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(packed, 1));
    }
    return steps * 24;
}

OX2_TARGET_SSE41 size_t high_bytes_sse41(uint8_t* dst, const uint8_t* src, size_t n) {
    const __m128i gather = _mm_setr_epi8(0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, -1, -1, -1, -1);
    const size_t steps = vector_steps(n, 12);
    for (size_t s = 0; s < steps; ++s) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 15 * s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12 * s), _mm_shuffle_epi8(bytes, gather));
    }
    return steps * 12;
}
#endif

}  // namespace

void unpack_y8_from_rw10(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    const size_t n = pixel_count(width, height);
    const size_t done =
        OX2_RUN_VECTOR_KERNEL(high_bytes_avx2(dest[0], source, n), high_bytes_sse41(dest[0], source, n));
    high_bytes_scalar(dest[0], source, done, n);
}

// Whole groups of 5 bytes, then the high bytes of a partial last group.
size_t unpack_y8_from_rw10_source_bytes(int width, int height) {
    const size_t n = pixel_count(width, height);
    return n / 4 * 5 + n % 4;
}

}  // namespace liborvix
