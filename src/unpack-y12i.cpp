// Y12I: the stereo infrared pair as two 12-bit fields of one little-endian 24-bit value per
// pixel (left in the high field, right in the low one), each holding a 10-bit sample that is
// widened to 16 bits as (f << 6) | (f >> 4).
#include "unpack-common.h"
#include "unpack-triplets.h"
#include "unpack.h"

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
// For four pixels at the start of each 128-bit lane: 16-bit lanes 0-3 get the right fields,
// lanes 4-7 the left ones, both widened as (f << 6) | (f >> 4).
OX2_TARGET_AVX2 inline __m256i four_pixel_fields_avx2(__m256i bytes) {
    const __m256i gather = _mm256_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 1, 2, 4, 5, 7, 8, 10, 11,  //
                                            0, 1, 3, 4, 6, 7, 9, 10, 1, 2, 4, 5, 7, 8, 10, 11);
    // x is b0 | b1 << 8 in lanes 0-3 and b1 | b2 << 8 in lanes 4-7; without its 4 stray bits it
    // is the right field f or the left field f << 4. The products then shift each lane by its own
    // amount: f << 6 is x << 6 or x << 2, f >> 4 is x >> 4 or x >> 8.
    const __m256i x = _mm256_and_si256(
        _mm256_shuffle_epi8(bytes, gather),
        _mm256_setr_epi16(0x0FFF, 0x0FFF, 0x0FFF, 0x0FFF, -16, -16, -16, -16, 0x0FFF, 0x0FFF, 0x0FFF, 0x0FFF, -16,
                          -16, -16, -16));
    const __m256i up =
        _mm256_mullo_epi16(x, _mm256_setr_epi16(64, 64, 64, 64, 4, 4, 4, 4, 64, 64, 64, 64, 4, 4, 4, 4));
    const __m256i down = _mm256_mulhi_epu16(x, _mm256_setr_epi16(4096, 4096, 4096, 4096, 256, 256, 256, 256,
                                                                 4096, 4096, 4096, 4096, 256, 256, 256, 256));
    return _mm256_or_si256(up, down);
}

OX2_TARGET_AVX2 size_t split_avx2(uint8_t* left, uint8_t* right, const uint8_t* src, size_t n) {
    const size_t groups = triplet_groups(n, 16);
    for (size_t g = 0; g < groups; ++g) {
        const uint8_t* in = src + 48 * g;
        // Quads 0 | 2 and 1 | 3, so that joining their halves gives sixteen pixels in order.
        const __m256i a = four_pixel_fields_avx2(load_triplet_quads_avx2(in, in + 24));
        const __m256i b = four_pixel_fields_avx2(load_triplet_quads_avx2(in + 12, in + 36));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(left + 32 * g), _mm256_unpackhi_epi64(a, b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(right + 32 * g), _mm256_unpacklo_epi64(a, b));
    }
    return groups * 16;
}

// The 128-bit form of four_pixel_fields_avx2.
OX2_TARGET_SSE41 inline __m128i four_pixel_fields_sse41(const uint8_t* src) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i x =
        _mm_and_si128(_mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 1, 2, 4, 5, 7, 8, 10, 11)),
                      _mm_setr_epi16(0x0FFF, 0x0FFF, 0x0FFF, 0x0FFF, -16, -16, -16, -16));
    const __m128i up = _mm_mullo_epi16(x, _mm_setr_epi16(64, 64, 64, 64, 4, 4, 4, 4));
    const __m128i down = _mm_mulhi_epu16(x, _mm_setr_epi16(4096, 4096, 4096, 4096, 256, 256, 256, 256));
    return _mm_or_si128(up, down);
}

OX2_TARGET_SSE41 size_t split_sse41(uint8_t* left, uint8_t* right, const uint8_t* src, size_t n) {
    const size_t groups = triplet_groups(n, 8);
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
