#include "proc/decimation-kernels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "proc/image-rows.h"
#include "simd.h"

#if OX2_X86_SIMD
#include <immintrin.h>
#endif

namespace liborvix {

namespace {

// Row r of the input, which starts g.input_stride bytes after row r - 1.
template <class T>
const T* input_row(const T* input, const decimation_geometry& g, size_t r) {
    return image_rows<T>{reinterpret_cast<const uint8_t*>(input), g.input_stride}.row(r);
}

// Lower median of n (1..9) samples: the sample at position (n - 1) / 2 in ascending order.
template <class T>
T lower_median(T* samples, size_t n) {
    for (size_t i = 1; i < n; ++i) {
        const T value = samples[i];
        size_t j = i;
        for (; j > 0 && value < samples[j - 1]; --j) samples[j] = samples[j - 1];
        samples[j] = value;
    }
    return samples[(n - 1) / 2];
}

template <class T>
T mean_of(const T* samples, size_t n) {
    if constexpr (std::is_floating_point_v<T>) {
        T sum = 0;
        for (size_t i = 0; i < n; ++i) sum += samples[i];
        return sum / static_cast<T>(n);
    } else {
        uint64_t sum = 0;
        for (size_t i = 0; i < n; ++i) sum += samples[i];
        return static_cast<T>(sum / n);
    }
}

template <class T>
void zero_fill(T* row, size_t from, size_t to) {
    for (size_t x = from; x < to; ++x) row[x] = T{};
}

// Orders a and b.
inline void exchange(uint16_t& a, uint16_t& b) {
    const uint16_t low = a < b ? a : b;
    b = a < b ? b : a;
    a = low;
}

// The lower median of the non-zero samples of `N` (4 or 9) without branches: holes become the
// largest value and sort last, a sorting network orders the block, and the sample at position
// (non-zero count - 1) / 2 is taken.
template <size_t N>
uint16_t median_of_non_zero(uint16_t (&v)[N]) {
    size_t present = 0;
    for (auto& sample : v) {
        present += sample != 0;
        sample = static_cast<uint16_t>(sample - 1);  // 0 wraps to 65535; every other value moves down by one
    }
    if constexpr (N == 4) {
        exchange(v[0], v[1]), exchange(v[2], v[3]), exchange(v[0], v[2]), exchange(v[1], v[3]), exchange(v[1], v[2]);
    } else {
        static constexpr uint8_t network[25][2] = {{0, 1}, {3, 4}, {6, 7}, {1, 2}, {4, 5}, {7, 8}, {0, 1}, {3, 4}, {6, 7},
                                                   {0, 3}, {3, 6}, {0, 3}, {1, 4}, {4, 7}, {1, 4}, {2, 5}, {5, 8}, {2, 5},
                                                   {1, 3}, {5, 7}, {2, 6}, {4, 6}, {2, 4}, {2, 3}, {5, 6}};
        for (const auto& pair : network) exchange(v[pair[0]], v[pair[1]]);
    }
    const uint16_t median = static_cast<uint16_t>(v[(present - (present != 0)) / 2] + 1);
    return present ? median : 0;
}

#if OX2_X86_SIMD
// median_of_non_zero on lanes: the same shift of the samples by one, the same exchanges (as
// unsigned minimum and maximum), and the sample of the same position, chosen by which sorted
// positions still hold a sample (holes sort last as 0xFFFF, which no sample becomes).
struct median_lanes {
    OX2_TARGET_AVX2 static void exchange(__m256i& a, __m256i& b) {
        const __m256i low = _mm256_min_epu16(a, b);
        b = _mm256_max_epu16(a, b);
        a = low;
    }
    OX2_TARGET_AVX2 static __m256i present(__m256i sorted) {
        return _mm256_xor_si256(_mm256_cmpeq_epi16(sorted, _mm256_set1_epi16(-1)), _mm256_set1_epi16(-1));
    }
    // The lower median of the non-zero values of four vectors of samples.
    OX2_TARGET_AVX2 static __m256i of4(__m256i a, __m256i b, __m256i c, __m256i d) {
        const __m256i one = _mm256_set1_epi16(1);
        __m256i v[4] = {_mm256_sub_epi16(a, one), _mm256_sub_epi16(b, one), _mm256_sub_epi16(c, one),
                        _mm256_sub_epi16(d, one)};
        exchange(v[0], v[1]), exchange(v[2], v[3]), exchange(v[0], v[2]), exchange(v[1], v[3]), exchange(v[1], v[2]);
        // Three or four samples: the second; one or two: the first (none: 0xFFFF + 1 = 0).
        return _mm256_add_epi16(_mm256_blendv_epi8(v[0], v[1], present(v[2])), one);
    }
    OX2_TARGET_AVX2 static __m256i of9(__m256i (&v)[9]) {
        const __m256i one = _mm256_set1_epi16(1);
        for (auto& sample : v) sample = _mm256_sub_epi16(sample, one);
        static constexpr uint8_t network[25][2] = {{0, 1}, {3, 4}, {6, 7}, {1, 2}, {4, 5}, {7, 8}, {0, 1}, {3, 4}, {6, 7},
                                                   {0, 3}, {3, 6}, {0, 3}, {1, 4}, {4, 7}, {1, 4}, {2, 5}, {5, 8}, {2, 5},
                                                   {1, 3}, {5, 7}, {2, 6}, {4, 6}, {2, 4}, {2, 3}, {5, 6}};
        for (const auto& pair : network) exchange(v[pair[0]], v[pair[1]]);
        // Position (n - 1) / 2 of n samples: 0 up to two, 1 from three, 2 from five, 3 from seven, 4 for nine.
        __m256i median = _mm256_blendv_epi8(v[0], v[1], present(v[2]));
        median = _mm256_blendv_epi8(median, v[2], present(v[4]));
        median = _mm256_blendv_epi8(median, v[3], present(v[6]));
        median = _mm256_blendv_epi8(median, v[4], present(v[8]));
        return _mm256_add_epi16(median, one);
    }
};

// Sixteen outputs of scale 2 from 32 samples of each of two rows: even and odd columns apart.
// Packing works within 128-bit halves, so the result is put in order once at the end.
OX2_TARGET_AVX2 size_t median2_row_avx2(const uint16_t* top, const uint16_t* bottom, uint16_t* out, size_t width) {
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    auto split = [low](const uint16_t* row, __m256i& even, __m256i& odd) OX2_TARGET_AVX2 {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 16));
        even = _mm256_packus_epi32(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
        odd = _mm256_packus_epi32(_mm256_srli_epi32(a, 16), _mm256_srli_epi32(b, 16));
    };
    size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        __m256i a, b, c, d;
        split(top + 2 * x, a, b);
        split(bottom + 2 * x, c, d);
        const __m256i median = median_lanes::of4(a, b, c, d);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute4x64_epi64(median, 0xD8));
    }
    return x;
}

