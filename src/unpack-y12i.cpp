// Y12I: the stereo infrared pair as two 12-bit fields of one little-endian 24-bit value per
// pixel (left in the high field, right in the low one), each holding a 10-bit sample that is
// widened to 16 bits as (f << 6) | (f >> 4).
#include "unpack-common.h"
#include "unpack.h"

#if OX2_X86_SIMD
#include <immintrin.h>
#endif

namespace liborvix {
namespace {

unsigned widen_field(unsigned field) { return ((field << 6) | (field >> 4)) & 0xFFFF; }

void split_scalar(uint8_t* left, uint8_t* right, const uint8_t* src, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
        const uint8_t* p = src + 3 * i;
        const unsigned v = p[0] | (p[1] << 8) | (p[2] << 16);
        store_le16(left + 2 * i, widen_field(v >> 12));
        store_le16(right + 2 * i, widen_field(v & 0xFFF));
    }
}

#if OX2_X86_SIMD
// The vector kernels read four pixels (12 bytes) per 128-bit lane with 16-byte loads, so they
// stop while 4 bytes of the source are left and the scalar code takes the rest.
constexpr size_t load_overrun = 4;

size_t vector_groups(size_t n, size_t group) {
    const size_t bytes = 3 * n;
    return bytes >= load_overrun ? (bytes - load_overrun) / (3 * group) : 0;
}

// For four pixels at the start of each 128-bit lane: 16-bit lanes 0-3 hold the right fields,
// lanes 4-7 the left ones, both widened.
OX2_TARGET_AVX2 inline __m256i four_pixel_fields_avx2(__m256i bytes) {
    const __m256i gather = _mm256_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 1, 2, 4, 5, 7, 8, 10, 11,  //
                                            0, 1, 3, 4, 6, 7, 9, 10, 1, 2, 4, 5, 7, 8, 10, 11);
    // Lanes 0-3 hold b0 | b1 << 8 (the right field below 4 stray bits), lanes 4-7 b1 | b2 << 8
    // (the left field above 4 stray bits): x 16 then >> 4 clears the first, x 1 then >> 4 the
    // second.
    const __m256i align = _mm256_setr_epi16(16, 16, 16, 16, 1, 1, 1, 1, 16, 16, 16, 16, 1, 1, 1, 1);
    const __m256i f = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_shuffle_epi8(bytes, gather), align), 4);
    return _mm256_or_si256(_mm256_slli_epi16(f, 6), _mm256_srli_epi16(f, 4));
}

OX2_TARGET_AVX2 inline __m256i load_two_quads_avx2(const uint8_t* src) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 12)), 1);
}

OX2_TARGET_AVX2 size_t split_avx2(uint8_t* left, uint8_t* right, const uint8_t* src, size_t n) {
    const size_t groups = vector_groups(n, 16);
    for (size_t g = 0; g < groups; ++g) {
        const uint8_t* in = src + 48 * g;
        const __m256i a = four_pixel_fields_avx2(load_two_quads_avx2(in));       // pixels 0-3 | 4-7
        const __m256i b = four_pixel_fields_avx2(load_two_quads_avx2(in + 24));  // pixels 8-11 | 12-15
        const __m256i r = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8);
        const __m256i l = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(left + 32 * g), l);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(right + 32 * g), r);
    }
    return groups * 16;
}

OX2_TARGET_SSE41 inline __m128i four_pixel_fields_sse41(const uint8_t* src) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i gather = _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 1, 2, 4, 5, 7, 8, 10, 11);
    const __m128i align = _mm_setr_epi16(16, 16, 16, 16, 1, 1, 1, 1);
    const __m128i f = _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(bytes, gather), align), 4);
    return _mm_or_si128(_mm_slli_epi16(f, 6), _mm_srli_epi16(f, 4));
}

OX2_TARGET_SSE41 size_t split_sse41(uint8_t* left, uint8_t* right, const uint8_t* src, size_t n) {
    const size_t groups = vector_groups(n, 8);
    for (size_t g = 0; g < groups; ++g) {
        const __m128i a = four_pixel_fields_sse41(src + 24 * g);
        const __m128i b = four_pixel_fields_sse41(src + 24 * g + 12);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(left + 16 * g), _mm_unpackhi_epi64(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(right + 16 * g), _mm_unpacklo_epi64(a, b));
    }
    return groups * 8;
}
#endif

}  // namespace

void unpack_y16_y16_from_y12i_10(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    const size_t n = pixel_count(width, height);
    const size_t done = OX2_RUN_VECTOR_KERNEL(split_avx2(dest[0], dest[1], source, n),
                                              split_sse41(dest[0], dest[1], source, n));
    split_scalar(dest[0], dest[1], source, done, n);
}

size_t unpack_y16_y16_from_y12i_10_source_bytes(int width, int height) {
    return 3 * pixel_count(width, height);
}

}  // namespace liborvix
