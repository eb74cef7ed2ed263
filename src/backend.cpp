/*
 * Puts stream profiles and FourCC codes into readable text and turns integer control ranges into
 * raw bytes.
 */
#include "backend.h"

namespace liborvix {
namespace platform {

std::string fourcc_to_text(uint32_t fourcc) {
    std::string text(4, ' ');
    // With i = 0 the shift is 24, so 0x59555956 gives "YUYV".
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((fourcc >> (24 - 8 * i)) & 0xFF);
    return text;
}

std::string to_text(const stream_profile& profile) {
    return std::to_string(profile.width) + "x" + std::to_string(profile.height) + "@" + std::to_string(profile.fps) +
           " " + fourcc_to_text(profile.format);
}

control_range::control_range(int32_t in_min, int32_t in_max, int32_t in_step, int32_t in_def) {
    populate_raw_data(min, in_min);
    populate_raw_data(max, in_max);
    populate_raw_data(step, in_step);
    populate_raw_data(def, in_def);
}

void control_range::populate_raw_data(std::vector<uint8_t>& bytes, int32_t value) {
    bytes.resize(4);
    // Shifting an unsigned copy keeps the result independent of how negative values are shifted;
    // -2 is stored as FE FF FF FF.
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
}

}  // namespace platform
}  // namespace liborvix