// Byte shuffles that take every third sample, from offset `lane`, out of 24 consecutive samples
// held in three 128-bit parts: part p gives the outputs whose sample it holds.
struct thirds {
    uint8_t control[3][3][16];
    constexpr thirds() : control() {
        for (int lane = 0; lane < 3; ++lane)
            for (int part = 0; part < 3; ++part)
                for (int k = 0; k < 8; ++k) {
                    const int sample = 3 * k + lane;
                    const bool here = sample / 8 == part;
                    control[lane][part][2 * k] = here ? static_cast<uint8_t>(2 * (sample % 8)) : 0x80;
                    control[lane][part][2 * k + 1] = here ? static_cast<uint8_t>(2 * (sample % 8) + 1) : 0x80;
                }
    }
};
constexpr thirds every_third;

// Eight columns of every third sample (columns 3k + lane) from 24 samples of a row.
OX2_TARGET_AVX2 inline __m128i third_samples(const __m128i (&parts)[3], int lane) {
    __m128i v = _mm_setzero_si128();
    for (int part = 0; part < 3; ++part)
        v = _mm_or_si128(v, _mm_shuffle_epi8(parts[part], _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                                    every_third.control[lane][part]))));
    return v;
}

// Sixteen outputs of scale 3 from 48 samples of each of three rows.
OX2_TARGET_AVX2 size_t median3_row_avx2(const uint16_t* const (&rows)[3], uint16_t* out, size_t width) {
    size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        __m256i block[9];
        for (int j = 0; j < 3; ++j) {
            __m128i left[3], right[3];
            for (int part = 0; part < 3; ++part) {
                left[part] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + 3 * x + 8 * part));
                right[part] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + 3 * x + 24 + 8 * part));
            }
            for (int lane = 0; lane < 3; ++lane)
                block[3 * j + lane] = _mm256_set_m128i(third_samples(right, lane), third_samples(left, lane));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), median_lanes::of9(block));
    }
    return x;
}
#endif

