// The coded-light cameras' depth-and-infrared layouts (INZI).
//   mq110: one plane, 3 bytes per pixel: 16-bit depth, then an 8-bit infrared sample.
//   mq210: two planes of 16-bit samples: n infrared values (10 significant bits), then n depths.
#include "unpack-common.h"
#include "unpack-samples.h"
#include "unpack-triplets.h"
#include "unpack.h"

namespace liborvix {
namespace {

// Converts pixels begin to end - 1, both indices counted from the start of the image, so it can
// finish what a vector kernel left. InfraredBytes is the output size of one infrared sample, 1 or
// 2.
template <size_t InfraredBytes>
void split_mq110_scalar(uint8_t* depth, uint8_t* infrared, const uint8_t* src, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
        const uint8_t* p = src + 3 * i;
        depth[2 * i] = p[0];
        depth[2 * i + 1] = p[1];
        if constexpr (InfraredBytes == 1) {
            infrared[i] = p[2];
        } else {
            // Equal high and low bytes stretch 8 bits over the full 16-bit range: 0x80 becomes
            // 0x8080 (128 x 257 = 32896) and 255 becomes 65535.
            infrared[2 * i] = infrared[2 * i + 1] = p[2];  // s x 257
        }
    }
}

#if OX2_X86_SIMD
// Per 128-bit lane of four pixels: the four depths in bytes 0-7, then the infrared bytes
// (each twice for 16-bit infrared, s x 257).
template <size_t InfraredBytes> constexpr char infrared_byte(int k) {
    // Source offset for infrared output byte k (0-7) of a four-pixel lane. 16-bit output yields 2,
    // 2, 5, 5, 8, 8, 11, 11; 8-bit output yields 2, 5, 8, 11 and then -1, which makes the shuffle
    // write zero.
    return InfraredBytes == 2 ? static_cast<char>(2 + 3 * (k / 2))
           : k < 4            ? static_cast<char>(2 + 3 * k)
                              : -1;
}

template <size_t InfraredBytes>
OX2_TARGET_AVX2 size_t split_mq110_avx2(uint8_t* depth, uint8_t* infrared, const uint8_t* src, size_t n) {
    constexpr auto s = infrared_byte<InfraredBytes>;
    const __m256i gather =
        _mm256_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, s(0), s(1), s(2), s(3), s(4), s(5), s(6), s(7), 0, 1, 3, 4,
                         6, 7, 9, 10, s(0), s(1), s(2), s(3), s(4), s(5), s(6), s(7));
    const size_t groups = triplet_groups(n, 16);
    for (size_t g = 0; g < groups; ++g) {
        // Sixteen pixels of 3 bytes make 48 source bytes; each quad of four pixels takes 12 of
        // them.
        const uint8_t* in = src + 48 * g;
        // Quads 0 | 2 and 1 | 3, so that joining their halves gives sixteen pixels in order.
        const __m256i a = _mm256_shuffle_epi8(load_triplet_quads_avx2(in, in + 24), gather);
        const __m256i b = _mm256_shuffle_epi8(load_triplet_quads_avx2(in + 12, in + 36), gather);
        // The unpack works within 128-bit lanes: a holds quads 0 and 2, b holds 1 and 3, so the
        // low halves come out as depth quads 0, 1, 2, 3.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(depth + 32 * g), _mm256_unpacklo_epi64(a, b));
        const __m256i ir = _mm256_unpackhi_epi64(a, b);
        if constexpr (InfraredBytes == 2) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(infrared + 32 * g), ir);
        } else {
            // Four bytes in every other 32-bit lane.
            const __m256i packed = _mm256_permutevar8x32_epi32(ir, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
            // After the permute the low half holds all sixteen infrared bytes; storing only that
            // half keeps the write within this group's output.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(infrared + 16 * g), _mm256_castsi256_si128(packed));
        }
    }
    return groups * 16;
}

// Same scheme as the AVX2 kernel with one quad per register, so eight pixels per step and no
// reordering across lanes.
template <size_t InfraredBytes>
OX2_TARGET_SSE41 size_t split_mq110_sse41(uint8_t* depth, uint8_t* infrared, const uint8_t* src, size_t n) {
    constexpr auto s = infrared_byte<InfraredBytes>;
    const __m128i gather =
        _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, s(0), s(1), s(2), s(3), s(4), s(5), s(6), s(7));
    const size_t groups = triplet_groups(n, 8);
    for (size_t g = 0; g < groups; ++g) {
        const uint8_t* in = src + 24 * g;
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), gather);
        // This load spans bytes 12-27, four past the group's 24, so the last group handled here
        // needs at least four more source bytes behind it.
        const __m128i b =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), gather);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(depth + 16 * g), _mm_unpacklo_epi64(a, b));
        const __m128i ir = _mm_unpackhi_epi64(a, b);
        // For 8-bit output the infrared bytes sit in 32-bit lanes 0 and 2; shuffle 0x08 brings
        // them together and the 8-byte store writes just those eight pixels.
        if constexpr (InfraredBytes == 2)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(infrared + 16 * g), ir);
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(infrared + 8 * g), _mm_shuffle_epi32(ir, 0x08));
    }
    return groups * 8;
}
#endif

template <size_t InfraredBytes>
void split_mq110(uint8_t* depth, uint8_t* infrared, const uint8_t* src, size_t n) {
    // Only the selected kernel runs. If it reports 16 of 21 pixels, the scalar loop converts
    // pixels 16 to 20; with no kernel the count is 0 and the loop converts the whole image.
    const size_t done = OX2_RUN_VECTOR_KERNEL((split_mq110_avx2<InfraredBytes>(depth, infrared, src, n)),
                                              (split_mq110_sse41<InfraredBytes>(depth, infrared, src, n)));
    split_mq110_scalar<InfraredBytes>(depth, infrared, src, done, n);
}

}  // namespace

void unpack_z16_y8_from_mq110_inzi(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    split_mq110<1>(dest[0], dest[1], source, pixel_count(width, height));
}

void unpack_z16_y16_from_mq110_inzi(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    split_mq110<2>(dest[0], dest[1], source, pixel_count(width, height));
}

size_t unpack_mq110_inzi_source_bytes(int width, int height) { return 3 * pixel_count(width, height); }

void unpack_z16_y8_from_mq210_inzi(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    const size_t n = pixel_count(width, height);
    // The depth plane follows n two-byte infrared samples, hence the offset 2 * n: with 4 pixels,
    // infrared fills bytes 0-7 and depth bytes 8-15. Depth needs no conversion.
    copy(dest[0], source + 2 * n, 2 * n);
    convert_y16_10_to_y8(dest[1], source, n);
}

void unpack_z16_y16_from_mq210_inzi(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    const size_t n = pixel_count(width, height);
    copy(dest[0], source + 2 * n, 2 * n);
    convert_y16_10_to_y16(dest[1], source, n);
}

// Two planes of 2 bytes per pixel, the same for either infrared output size.
size_t unpack_mq210_inzi_source_bytes(int width, int height) { return 4 * pixel_count(width, height); }

}  // namespace liborvix
