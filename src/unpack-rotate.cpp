// The lidar-type camera's quarter turn (270 degrees clockwise: output pixel (r, c) is native
// pixel (c, width - 1 - r)) and its confidence layout (the turned image, each byte holding two
// 4-bit values split into two output rows).
//
// Both walk the native image in blocks transposed in 128-bit registers (SSE2, part of every
// x86-64 processor); a transposed block row i is the output row of native column x0 + i.
#include "unpack-common.h"
#include "unpack.h"

#if OX2_X86_SIMD
#include <emmintrin.h>
#endif

namespace liborvix {
namespace {

// Native block sizes: 8 columns of 16 rows for 1-byte pixels (each column becomes 16 output
// bytes), 8 x 8 for 2-byte pixels.
constexpr size_t block_width = 8;
template <size_t B> constexpr size_t block_height = B == 1 ? 16 : 8;

// Calls visit(native x, native y) for every pixel outside the whole blocks.
template <size_t B, class Visit> void for_each_edge_pixel(size_t w, size_t h, Visit visit) {
    const size_t whole_w = w / block_width * block_width, whole_h = h / block_height<B> * block_height<B>;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = (y < whole_h ? whole_w : 0); x < w; ++x) visit(x, y);
}

#if OX2_X86_SIMD
// Eight rows of eight bytes -> columns: column i in the low (even i) or high (odd i) half of
// result i / 2.
inline void transpose_8x8_bytes(const uint8_t* src, size_t stride, __m128i cols[4]) {
    __m128i r[8];
    for (size_t j = 0; j < 8; ++j) r[j] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + j * stride));
    const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    cols[0] = _mm_unpacklo_epi32(b0, b2);
    cols[1] = _mm_unpackhi_epi32(b0, b2);
    cols[2] = _mm_unpacklo_epi32(b1, b3);
    cols[3] = _mm_unpackhi_epi32(b1, b3);
}

// Eight rows of eight 16-bit pixels -> the eight columns.
inline void transpose_8x8_words(const uint8_t* src, size_t stride, __m128i cols[8]) {
    __m128i r[8];
    for (size_t j = 0; j < 8; ++j) r[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j * stride));
    __m128i a[8], b[8];
    for (size_t j = 0; j < 4; ++j) {
        a[2 * j] = _mm_unpacklo_epi16(r[2 * j], r[2 * j + 1]);
        a[2 * j + 1] = _mm_unpackhi_epi16(r[2 * j], r[2 * j + 1]);
    }
    for (size_t j = 0; j < 2; ++j) {
        b[4 * j] = _mm_unpacklo_epi32(a[4 * j], a[4 * j + 2]);
        b[4 * j + 1] = _mm_unpackhi_epi32(a[4 * j], a[4 * j + 2]);
        b[4 * j + 2] = _mm_unpacklo_epi32(a[4 * j + 1], a[4 * j + 3]);
        b[4 * j + 3] = _mm_unpackhi_epi32(a[4 * j + 1], a[4 * j + 3]);
    }
    for (size_t i = 0; i < 4; ++i) {
        cols[2 * i] = _mm_unpacklo_epi64(b[i], b[i + 4]);
        cols[2 * i + 1] = _mm_unpackhi_epi64(b[i], b[i + 4]);
    }
}

// Sixteen rows of eight bytes -> the eight columns of 16 bytes.
inline void transpose_16x8_bytes(const uint8_t* src, size_t stride, __m128i cols[8]) {
    __m128i top[4], bottom[4];
    transpose_8x8_bytes(src, stride, top);
    transpose_8x8_bytes(src + 8 * stride, stride, bottom);
    for (size_t k = 0; k < 4; ++k) {
        cols[2 * k] = _mm_unpacklo_epi64(top[k], bottom[k]);
        cols[2 * k + 1] = _mm_unpackhi_epi64(top[k], bottom[k]);
    }
}

inline void store(uint8_t* dst, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v); }

// Visits the whole blocks column band by column band, so the output rows of one band are
// written front to back while the band's native rows stay in cache.
template <size_t B, class Block> void for_each_block(size_t w, size_t h, Block visit) {
    for (size_t x0 = 0; x0 + block_width <= w; x0 += block_width)
        for (size_t y0 = 0; y0 + block_height<B> <= h; y0 += block_height<B>) visit(x0, y0);
}
#endif

template <size_t B> void rotate(uint8_t* dst, const uint8_t* src, size_t w, size_t h) {
    // Native (x, y) lands in output row w - 1 - x, column y.
    const auto out = [&](size_t x, size_t y) { return dst + ((w - 1 - x) * h + y) * B; };
    const auto move_one = [&](size_t x, size_t y) {
        for (size_t k = 0; k < B; ++k) out(x, y)[k] = src[(y * w + x) * B + k];
    };
#if OX2_X86_SIMD
    for_each_block<B>(w, h, [&](size_t x0, size_t y0) {
        const uint8_t* in = src + (y0 * w + x0) * B;
        __m128i cols[8];
        if constexpr (B == 1)
            transpose_16x8_bytes(in, w, cols);
        else
            transpose_8x8_words(in, w * 2, cols);
        for (size_t i = 0; i < 8; ++i) store(out(x0 + i, y0), cols[i]);
    });
    for_each_edge_pixel<B>(w, h, move_one);
#else
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) move_one(x, y);
#endif
}

// Native (x, y) holds the values of output rows 2 (w - 1 - x) (low nibble, moved up) and the
// row below it (high nibble), both at column y; each value is stored as value x 16.
void split_confidence(uint8_t* dst, const uint8_t* src, size_t w, size_t h) {
    const auto upper = [&](size_t x, size_t y) { return dst + 2 * (w - 1 - x) * h + y; };
    const auto split_one = [&](size_t x, size_t y) {
        const uint8_t b = src[y * w + x];
        upper(x, y)[0] = static_cast<uint8_t>(b << 4);
        upper(x, y)[h] = static_cast<uint8_t>(b & 0xF0);
    };
#if OX2_X86_SIMD
    const __m128i high_nibble = _mm_set1_epi8(static_cast<char>(0xF0));
    for_each_block<1>(w, h, [&](size_t x0, size_t y0) {
        __m128i cols[8];
        transpose_16x8_bytes(src + y0 * w + x0, w, cols);
        for (size_t i = 0; i < 8; ++i) {
            store(upper(x0 + i, y0), _mm_and_si128(_mm_slli_epi16(cols[i], 4), high_nibble));
            store(upper(x0 + i, y0) + h, _mm_and_si128(cols[i], high_nibble));
        }
    });
    for_each_edge_pixel<1>(w, h, split_one);
#else
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) split_one(x, y);
#endif
}

size_t dimension(int value) { return value > 0 ? static_cast<size_t>(value) : 0; }

}  // namespace

template <size_t B>
void rotate_270_degrees_clockwise(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    rotate<B>(dest[0], source, dimension(width), dimension(height));
}
template <size_t B> size_t rotate_270_degrees_clockwise_source_bytes(int width, int height) {
    return B * pixel_count(width, height);
}

template void rotate_270_degrees_clockwise<1>(uint8_t* const[], const uint8_t*, int, int);
template void rotate_270_degrees_clockwise<2>(uint8_t* const[], const uint8_t*, int, int);
template size_t rotate_270_degrees_clockwise_source_bytes<1>(int, int);
template size_t rotate_270_degrees_clockwise_source_bytes<2>(int, int);

void unpack_confidence(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    split_confidence(dest[0], source, dimension(width), dimension(height));
}
size_t unpack_confidence_source_bytes(int width, int height) { return pixel_count(width, height); }

}  // namespace liborvix
