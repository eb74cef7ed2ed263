// 256-bit kernel of the YUV 4:2:2 conversion: 32 pixels (64 source bytes) per step.
#include "unpack-yuv422.h"

#if OX2_X86_SIMD
#include <immintrin.h>

namespace liborvix {
namespace {
#define OX2_AVX2_INLINE OX2_TARGET_AVX2 inline __attribute__((always_inline))

struct rgb_lanes {
    __m256i r, g, b;  // sixteen pixels, signed 16-bit, not yet clamped
};

// Moves the luma and the chroma bytes of sixteen pixels into the high byte of 16-bit lanes
// (value x 256); the chroma lanes alternate U, V.
template <yuv422_layout L>
OX2_AVX2_INLINE void split_luma_chroma(__m256i pixels, __m256i& luma, __m256i& chroma) {
    const __m256i high_byte = _mm256_set1_epi16(static_cast<short>(0xFF00));
    const __m256i low_to_high = _mm256_slli_epi16(pixels, 8);
    const __m256i high = _mm256_and_si256(pixels, high_byte);
    luma = L == yuv422_layout::yuy2 ? low_to_high : high;
    chroma = L == yuv422_layout::yuy2 ? high : low_to_high;
}

// The formula's factors apply to 16 x the sample; the lanes hold 128 x (luma - 16) and
// 256 x (chroma - 128), so the factors are scaled by 1/8 and 1/16 (all exact).
OX2_AVX2_INLINE rgb_lanes yuv_to_rgb(__m256i luma, __m256i chroma) {
    const __m256i y =
        _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_srli_epi16(luma, 1), _mm256_set1_epi16(16 * 128)),
                           _mm256_set1_epi16(yuv_factor::luma / 8));
    const __m256i de = _mm256_xor_si256(chroma, _mm256_set1_epi16(static_cast<short>(0x8000)));
    // Even lanes hold d (from U), odd lanes e (from V).
    const __m256i b_r = _mm256_mulhi_epi16(
        de, _mm256_set1_epi32(((yuv_factor::v_to_r / 16) << 16) | (yuv_factor::u_to_b / 16)));
    const __m256i g_parts = _mm256_mulhi_epi16(
        de, _mm256_set1_epi32(((yuv_factor::v_to_g / 16) << 16) | (yuv_factor::u_to_g / 16)));
    const __m256i swap_halves = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3,
                                                 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    const __m256i even_to_pair = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0,
                                                  1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
    const __m256i odd_to_pair = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3,
                                                 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
    const __m256i g_term = _mm256_add_epi16(g_parts, _mm256_shuffle_epi8(g_parts, swap_halves));
    return {_mm256_add_epi16(y, _mm256_shuffle_epi8(b_r, odd_to_pair)), _mm256_sub_epi16(y, g_term),
            _mm256_add_epi16(y, _mm256_shuffle_epi8(b_r, even_to_pair))};
}

// Interleaves three planes of 32 bytes into 96 bytes: a0 b0 c0 a1 b1 c1 ... Each 128-bit
// lane is interleaved on its own (as in the 128-bit kernel), then the lanes are put in order.
OX2_AVX2_INLINE void store_interleaved3(uint8_t* dst, __m256i a, __m256i b, __m256i c) {
    const __m256i a_spread =
        _mm256_shuffle_epi8(a, _mm256_setr_epi8(0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5, 0, 11,
                                                6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5));
    const __m256i b_spread =
        _mm256_shuffle_epi8(b, _mm256_setr_epi8(5, 0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5, 0,
                                                11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10));
    const __m256i c_spread =
        _mm256_shuffle_epi8(c, _mm256_setr_epi8(10, 5, 0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5,
                                                0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15));
    const __m256i m0 = _mm256_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0, -1, 0, 0,
                                        -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0);
    const __m256i m1 = _mm256_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0, -1, 0, 0, -1,
                                        0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
    const __m256i out0 = _mm256_blendv_epi8(_mm256_blendv_epi8(a_spread, b_spread, m1), c_spread, m0);
    const __m256i out1 = _mm256_blendv_epi8(_mm256_blendv_epi8(b_spread, c_spread, m1), a_spread, m0);
    const __m256i out2 = _mm256_blendv_epi8(_mm256_blendv_epi8(c_spread, a_spread, m1), b_spread, m0);
    // Lane 0 of out0..out2 is bytes 0..47, lane 1 is bytes 48..95.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permute2x128_si256(out0, out1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_blend_epi32(out2, out0, 0xF0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 64), _mm256_permute2x128_si256(out1, out2, 0x31));
}

