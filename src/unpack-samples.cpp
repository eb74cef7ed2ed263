// Per-sample conversions: 8-bit to 16-bit luma, the two 10-in-16-bit conversions and the BGR to
// RGB byte swap.
#include "unpack-samples.h"

#include "unpack-common.h"
#include "unpack.h"

#if OX2_X86_SIMD
#include <immintrin.h>
#endif

namespace liborvix {
namespace {

// Converts pixels begin to end - 1; both indices count samples, not bytes, so a vector kernel's
// return value can be passed straight in as begin. The cast keeps the low 8 bits of the shifted
// value: 1023 gives 255, while 1024 gives 256 and wraps to 0.
void y16_10_to_y8_scalar(uint8_t* dst, const uint8_t* src, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) dst[i] = static_cast<uint8_t>(load_le16(src + 2 * i) >> 2);
}

// Moves the 10 significant bits to the top of the 16-bit sample, so 1023 becomes 65472 and the low
// 6 bits stay zero.
void y16_10_to_y16_scalar(uint8_t* dst, const uint8_t* src, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) store_le16(dst + 2 * i, load_le16(src + 2 * i) << 6);
}

// Writing the byte to both halves multiplies it by 257, so 0 stays 0 and 255 reaches the full
// 65535. Both halves are equal, so byte order does not matter here.
void y8_to_y16_scalar(uint8_t* dst, const uint8_t* src, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) dst[2 * i] = dst[2 * i + 1] = src[i];
}

#if OX2_X86_SIMD
// Converts only whole groups of 32 samples and returns how many samples that covers. The remaining
// n % 32 are left to the caller, so no load or store passes the end of either buffer.
OX2_TARGET_AVX2 size_t y16_10_to_y8_avx2(uint8_t* dst, const uint8_t* src, size_t n) {
    const __m256i low_byte = _mm256_set1_epi16(0x00FF);
    const size_t groups = n / 32;
    for (size_t g = 0; g < groups; ++g) {
        const __m256i* in = reinterpret_cast<const __m256i*>(src + 64 * g);
        // The mask keeps the result equal to the scalar loop for samples above 1023. The pack
        // below saturates, so an unmasked 1024 >> 2 = 256 would come out as 255 instead of 0.
        const __m256i a = _mm256_and_si256(_mm256_srli_epi16(_mm256_loadu_si256(in), 2), low_byte);
        const __m256i b = _mm256_and_si256(_mm256_srli_epi16(_mm256_loadu_si256(in + 1), 2), low_byte);
        // Packing works per 128-bit lane; the 64-bit permute puts the quarters in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32 * g),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
    return groups * 32;
}

// Same method in groups of 16. A single 128-bit lane packs a before b in pixel order, so no
// permute follows.
OX2_TARGET_SSE41 size_t y16_10_to_y8_sse41(uint8_t* dst, const uint8_t* src, size_t n) {
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    const size_t groups = n / 16;
    for (size_t g = 0; g < groups; ++g) {
        const __m128i* in = reinterpret_cast<const __m128i*>(src + 32 * g);
        const __m128i a = _mm_and_si128(_mm_srli_epi16(_mm_loadu_si128(in), 2), low_byte);
        const __m128i b = _mm_and_si128(_mm_srli_epi16(_mm_loadu_si128(in + 1), 2), low_byte);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * g), _mm_packus_epi16(a, b));
    }
    return groups * 16;
}

// The shift drops bits pushed out of each 16-bit lane, which is the mod 65536 result of the scalar
// loop. Samples keep their size and position, so nothing has to be reordered.
OX2_TARGET_AVX2 size_t y16_10_to_y16_avx2(uint8_t* dst, const uint8_t* src, size_t n) {
    const size_t groups = n / 32;
    for (size_t g = 0; g < groups; ++g) {
        const __m256i* in = reinterpret_cast<const __m256i*>(src + 64 * g);
        __m256i* out = reinterpret_cast<__m256i*>(dst + 64 * g);
        _mm256_storeu_si256(out, _mm256_slli_epi16(_mm256_loadu_si256(in), 6));
        _mm256_storeu_si256(out + 1, _mm256_slli_epi16(_mm256_loadu_si256(in + 1), 6));
    }
    return groups * 32;
}

