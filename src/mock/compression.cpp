#include "mock/compression.h"

#include <cstring>

namespace liborvix {
namespace platform {

namespace {

uint32_t load_pixel(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

void append_record(std::vector<uint8_t>& out, uint32_t pixel, int count) {
    uint8_t record[compression_algorithm::record_size];
    std::memcpy(record, &pixel, sizeof pixel);
    record[4] = static_cast<uint8_t>(count);
    out.insert(out.end(), record, record + sizeof record);
}

}  // namespace

int compression_algorithm::dist(uint32_t a, uint32_t b) {
    int sum = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        sum += d * d;
    }
    return sum;
}

std::vector<uint8_t> compression_algorithm::encode(const uint8_t* data, size_t length) const {
    std::vector<uint8_t> out;
    const size_t pixels = length / 4;
    if (pixels > 0) {
        out.reserve(record_size * (pixels / 8 + 1));
        uint32_t run_pixel = load_pixel(data);
        int count = 0;
        for (size_t i = 0; i < pixels; ++i) {
            const uint32_t pixel = load_pixel(data + 4 * i);
            if (count < max_run_length_ && dist(pixel, run_pixel) < min_distance_) {
                ++count;
            } else {
                append_record(out, run_pixel, count);
                run_pixel = pixel;
                count = 1;
            }
        }
        append_record(out, run_pixel, count);
    }
    if (const size_t rest = length % 4) {
        uint8_t padded[4] = {};
        std::memcpy(padded, data + 4 * pixels, rest);
        append_record(out, load_pixel(padded), 1);
    }
    return out;
}

size_t compression_algorithm::decoded_size(const std::vector<uint8_t>& encoded) {
    size_t size = 0;
    for (size_t at = 0; at + record_size <= encoded.size(); at += record_size) size += 4u * encoded[at + 4];
    return size;
}

std::vector<uint8_t> compression_algorithm::decode(const std::vector<uint8_t>& encoded) const {
    std::vector<uint8_t> out(decoded_size(encoded));
    uint8_t* to = out.data();
    for (size_t at = 0; at + record_size <= encoded.size(); at += record_size) {
        const uint8_t* pixel = &encoded[at];
        for (int n = encoded[at + 4]; n > 0; --n, to += 4) std::memcpy(to, pixel, 4);
    }
    return out;
}

}  // namespace platform
}  // namespace liborvix