#if OX2_X86_SIMD
// Eight outputs of scale 4 from 32 samples of each of four rows. Samples biased by -32768 become
// signed, so that one multiply-add by ones sums each pair; the bias is added back at the end. The
// quotient of the sum (below 2^21) by the count (1..16) is a float division truncated: exact, as
// the quotient's rounding error is far below the 1/16 that parts it from the next integer.
OX2_TARGET_AVX2 size_t mean4_row_avx2(const uint16_t* const (&rows)[4], uint16_t* out, size_t width) {
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000)), ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i in_order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256i pairs[2] = {zero, zero}, holes[2] = {zero, zero};
        for (const uint16_t* row : rows)
            for (int half = 0; half < 2; ++half) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * x + 16 * half));
                pairs[half] = _mm256_add_epi32(pairs[half], _mm256_madd_epi16(_mm256_xor_si256(v, bias), ones));
                holes[half] = _mm256_sub_epi16(holes[half], _mm256_cmpeq_epi16(v, zero));
            }
        const __m256i sum = _mm256_add_epi32(
                _mm256_permutevar8x32_epi32(_mm256_hadd_epi32(pairs[0], pairs[1]), in_order), _mm256_set1_epi32(8 * 65536));
        const __m256i hole_count = _mm256_permutevar8x32_epi32(
                _mm256_hadd_epi32(_mm256_madd_epi16(holes[0], ones), _mm256_madd_epi16(holes[1], ones)), in_order);
        const __m256i count = _mm256_max_epi32(_mm256_sub_epi32(_mm256_set1_epi32(16), hole_count), _mm256_set1_epi32(1));
        const __m256i mean = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sum), _mm256_cvtepi32_ps(count)));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(mean, mean), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(packed));
    }
    return x;
}
#endif

template <size_t S>
void decimate_depth_median(const uint16_t* input, uint16_t* output, const decimation_geometry& g) {
#if OX2_X86_SIMD
    const bool lanes = selected_simd_path() == simd_path::avx2;
#endif
    for (size_t y = 0; y < g.real_height; ++y) {
        uint16_t* out = output + y * g.padded_width;
        const uint16_t* rows[S];
        for (size_t j = 0; j < S; ++j) rows[j] = input_row(input, g, y * S + j);
        size_t first = 0;
#if OX2_X86_SIMD
        if (lanes) {
            if constexpr (S == 2)
                first = median2_row_avx2(rows[0], rows[1], out, g.real_width);
            else
                first = median3_row_avx2(rows, out, g.real_width);
        }
#endif
        for (size_t x = first; x < g.real_width; ++x) {
            uint16_t block[S * S];
            for (size_t j = 0; j < S; ++j)
                for (size_t i = 0; i < S; ++i) block[j * S + i] = rows[j][x * S + i];
            out[x] = median_of_non_zero(block);
        }
        for (size_t x = g.real_width; x < g.padded_width; ++x) out[x] = 0;
    }
    std::memset(output + g.real_height * g.padded_width, 0,
                (g.padded_height - g.real_height) * g.padded_width * sizeof(uint16_t));
}

