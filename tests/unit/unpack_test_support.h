// Shared harness of the unpacker tests: random native frames of awkward sizes, run through an
// unpack routine on every vector path this processor has, compared byte for byte with a plain
// reference written from the layout's formulas.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "simd.h"
#include "unpack.h"

namespace unpack_test {

using bytes = std::vector<uint8_t>;

struct image_size {
    int width;
    int height;
};

// Pixel counts around the 16- and 32-pixel groups, camera sizes, and odd widths.
inline const std::vector<image_size>& awkward_sizes() {
    static const std::vector<image_size> sizes{{1, 1},   {15, 1},  {16, 1},   {17, 1},    {31, 1},   {33, 1},
                                               {2, 1},   {47, 1},  {65, 1},   {640, 480}, {1280, 720}, {33, 7},
                                               {639, 3}, {3, 5},   {424, 240},
                                               // A kernel step's overlapping store reaching the very last byte.
                                               {32, 1},  {56, 1}};
    return sizes;
}

inline bytes random_bytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    bytes data(size);
    for (auto& b : data) b = static_cast<uint8_t>(generator());
    return data;
}

inline const char* path_name(liborvix::simd_path path) {
    switch (path) {
        case liborvix::simd_path::scalar: return "scalar";
        case liborvix::simd_path::sse41: return "sse4.1";
        case liborvix::simd_path::avx2: return "avx2";
    }
    return "?";
}

// Every path this processor can run, narrowest first.
inline std::vector<liborvix::simd_path> available_paths() {
    std::vector<liborvix::simd_path> paths{liborvix::simd_path::scalar};
    if (liborvix::has_sse41()) paths.push_back(liborvix::simd_path::sse41);
    if (liborvix::has_avx()) paths.push_back(liborvix::simd_path::avx2);
    return paths;
}

// Caps the vector path for the lifetime of the object.
class scoped_simd_limit {
public:
    explicit scoped_simd_limit(liborvix::simd_path cap) { liborvix::limit_simd_path(cap); }
    ~scoped_simd_limit() { liborvix::limit_simd_path(liborvix::simd_path::avx2); }
    scoped_simd_limit(const scoped_simd_limit&) = delete;
    scoped_simd_limit& operator=(const scoped_simd_limit&) = delete;
};

constexpr size_t canary_bytes = 64;
constexpr uint8_t canary = 0xA5;

// Runs `unpack` on `source` with the given path and returns the destinations (canaries cut off),
// failing the test if a routine wrote past a destination's end.
inline std::vector<bytes> run_unpack(liborvix::unpack_function unpack, const bytes& source, int width, int height,
                                     const std::vector<size_t>& output_bytes, liborvix::simd_path path) {
    std::vector<bytes> outputs;
    for (size_t size : output_bytes) outputs.emplace_back(size + canary_bytes, canary);
    std::vector<uint8_t*> dest;
    for (auto& out : outputs) dest.push_back(out.data());
    {
        scoped_simd_limit limit(path);
        unpack(dest.data(), source.data(), width, height);
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        const bytes tail(outputs[i].begin() + static_cast<long>(output_bytes[i]), outputs[i].end());
        EXPECT_EQ(tail, bytes(canary_bytes, canary)) << "destination " << i << " written past its end";
        outputs[i].resize(output_bytes[i]);
    }
    return outputs;
}

struct routine_case {
    std::string name;
    liborvix::unpack_function unpack;
    liborvix::source_size_function source_bytes;
    std::function<std::vector<size_t>(int width, int height)> output_bytes;
    std::function<std::vector<bytes>(const bytes& source, int width, int height)> reference;
};

// For every awkward size and every path: the source holds exactly source_bytes(w, h) random
// bytes (so a sanitizer build catches any read beyond them) and every destination equals the
// reference completely (so no byte is left stale).
inline void expect_matches_reference(const routine_case& c) {
    for (const auto& size : awkward_sizes()) {
        const bytes source = random_bytes(c.source_bytes(size.width, size.height),
                                          static_cast<uint32_t>(size.width * 7919 + size.height));
        const auto expected = c.reference(source, size.width, size.height);
        for (auto path : available_paths()) {
            SCOPED_TRACE(c.name + " " + std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
                         path_name(path));
            const auto actual =
                run_unpack(c.unpack, source, size.width, size.height, c.output_bytes(size.width, size.height), path);
            ASSERT_EQ(actual.size(), expected.size());
            for (size_t i = 0; i < actual.size(); ++i) EXPECT_TRUE(actual[i] == expected[i]) << "destination " << i;
        }
    }
}

inline size_t pixels(int width, int height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

inline void put_le16(bytes& out, size_t i, unsigned value) {
    out[2 * i] = static_cast<uint8_t>(value);
    out[2 * i + 1] = static_cast<uint8_t>(value >> 8);
}

inline unsigned get_le16(const bytes& in, size_t i) { return in[2 * i] | (in[2 * i + 1] << 8); }

}  // namespace unpack_test