// Sixteen pixels as quads 0, 2 | 1, 3 (pixels 0-3, 8-11 | 4-7, 12-15): after packing and
// interleaving within the lanes, each output register holds eight consecutive pixels, so no
// lane crossing is left for the end.
OX2_AVX2_INLINE __m256i load_four_pixel_quads(const uint8_t* src) {
    return _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), 0xD8);
}

// Sixteen pixels in the order of load_four_pixel_quads to 64 bytes of RGBA or BGRA: each packed
// pair of channels is interleaved within its lane, then the two pairs.
template <ox2_format F> OX2_AVX2_INLINE void store_four_channels(uint8_t* dst, const rgb_lanes& px) {
    const __m256i pairs = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,  //
                                           0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    const __m256i first = F == OX2_FORMAT_RGBA8 ? px.r : px.b, third = F == OX2_FORMAT_RGBA8 ? px.b : px.r;
    const __m256i low = _mm256_shuffle_epi8(_mm256_packus_epi16(first, px.g), pairs);
    const __m256i high = _mm256_shuffle_epi8(_mm256_packus_epi16(third, _mm256_set1_epi16(255)), pairs);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_unpacklo_epi16(low, high));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_unpackhi_epi16(low, high));
}

OX2_AVX2_INLINE __m256i load_lanes(const uint8_t* lane0, const uint8_t* lane1) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lane0))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane1)), 1);
}

template <yuv422_layout L, ox2_format F>
OX2_AVX2_INLINE void convert_32_pixels(uint8_t* dst, const uint8_t* src) {
    if constexpr (F == OX2_FORMAT_Y16) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_slli_epi16(first, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_slli_epi16(second, 8));
    } else {
        constexpr bool four_channels = yuv_output_pixel_bytes(F) == 4;
        // Three channels: pixels 0-7 | 16-23 and 8-15 | 24-31, so that packing the two
        // halves gives the 32 pixels in order for the per-lane interleave.
        const __m256i first = four_channels ? load_four_pixel_quads(src) : load_lanes(src, src + 32);
        const __m256i second =
            four_channels ? load_four_pixel_quads(src + 32) : load_lanes(src + 16, src + 48);
        __m256i luma, chroma;
        split_luma_chroma<L>(first, luma, chroma);
        const rgb_lanes lo = yuv_to_rgb(luma, chroma);
        if constexpr (four_channels) {
            store_four_channels<F>(dst, lo);
            split_luma_chroma<L>(second, luma, chroma);
            store_four_channels<F>(dst + 64, yuv_to_rgb(luma, chroma));
        } else {
            split_luma_chroma<L>(second, luma, chroma);
            const rgb_lanes hi = yuv_to_rgb(luma, chroma);
            const __m256i r = _mm256_packus_epi16(lo.r, hi.r);
            const __m256i g = _mm256_packus_epi16(lo.g, hi.g);
            const __m256i b = _mm256_packus_epi16(lo.b, hi.b);
            if constexpr (F == OX2_FORMAT_RGB8)
                store_interleaved3(dst, r, g, b);
            else
                store_interleaved3(dst, b, g, r);
        }
    }
}

template <yuv422_layout L, ox2_format F>
OX2_TARGET_AVX2 size_t convert_groups(uint8_t* dst, const uint8_t* src, size_t n) {
    constexpr size_t group = 32, out_bytes = group * yuv_output_pixel_bytes(F);
    const size_t groups = n / group;
    for (size_t i = 0; i < groups; ++i) convert_32_pixels<L, F>(dst + i * out_bytes, src + i * group * 2);
    return groups * group;
}
}  // namespace

template <yuv422_layout L, ox2_format F>
size_t convert_yuv422_avx2(uint8_t* dst, const uint8_t* src, size_t n) {
    static_assert(is_yuv422_target(L, F), "no such YUV 4:2:2 conversion");
    return convert_groups<L, F>(dst, src, n);
}

#define OX2_INSTANTIATE(L, F) template size_t convert_yuv422_avx2<L, F>(uint8_t*, const uint8_t*, size_t);
OX2_YUV422_CONVERSIONS(OX2_INSTANTIATE)
#undef OX2_INSTANTIATE
}  // namespace liborvix
#endif