// The mean of the non-zero samples for scales other than 2 and 3: the s rows of a block row are
// summed column by column first (contiguous loops that vectorise), then s columns at a time. The
// division by the count n (1..64) is a multiplication: with sums below 2^22 and the error of
// 2^40 / n + 1 below 2^-18 < 1 / n, the quotient rounds down exactly as the integer division does.
void decimate_depth_means(const uint16_t* input, uint16_t* output, const decimation_geometry& g) {
    const size_t s = g.scale;
    static const auto reciprocal = [] {
        std::array<uint64_t, 65> r{};
        for (uint64_t n = 1; n <= 64; ++n) r[n] = (uint64_t{1} << 40) / n + 1;
        return r;
    }();
    constexpr size_t chunk_outputs = 64;
    uint32_t sums[chunk_outputs * 8];
    uint16_t counts[chunk_outputs * 8];
#if OX2_X86_SIMD
    const bool lanes = s == 4 && selected_simd_path() == simd_path::avx2;
#endif
    for (size_t y = 0; y < g.real_height; ++y) {
        uint16_t* out = output + y * g.padded_width;
        size_t done = 0;
#if OX2_X86_SIMD
        if (lanes) {
            const uint16_t* const rows[4] = {input_row(input, g, 4 * y), input_row(input, g, 4 * y + 1),
                                             input_row(input, g, 4 * y + 2), input_row(input, g, 4 * y + 3)};
            done = mean4_row_avx2(rows, out, g.real_width);
        }
#endif
        for (size_t x0 = done; x0 < g.real_width; x0 += chunk_outputs) {
            const size_t outputs = std::min(chunk_outputs, g.real_width - x0);
            const size_t columns = outputs * s;
            const uint16_t* first = input_row(input, g, y * s) + x0 * s;
            for (size_t c = 0; c < columns; ++c) {
                sums[c] = first[c];
                counts[c] = first[c] != 0;
            }
            for (size_t j = 1; j < s; ++j) {
                const uint16_t* row = input_row(input, g, y * s + j) + x0 * s;
                for (size_t c = 0; c < columns; ++c) {
                    sums[c] += row[c];
                    counts[c] = static_cast<uint16_t>(counts[c] + (row[c] != 0));
                }
            }
            for (size_t x = 0; x < outputs; ++x) {
                uint32_t sum = 0, n = 0;
                for (size_t i = 0; i < s; ++i) {
                    sum += sums[x * s + i];
                    n += counts[x * s + i];
                }
                out[x0 + x] = static_cast<uint16_t>((uint64_t{sum} * reciprocal[n]) >> 40);  // n = 0: sum = 0
            }
        }
        zero_fill(out, g.real_width, g.padded_width);
    }
    std::memset(output + g.real_height * g.padded_width, 0,
                (g.padded_height - g.real_height) * g.padded_width * sizeof(uint16_t));
}

// Scale 1: the mean of a single sample is the sample itself, 0 staying 0.
void copy_depth(const uint16_t* input, uint16_t* output, const decimation_geometry& g) {
    for (size_t y = 0; y < g.real_height; ++y) {
        uint16_t* out = output + y * g.padded_width;
        std::memcpy(out, input_row(input, g, y), g.real_width * sizeof(uint16_t));
        zero_fill(out, g.real_width, g.padded_width);
    }
    std::memset(output + g.real_height * g.padded_width, 0,
                (g.padded_height - g.real_height) * g.padded_width * sizeof(uint16_t));
}

