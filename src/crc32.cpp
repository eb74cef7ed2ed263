/*
 * Computes a CRC-32 one byte at a time, using a 256-entry table built at compile time so that no
 * start-up work is needed.
 */
#include "crc32.h"

#include <array>

namespace liborvix {

namespace {

constexpr uint32_t reflected_polynomial = 0xEDB88320u;

constexpr std::array<uint32_t, 256> make_crc32_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < table.size(); ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1u) ? (value >> 1) ^ reflected_polynomial : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr auto crc32_table = make_crc32_table();

}  // namespace

uint32_t calc_crc32(const uint8_t* data, size_t size) {
    // Starting from all ones makes leading zero bytes affect the result; with no input, the final
    // inversion gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ crc32_table[(crc ^ data[i]) & 0xFFu];
    return ~crc;
}

}  // namespace liborvix
