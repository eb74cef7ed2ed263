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
// Each 16-byte load covers three groups (twelve pixels) and one byte more.

// Twelve pixels of lanes 0-2 of each 128-bit half: three groups at `lane0` and three at `lane1`.
OX2_TARGET_AVX2 inline __m256i twelve_pixel_halves(const uint8_t* in) {
    const __m256i gather = _mm256_setr_epi8(0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, -1, -1, -1, -1,  //
                                            0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 15)), 1),
        gather);
}

OX2_TARGET_AVX2 size_t high_bytes_avx2(uint8_t* dst, const uint8_t* src, size_t n) {
    // 24 pixels (30 source bytes) per step, joined into the low 24 bytes of one 32-byte store
    // whose 8 stray bytes the next step overwrites: the kernel stops while 8 destination bytes
    // are left, which also keeps its loads (one byte past the step) inside the source.
    constexpr size_t store_overrun = 8;
    const size_t steps = n >= store_overrun ? (n - store_overrun) / 24 : 0;
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    for (size_t s = 0; s < steps; ++s)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 24 * s),
                            _mm256_permutevar8x32_epi32(twelve_pixel_halves(src + 30 * s), join));
    return steps * 24;
}

OX2_TARGET_SSE41 size_t high_bytes_sse41(uint8_t* dst, const uint8_t* src, size_t n) {
    const __m128i gather = _mm_setr_epi8(0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, -1, -1, -1, -1);
    // Each 16-byte store holds twelve pixels and 4 stray bytes that the next step overwrites, so
    // the kernel stops while 4 destination bytes are left (which also keeps its loads inside the
    // source).
    constexpr size_t store_overrun = 4;
    const size_t steps = n >= store_overrun ? (n - store_overrun) / 12 : 0;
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
