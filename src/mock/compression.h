// The lossy run-length codec of recorded frame pixels. A frame is read as 4-byte "pixels"; each
// run of pixels that stay close to the run's first pixel becomes one 5-byte record: the first
// pixel's four bytes and the run length (1 to max_run_length). Decoded bytes differ from the
// encoded ones by at most 10 each, and a pixel's squared differences sum to less than 110.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace liborvix {
namespace platform {

class compression_algorithm {
public:
    static constexpr size_t record_size = 5;

    compression_algorithm(int min_distance = 110, int max_run_length = 32)
        : min_distance_(min_distance), max_run_length_(max_run_length) {}

    // Sum of the squared differences of the four bytes.
    static int dist(uint32_t a, uint32_t b);
    // A length that is not a multiple of 4 ends in one more record: the last 1 to 3 bytes padded
    // with zeros, count 1.
    std::vector<uint8_t> encode(const uint8_t* data, size_t length) const;
    // Whole records only; trailing bytes of a partial record are ignored.
    std::vector<uint8_t> decode(const std::vector<uint8_t>& encoded) const;
    // The size decode would produce, without producing it.
    static size_t decoded_size(const std::vector<uint8_t>& encoded);

private:
    int min_distance_;
    int max_run_length_;
};

}  // namespace platform
}  // namespace liborvix
