// The fuzz input of the payload state machine: a run of records, each one payload. A literal
// record is [0, n, n bytes]; a synthetic record [1, header length, flags, lo, hi, shift] stands for
// a header of that length and flags followed by ((hi << 8 | lo) << (shift % 8)) data bytes, at most
// 1 MiB, so a small input can drive frames of camera sizes while random records stay mostly small.
// What one input describes stops at a few such frames: copying more exercises nothing new and
// would slow every input down (frames past the assembly buffer are the unit tests' job).
// Shared by the fuzz target and the seed generator.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ox2_fuzz {

constexpr uint8_t LITERAL = 0;
constexpr uint8_t SYNTHETIC = 1;
constexpr size_t MAX_SYNTHETIC_DATA = size_t{1} << 20;
constexpr size_t MAX_INPUT_DATA = 3 * MAX_SYNTHETIC_DATA;

inline size_t synthetic_size(uint8_t lo, uint8_t hi, uint8_t shift) {
    return std::min(static_cast<size_t>(lo | hi << 8) << (shift % 8), MAX_SYNTHETIC_DATA);
}

inline void add_literal(std::vector<uint8_t>& out, const uint8_t* payload, size_t size) {
    while (size > 0) {  // longer payloads go in several literal records
        size_t n = size > 255 ? 255 : size;
        out.push_back(LITERAL);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), payload, payload + n);
        payload += n;
        size -= n;
    }
}

// `data_size` is rounded down to what the record can express.
inline void add_synthetic(std::vector<uint8_t>& out, uint8_t header_length, uint8_t flags, size_t data_size) {
    uint8_t shift = 0;
    while ((data_size >> shift) > 0xFFFF && shift < 7) ++shift;
    size_t units = std::min<size_t>(data_size >> shift, 0xFFFF);
    out.insert(out.end(), {SYNTHETIC, header_length, flags, static_cast<uint8_t>(units),
                           static_cast<uint8_t>(units >> 8), shift});
}

}  // namespace ox2_fuzz