OX2_TARGET_SSE41 size_t y16_10_to_y16_sse41(uint8_t* dst, const uint8_t* src, size_t n) {
    const size_t groups = n / 16;
    for (size_t g = 0; g < groups; ++g) {
        const __m128i* in = reinterpret_cast<const __m128i*>(src + 32 * g);
        __m128i* out = reinterpret_cast<__m128i*>(dst + 32 * g);
        _mm_storeu_si128(out, _mm_slli_epi16(_mm_loadu_si128(in), 6));
        _mm_storeu_si128(out + 1, _mm_slli_epi16(_mm_loadu_si128(in + 1), 6));
    }
    return groups * 16;
}

OX2_TARGET_AVX2 size_t y8_to_y16_avx2(uint8_t* dst, const uint8_t* src, size_t n) {
    const size_t groups = n / 32;
    for (size_t g = 0; g < groups; ++g) {
        // Quarters 0, 2 | 1, 3 so that the per-lane unpacks give pixels 0-15 and 16-31.
        const __m256i x = _mm256_permute4x64_epi64(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32 * g)), 0xD8);
        __m256i* out = reinterpret_cast<__m256i*>(dst + 64 * g);
        // Interleaving x with itself doubles each byte into one 16-bit sample, as the scalar loop
        // does: 0xAB becomes 0xABAB.
        _mm256_storeu_si256(out, _mm256_unpacklo_epi8(x, x));
        _mm256_storeu_si256(out + 1, _mm256_unpackhi_epi8(x, x));
    }
    return groups * 32;
}

// With one lane, the low unpack gives pixels 0-7 and the high unpack pixels 8-15, already in
// order.
OX2_TARGET_SSE41 size_t y8_to_y16_sse41(uint8_t* dst, const uint8_t* src, size_t n) {
    const size_t groups = n / 16;
    for (size_t g = 0; g < groups; ++g) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * g));
        __m128i* out = reinterpret_cast<__m128i*>(dst + 32 * g);
        _mm_storeu_si128(out, _mm_unpacklo_epi8(x, x));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi8(x, x));
    }
    return groups * 16;
}
#endif

}  // namespace

// The vector kernel converts a prefix and the scalar loop finishes from there. For n = 50 the AVX2
// kernel returns 32 and the SSE4.1 one 48, leaving 18 or 2 samples. Both paths must agree bit for
// bit, or the output would change at that boundary.
void convert_y16_10_to_y8(uint8_t* dst, const uint8_t* src, size_t n) {
    const size_t done =
        OX2_RUN_VECTOR_KERNEL(y16_10_to_y8_avx2(dst, src, n), y16_10_to_y8_sse41(dst, src, n));
    y16_10_to_y8_scalar(dst, src, done, n);
}

void convert_y16_10_to_y16(uint8_t* dst, const uint8_t* src, size_t n) {
    const size_t done =
        OX2_RUN_VECTOR_KERNEL(y16_10_to_y16_avx2(dst, src, n), y16_10_to_y16_sse41(dst, src, n));
    y16_10_to_y16_scalar(dst, src, done, n);
}

// Only dest[0] is written, with two bytes per pixel, so it needs twice the bytes read from source.
void unpack_y16_from_y8(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    const size_t n = pixel_count(width, height);
    const size_t done =
        OX2_RUN_VECTOR_KERNEL(y8_to_y16_avx2(dest[0], source, n), y8_to_y16_sse41(dest[0], source, n));
    y8_to_y16_scalar(dest[0], source, done, n);
}
size_t unpack_y16_from_y8_source_bytes(int width, int height) { return pixel_count(width, height); }

void unpack_y16_from_y16_10(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    convert_y16_10_to_y16(dest[0], source, pixel_count(width, height));
}
// Two source bytes per pixel, matching the 2 * i offsets the conversion reads.
size_t unpack_y16_from_y16_10_source_bytes(int width, int height) { return 2 * pixel_count(width, height); }

void unpack_y8_from_y16_10(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    convert_y16_10_to_y8(dest[0], source, pixel_count(width, height));
}
size_t unpack_y8_from_y16_10_source_bytes(int width, int height) { return 2 * pixel_count(width, height); }

// Swaps the outer bytes of each triplet: 10 20 30 becomes 30 20 10. Source and destination must be
// separate buffers, because out[3 * i] is written before source[3 * i] is read; in place, the
// first byte would be lost.
void unpack_rgb_from_bgr(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    const size_t n = pixel_count(width, height);
    uint8_t* out = dest[0];
    for (size_t i = 0; i < n; ++i) {
        out[3 * i] = source[3 * i + 2];
        out[3 * i + 1] = source[3 * i + 1];
        out[3 * i + 2] = source[3 * i];
    }
}
size_t unpack_rgb_from_bgr_source_bytes(int width, int height) { return 3 * pixel_count(width, height); }

}  // namespace liborvix
