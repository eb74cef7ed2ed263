/*
 * Packs pixels into run-length records and unpacks them again. While encoding, a pointer to the
 * first pixel of the open run and a count are all the state needed; decoding first works out the
 * total size, then expands record by record. The two limits matter to encode alone.
 */
#include "mock/compression.h"

#include <cstring>

namespace liborvix {
namespace platform {

int compression_algorithm::dist(uint32_t a, uint32_t b) {
    int sum = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        sum += d * d;
    }
    return sum;
}

// One pass, one distance per pixel, records written straight into a buffer sized for the worst
// case (every pixel a run of its own) and cut to size at the end.
std::vector<uint8_t> compression_algorithm::encode(const uint8_t* data, size_t length) const {
    // With length 10 there are 2 whole pixels, so room for 3 records, 15 bytes: the extra one
    // takes the 2 bytes left over.
    const size_t pixels = length / 4;
    std::vector<uint8_t> out(record_size * (pixels + 1));
    uint8_t* to = out.data();
    const auto write_record = [&to](const uint8_t* pixel, int count) {
        std::memcpy(to, pixel, 4);
        to[4] = static_cast<uint8_t>(count);
        to += record_size;
    };
    if (pixels > 0) {
        const uint8_t* run = data;
        int count = 0;
        for (const uint8_t *p = data, *end = data + 4 * pixels; p != end; p += 4) {
            const int d0 = p[0] - run[0], d1 = p[1] - run[1], d2 = p[2] - run[2], d3 = p[3] - run[3];
            // Compared with the run's first pixel, not the previous one, so drift can't add up:
            // with the default limit, first bytes 100, 106, 112 (the rest equal) give 36, which
            // joins, then 144, which starts a new run at 112.
            if (count < max_run_length_ && d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3 < min_distance_) {
                ++count;
            } else {
                write_record(run, count);
                run = p;
                count = 1;
            }
        }
        // The last run is still open when the loop ends.
        write_record(run, count);
    }
    if (const size_t rest = length % 4) {
        uint8_t padded[4] = {};
        std::memcpy(padded, data + 4 * pixels, rest);
        write_record(padded, 1);
    }
    out.resize(static_cast<size_t>(to - out.data()));
    return out;
}

size_t compression_algorithm::decoded_size(const std::vector<uint8_t>& encoded) {
    size_t size = 0;
    const uint8_t* end = encoded.data() + encoded.size() / record_size * record_size;
    for (const uint8_t* count = encoded.data() + 4; count < end; count += record_size) size += *count;
    return 4 * size;
}

std::vector<uint8_t> compression_algorithm::decode(const std::vector<uint8_t>& encoded) const {
    // Both functions cut the input to whole records alike, so the writes below fill this buffer
    // exactly.
    std::vector<uint8_t> out(decoded_size(encoded));
    uint8_t* to = out.data();
    const uint8_t* end = encoded.data() + encoded.size() / record_size * record_size;
    for (const uint8_t* record = encoded.data(); record != end; record += record_size) {
        uint32_t pixel;
        std::memcpy(&pixel, record, 4);
        for (uint8_t* stop = to + 4 * size_t{record[4]}; to != stop; to += 4) std::memcpy(to, &pixel, 4);
    }
    return out;
}

}  // namespace platform
}  // namespace liborvix