template <class T>
void decimate_depth_samples(const T* input, T* output, const decimation_geometry& g) {
    const size_t s = g.scale;
    const bool median = s == 2 || s == 3;
    T samples[64];
    for (size_t y = 0; y < g.real_height; ++y) {
        T* out = output + y * g.padded_width;
        for (size_t x = 0; x < g.real_width; ++x) {
            size_t n = 0;
            for (size_t j = 0; j < s; ++j) {
                const T* row = input_row(input, g, y * s + j) + x * s;
                for (size_t i = 0; i < s; ++i)
                    if (row[i] != 0) samples[n++] = row[i];
            }
            out[x] = n == 0 ? T{} : median ? lower_median(samples, n) : mean_of(samples, n);
        }
        zero_fill(out, g.real_width, g.padded_width);
    }
    std::memset(static_cast<void*>(output + g.real_height * g.padded_width), 0,
                (g.padded_height - g.real_height) * g.padded_width * sizeof(T));
}

#if OX2_X86_SIMD
// Eight RGB8 or BGR8 outputs of scale 2 from 48 bytes of each of two rows: a byte shuffle puts
// each sample beside the same channel of the next pixel, a multiply-add by ones sums the pairs,
// the rows are added, and a last shuffle packs the 24 result bytes. Stores run past the eighth
// output into the next ones, which later stores or the caller's loop overwrite.
// Per 16-bit lane the mean of the two samples `beside` puts in it, from each of the two rows.
OX2_TARGET_AVX2 inline __m256i pair_means(__m256i top, __m256i bottom, __m256i beside) {
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i sums = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(top, beside), ones),
                                          _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, beside), ones));
    return _mm256_srli_epi16(sums, 2);
}

// The bytes of four pixels in the low half and of the four from `row + 24` in the high one.
OX2_TARGET_AVX2 inline __m256i pixels(const uint8_t* row) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 24)), 1);
}

OX2_TARGET_AVX2 inline __m256i bytes(const uint8_t* row) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
}

OX2_TARGET_AVX2 size_t rgb_by_two_row_avx2(const uint8_t* top, const uint8_t* bottom, uint8_t* out, size_t width) {
    const __m256i beside = _mm256_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1, 0, 3, 1, 4, 2, 5, 6,
                                            9, 7, 10, 8, 11, -1, -1, -1, -1);
    const __m256i packed = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, 8,
                                            9, 10, 11, 12, 13, -1, -1, -1, -1);
    size_t x = 0;
    for (; x + 10 <= width; x += 8) {
        const uint8_t* t = top + 6 * x;
        const uint8_t* b = bottom + 6 * x;
        const __m256i first = pair_means(pixels(t), pixels(b), beside);
        const __m256i second = pair_means(pixels(t + 12), pixels(b + 12), beside);
        const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(first, second), packed);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 12), _mm256_extracti128_si256(bytes, 1));
    }
    return x;
}

// Eight output pairs of packed 4:2:2 at scale 2 from 64 bytes of each of two rows, with the pair
// sums of decimate_422 below: a byte shuffle puts the two samples of each output byte side by
// side (a chroma sample beside itself), a multiply-add by ones sums them, the rows are added.
OX2_TARGET_AVX2 size_t packed_422_by_two_row_avx2(const uint8_t* top, const uint8_t* bottom, uint8_t* out,
                                                 size_t pairs, size_t y_at, size_t u_at, size_t v_at) {
    alignas(32) int8_t control[32];
    for (size_t block = 0; block < 4; ++block) {
        int8_t* c = control + 8 * block;
        const int8_t base = static_cast<int8_t>(8 * (block % 2));
        auto sources = [&](size_t at, size_t first, size_t second) {
            c[2 * at] = static_cast<int8_t>(base + first);
            c[2 * at + 1] = static_cast<int8_t>(base + second);
        };
        sources(y_at, y_at, y_at + 2);
        sources(y_at + 2, y_at + 4, y_at + 6);
        sources(u_at, u_at, u_at);
        sources(v_at, v_at, v_at);
    }
    const __m256i beside = _mm256_load_si256(reinterpret_cast<const __m256i*>(control));
    size_t pair = 0;
    for (; pair + 8 <= pairs; pair += 8) {
        const uint8_t* t = top + 8 * pair;
        const uint8_t* b = bottom + 8 * pair;
        const __m256i first = pair_means(bytes(t), bytes(b), beside);
        const __m256i second = pair_means(bytes(t + 32), bytes(b + 32), beside);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * pair),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8));
    }
    return pair;
}
#endif

