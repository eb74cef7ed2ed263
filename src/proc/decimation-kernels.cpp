#include "proc/decimation-kernels.h"

#include <cstring>
#include <type_traits>
#include <utility>

namespace liborvix {

namespace {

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

template <size_t S>
void decimate_depth_median(const uint16_t* input, uint16_t* output, const decimation_geometry& g) {
    for (size_t y = 0; y < g.real_height; ++y) {
        uint16_t* out = output + y * g.padded_width;
        const uint16_t* rows[S];
        for (size_t j = 0; j < S; ++j) rows[j] = input + (y * S + j) * g.input_width;
        for (size_t x = 0; x < g.real_width; ++x) {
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
                const T* row = input + (y * s + j) * g.input_width + x * s;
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

// Mean of every channel of `channels` bytes (or 16-bit samples) per pixel.
template <class T>
void decimate_channels(const T* input, T* output, size_t channels, const decimation_geometry& g) {
    const size_t s = g.scale;
    if (s == 2) {
        // Two rows summed sample by sample: contiguous loops the compiler vectorises.
        const size_t row = g.input_width * channels;
        for (size_t y = 0; y < g.real_height; ++y) {
            const T* top = input + 2 * y * row;
            const T* bottom = top + row;
            T* out = output + y * g.padded_width * channels;
            for (size_t x = 0; x < g.real_width; ++x)
                for (size_t c = 0; c < channels; ++c) {
                    const size_t at = 2 * x * channels + c;
                    const uint32_t sum = uint32_t{top[at]} + top[at + channels] + bottom[at] + bottom[at + channels];
                    out[x * channels + c] = static_cast<T>(sum / 4);
                }
            zero_fill(out, g.real_width * channels, g.padded_width * channels);
        }
        std::memset(static_cast<void*>(output + g.real_height * g.padded_width * channels), 0,
                    (g.padded_height - g.real_height) * g.padded_width * channels * sizeof(T));
        return;
    }
    const uint64_t area = s * s;
    for (size_t y = 0; y < g.real_height; ++y) {
        T* out = output + y * g.padded_width * channels;
        for (size_t x = 0; x < g.real_width; ++x) {
            for (size_t c = 0; c < channels; ++c) {
                uint64_t sum = 0;
                for (size_t j = 0; j < s; ++j) {
                    const T* row = input + ((y * s + j) * g.input_width + x * s) * channels + c;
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
    const size_t in_row = g.input_width * 2;
    const size_t out_row = g.padded_width * 2;
    for (size_t y = 0; y < g.real_height; ++y) {
        uint8_t* out = output + y * out_row;
        for (size_t pair = 0; pair < g.real_width / 2; ++pair) {
            uint64_t luma[2] = {0, 0}, u = 0, v = 0;
            for (size_t side = 0; side < 2; ++side) {
                const size_t first_column = (2 * pair + side) * s;
                for (size_t j = 0; j < s; ++j) {
                    const uint8_t* row = input + (y * s + j) * in_row;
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
    if (g.scale == 2)
        decimate_depth_median<2>(input, output, g);
    else if (g.scale == 3)
        decimate_depth_median<3>(input, output, g);
    else
        decimate_depth_samples(input, output, g);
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
