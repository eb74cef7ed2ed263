// 128-bit kernel of the YUV 4:2:2 conversion: 16 pixels (32 source bytes) per step.
#include "unpack-yuv422.h"

#if OX2_X86_SIMD
#include <immintrin.h>

namespace liborvix {
namespace {
#define OX2_SSE41_INLINE OX2_TARGET_SSE41 inline __attribute__((always_inline))

struct rgb_lanes {
    __m128i r, g, b;  // eight pixels, signed 16-bit, not yet clamped
};

// Moves the luma and the chroma bytes of eight pixels into the high byte of 16-bit lanes
// (value x 256); the chroma lanes alternate U, V.
template <yuv422_layout L>
OX2_SSE41_INLINE void split_luma_chroma(__m128i pixels, __m128i& luma, __m128i& chroma) {
    const __m128i low_to_high = _mm_slli_epi16(pixels, 8);
    const __m128i high = _mm_and_si128(pixels, _mm_set1_epi16(static_cast<short>(0xFF00)));
    luma = L == yuv422_layout::yuy2 ? low_to_high : high;
    chroma = L == yuv422_layout::yuy2 ? high : low_to_high;
}

// The lanes hold 128 x (luma - 16) and 256 x (chroma - 128), so the formula's factors (which
// apply to 16 x the sample) are scaled by 1/8 and 1/16, both exact.
OX2_SSE41_INLINE rgb_lanes yuv_to_rgb(__m128i luma, __m128i chroma) {
    const __m128i y = _mm_mulhi_epi16(_mm_sub_epi16(_mm_srli_epi16(luma, 1), _mm_set1_epi16(16 * 128)),
                                      _mm_set1_epi16(yuv_factor::luma / 8));
    const __m128i de = _mm_xor_si128(chroma, _mm_set1_epi16(static_cast<short>(0x8000)));
    // Even lanes hold d (from U), odd lanes e (from V): one product gives the pair's B and R
    // terms, one its two G terms.
    const __m128i b_r =
        _mm_mulhi_epi16(de, _mm_set1_epi32(((yuv_factor::v_to_r / 16) << 16) | (yuv_factor::u_to_b / 16)));
    const __m128i g_parts =
        _mm_mulhi_epi16(de, _mm_set1_epi32(((yuv_factor::v_to_g / 16) << 16) | (yuv_factor::u_to_g / 16)));
    const __m128i swap_halves = _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    const __m128i even_to_pair = _mm_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
    const __m128i odd_to_pair = _mm_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
    const __m128i g_term = _mm_add_epi16(g_parts, _mm_shuffle_epi8(g_parts, swap_halves));
    return {_mm_add_epi16(y, _mm_shuffle_epi8(b_r, odd_to_pair)), _mm_sub_epi16(y, g_term),
            _mm_add_epi16(y, _mm_shuffle_epi8(b_r, even_to_pair))};
}

// Interleaves three planes of 16 bytes into 48 bytes: a0 b0 c0 a1 b1 c1 ...
OX2_SSE41_INLINE void store_interleaved3(uint8_t* dst, __m128i a, __m128i b, __m128i c) {
    // Output byte j holds channel j % 3 of pixel j / 3. Each plane is shuffled once so that
    // every lane holds what the one chunk that takes this plane there needs; each chunk
    // then blends the three shuffled planes.
    const __m128i a_spread =
        _mm_shuffle_epi8(a, _mm_setr_epi8(0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5));
    const __m128i b_spread =
        _mm_shuffle_epi8(b, _mm_setr_epi8(5, 0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10));
    const __m128i c_spread =
        _mm_shuffle_epi8(c, _mm_setr_epi8(10, 5, 0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15));
    const __m128i m0 = _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0);
    const __m128i m1 = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
    // Chunk 0 takes a where j % 3 == 0, b where 1, c where 2; chunks 1 and 2 rotate that.
    const __m128i out0 = _mm_blendv_epi8(_mm_blendv_epi8(a_spread, b_spread, m1), c_spread, m0);
    const __m128i out1 = _mm_blendv_epi8(_mm_blendv_epi8(b_spread, c_spread, m1), a_spread, m0);
    const __m128i out2 = _mm_blendv_epi8(_mm_blendv_epi8(c_spread, a_spread, m1), b_spread, m0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), out1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), out2);
}

// Interleaves four planes of 16 bytes into 64 bytes: a0 b0 c0 d0 a1 ...
OX2_SSE41_INLINE void store_interleaved4(uint8_t* dst, __m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i ab_lo = _mm_unpacklo_epi8(a, b), ab_hi = _mm_unpackhi_epi8(a, b);
    const __m128i cd_lo = _mm_unpacklo_epi8(c, d), cd_hi = _mm_unpackhi_epi8(c, d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(ab_lo, cd_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi16(ab_lo, cd_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_unpacklo_epi16(ab_hi, cd_hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48), _mm_unpackhi_epi16(ab_hi, cd_hi));
}

template <yuv422_layout L, ox2_format F>
OX2_SSE41_INLINE void convert_16_pixels(uint8_t* dst, const uint8_t* src) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    if constexpr (F == OX2_FORMAT_Y16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_slli_epi16(first, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_slli_epi16(second, 8));
        return;
    } else {
        __m128i luma, chroma;
        split_luma_chroma<L>(first, luma, chroma);
        const rgb_lanes lo = yuv_to_rgb(luma, chroma);
        split_luma_chroma<L>(second, luma, chroma);
        const rgb_lanes hi = yuv_to_rgb(luma, chroma);
        const __m128i r = _mm_packus_epi16(lo.r, hi.r);
        const __m128i g = _mm_packus_epi16(lo.g, hi.g);
        const __m128i b = _mm_packus_epi16(lo.b, hi.b);
        const __m128i opaque = _mm_set1_epi8(-1);
        if constexpr (F == OX2_FORMAT_RGB8)
            store_interleaved3(dst, r, g, b);
        else if constexpr (F == OX2_FORMAT_BGR8)
            store_interleaved3(dst, b, g, r);
        else if constexpr (F == OX2_FORMAT_RGBA8)
            store_interleaved4(dst, r, g, b, opaque);
        else
            store_interleaved4(dst, b, g, r, opaque);
    }
}

template <yuv422_layout L, ox2_format F>
OX2_TARGET_SSE41 size_t convert_groups(uint8_t* dst, const uint8_t* src, size_t n) {
    constexpr size_t group = 16, out_bytes = group * yuv_output_pixel_bytes(F);
    const size_t groups = n / group;
    for (size_t i = 0; i < groups; ++i) convert_16_pixels<L, F>(dst + i * out_bytes, src + i * group * 2);
    return groups * group;
}
}  // namespace

template <yuv422_layout L, ox2_format F>
size_t convert_yuv422_sse41(uint8_t* dst, const uint8_t* src, size_t n) {
    static_assert(is_yuv422_target(L, F), "no such YUV 4:2:2 conversion");
    return convert_groups<L, F>(dst, src, n);
}

#define OX2_INSTANTIATE(L, F) template size_t convert_yuv422_sse41<L, F>(uint8_t*, const uint8_t*, size_t);
OX2_YUV422_CONVERSIONS(OX2_INSTANTIATE)
#undef OX2_INSTANTIATE
}  // namespace liborvix
#endif