// Scale 2 with a fixed channel count: two rows summed sample by sample, then each sample with the
// same channel of the next pixel, in loops of known shape that the compiler vectorises.
template <class T, size_t C>
void decimate_channels_by_two(const T* input, T* output, const decimation_geometry& g) {
    for (size_t y = 0; y < g.real_height; ++y) {
        const T* top = input_row(input, g, 2 * y);
        const T* bottom = input_row(input, g, 2 * y + 1);
        T* out = output + y * g.padded_width * C;
        size_t x = 0;
#if OX2_X86_SIMD
        if constexpr (C == 3 && sizeof(T) == 1)
            if (selected_simd_path() == simd_path::avx2) x = rgb_by_two_row_avx2(top, bottom, out, g.real_width);
#endif
        for (; x < g.real_width; ++x) {
            const T* t = top + 2 * x * C;
            const T* b = bottom + 2 * x * C;
            for (size_t c = 0; c < C; ++c)
                out[x * C + c] = static_cast<T>((uint32_t{t[c]} + t[c + C] + b[c] + b[c + C]) / 4);
        }
        zero_fill(out, g.real_width * C, g.padded_width * C);
    }
    std::memset(static_cast<void*>(output + g.real_height * g.padded_width * C), 0,
                (g.padded_height - g.real_height) * g.padded_width * C * sizeof(T));
}

// Mean of every channel of `channels` bytes (or 16-bit samples) per pixel.
template <class T>
void decimate_channels(const T* input, T* output, size_t channels, const decimation_geometry& g) {
    const size_t s = g.scale;
    if (s == 2) {
        if (channels == 1) return decimate_channels_by_two<T, 1>(input, output, g);
        if (channels == 3) return decimate_channels_by_two<T, 3>(input, output, g);
        return decimate_channels_by_two<T, 4>(input, output, g);
    }
    const uint64_t area = s * s;
    for (size_t y = 0; y < g.real_height; ++y) {
        T* out = output + y * g.padded_width * channels;
        for (size_t x = 0; x < g.real_width; ++x) {
            for (size_t c = 0; c < channels; ++c) {
                uint64_t sum = 0;
                for (size_t j = 0; j < s; ++j) {
                    const T* row = input_row(input, g, y * s + j) + x * s * channels + c;
                    for (size_t i = 0; i < s; ++i) sum += row[i * channels];
                }
                out[x * channels + c] = static_cast<T>(sum / area);
            }
        }
        zero_fill(out, g.real_width * channels, g.padded_width * channels);
    }
    std::memset(static_cast<void*>(output + g.real_height * g.padded_width * channels), 0,
                (g.padded_height - g.real_height) * g.padded_width * channels * sizeof(T));
}

