// Y8I: the stereo infrared pair interleaved byte by byte (left, right).
#include "unpack-common.h"
#include "unpack.h"

#if OX2_X86_SIMD
#include <immintrin.h>
#endif

namespace liborvix {
namespace {

// Takes pixel indices, so it can resume where a vector kernel stopped; pixel i is the byte pair at
// 2 * i.
void split_scalar(uint8_t* left, uint8_t* right, const uint8_t* src, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
        left[i] = src[2 * i];
        right[i] = src[2 * i + 1];
    }
}

#if OX2_X86_SIMD
// Splits whole groups of 32 pixels and returns the number of pixels done, leaving n % 32 to the
// scalar loop.
OX2_TARGET_AVX2 size_t split_avx2(uint8_t* left, uint8_t* right, const uint8_t* src, size_t n) {
    // In a little-endian 16-bit lane the left byte is the low half, so this mask isolates it.
    const __m256i low_byte = _mm256_set1_epi16(0x00FF);
    const size_t groups = n / 32;
    for (size_t g = 0; g < groups; ++g) {
        const __m256i* in = reinterpret_cast<const __m256i*>(src + 64 * g);
        const __m256i a = _mm256_loadu_si256(in), b = _mm256_loadu_si256(in + 1);
        // Packing works per 128-bit lane; the 64-bit permute puts the quarters in order.
        const __m256i l = _mm256_packus_epi16(_mm256_and_si256(a, low_byte), _mm256_and_si256(b, low_byte));
        // The logical shift brings the right byte down and fills with zeros, so it needs no mask.
        // Both inputs to each pack stay within 0-255, and its saturation never alters a pixel.
        const __m256i r = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(left + 32 * g), _mm256_permute4x64_epi64(l, 0xD8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(right + 32 * g), _mm256_permute4x64_epi64(r, 0xD8));
    }
    return groups * 32;
}

// The 128-bit form, 16 pixels per step; with a single lane the packed bytes are already in order.
OX2_TARGET_SSE41 size_t split_sse41(uint8_t* left, uint8_t* right, const uint8_t* src, size_t n) {
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    const size_t groups = n / 16;
    for (size_t g = 0; g < groups; ++g) {
        const __m128i* in = reinterpret_cast<const __m128i*>(src + 32 * g);
        const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(left + 16 * g),
                         _mm_packus_epi16(_mm_and_si128(a, low_byte), _mm_and_si128(b, low_byte)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(right + 16 * g),
                         _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
    }
    return groups * 16;
}
#endif

}  // namespace

// Left goes to dest[0] and right to dest[1], each receiving one byte per pixel. For n = 40 the
// AVX2 kernel covers pixels 0-31 and the scalar loop 32-39.
void unpack_y8_y8_from_y8i(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    const size_t n = pixel_count(width, height);
    const size_t done = OX2_RUN_VECTOR_KERNEL(split_avx2(dest[0], dest[1], source, n),
                                              split_sse41(dest[0], dest[1], source, n));
    split_scalar(dest[0], dest[1], source, done, n);
}

// Two source bytes per pixel, one for each image.
size_t unpack_y8_y8_from_y8i_source_bytes(int width, int height) { return 2 * pixel_count(width, height); }

}  // namespace liborvix