// Packed 4:2:2 (two pixels in four bytes): luminance from each pixel's own block, chroma from the
// left block of each output pair. `y_at`, `u_at`, `v_at` are the byte offsets within a pair.
void decimate_422(const uint8_t* input, uint8_t* output, size_t y_at, size_t u_at, size_t v_at,
                  const decimation_geometry& g) {
    const size_t s = g.scale;
    const uint64_t area = s * s;
    const size_t out_row = g.padded_width * 2;
    if (s == 2) {
        // Each output pair takes its chroma and its left luminance from one input pair (counted
        // twice per row) and its right luminance from the next: the same sums, fixed offsets.
        for (size_t y = 0; y < g.real_height; ++y) {
            const uint8_t* top = input_row(input, g, 2 * y);
            const uint8_t* bottom = input_row(input, g, 2 * y + 1);
            uint8_t* out = output + y * out_row;
            size_t pair = 0;
#if OX2_X86_SIMD
            if (selected_simd_path() == simd_path::avx2)
                pair = packed_422_by_two_row_avx2(top, bottom, out, g.real_width / 2, y_at, u_at, v_at);
#endif
            for (; pair < g.real_width / 2; ++pair) {
                const uint8_t* t = top + 8 * pair;
                const uint8_t* b = bottom + 8 * pair;
                auto luma = [&](size_t quad) {
                    return uint32_t{t[quad + y_at]} + t[quad + y_at + 2] + b[quad + y_at] + b[quad + y_at + 2];
                };
                uint8_t* q = out + 4 * pair;
                q[y_at] = static_cast<uint8_t>(luma(0) / 4);
                q[y_at + 2] = static_cast<uint8_t>(luma(4) / 4);
                q[u_at] = static_cast<uint8_t>((2 * uint32_t{t[u_at]} + 2 * uint32_t{b[u_at]}) / 4);
                q[v_at] = static_cast<uint8_t>((2 * uint32_t{t[v_at]} + 2 * uint32_t{b[v_at]}) / 4);
            }
            std::memset(out + (g.real_width / 2) * 4, 0, out_row - (g.real_width / 2) * 4);
        }
        std::memset(output + g.real_height * out_row, 0, (g.padded_height - g.real_height) * out_row);
        return;
    }
    for (size_t y = 0; y < g.real_height; ++y) {
        uint8_t* out = output + y * out_row;
        for (size_t pair = 0; pair < g.real_width / 2; ++pair) {
            uint64_t luma[2] = {0, 0}, u = 0, v = 0;
            for (size_t side = 0; side < 2; ++side) {
                const size_t first_column = (2 * pair + side) * s;
                for (size_t j = 0; j < s; ++j) {
                    const uint8_t* row = input_row(input, g, y * s + j);
                    for (size_t i = 0; i < s; ++i) {
                        const size_t column = first_column + i;
                        const uint8_t* quad = row + (column / 2) * 4;
                        luma[side] += quad[column % 2 == 0 ? y_at : y_at + 2];
                        if (side == 0) {
                            u += quad[u_at];
                            v += quad[v_at];
                        }
                    }
                }
            }
            uint8_t* quad = out + pair * 4;
            quad[y_at] = static_cast<uint8_t>(luma[0] / area);
            quad[y_at + 2] = static_cast<uint8_t>(luma[1] / area);
            quad[u_at] = static_cast<uint8_t>(u / area);
            quad[v_at] = static_cast<uint8_t>(v / area);
        }
        std::memset(out + (g.real_width / 2) * 4, 0, out_row - (g.real_width / 2) * 4);
    }
    std::memset(output + g.real_height * out_row, 0, (g.padded_height - g.real_height) * out_row);
}

}  // namespace

void decimate_depth(const uint16_t* input, uint16_t* output, const decimation_geometry& g) {
    if (g.scale == 1)
        copy_depth(input, output, g);
    else if (g.scale == 2)
        decimate_depth_median<2>(input, output, g);
    else if (g.scale == 3)
        decimate_depth_median<3>(input, output, g);
    else
        decimate_depth_means(input, output, g);
}

void decimate_depth(const float* input, float* output, const decimation_geometry& g) {
    decimate_depth_samples(input, output, g);
}

bool decimate_others(ox2_format format, const uint8_t* input, uint8_t* output, const decimation_geometry& g) {
    switch (format) {
        case OX2_FORMAT_Y8: decimate_channels(input, output, 1, g); return true;
        case OX2_FORMAT_Y16:
            decimate_channels(reinterpret_cast<const uint16_t*>(input), reinterpret_cast<uint16_t*>(output), 1, g);
            return true;
        case OX2_FORMAT_RGB8:
        case OX2_FORMAT_BGR8: decimate_channels(input, output, 3, g); return true;
        case OX2_FORMAT_RGBA8:
        case OX2_FORMAT_BGRA8: decimate_channels(input, output, 4, g); return true;
        case OX2_FORMAT_YUYV: decimate_422(input, output, 0, 1, 3, g); return true;
        case OX2_FORMAT_UYVY: decimate_422(input, output, 1, 0, 2, g); return true;
        default: return false;
    }
}

}  // namespace liborvix
