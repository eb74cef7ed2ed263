// The fuzz input of the calibration parsers: one byte naming the table (its low bits) and whether
// the target seals the rest with a fresh CRC first (its top bit, so that mutated tables get past
// the CRC check to the derivations), then the firmware's reply, of any length. Shared by the fuzz
// target and its seeds.
#pragma once
#include <cstdint>

namespace ox2_fuzz {

enum class calibration_kind : uint8_t { coefficients, colour, fisheye, fisheye_extrinsics, motion_eeprom, coded_light };
constexpr uint8_t calibration_kinds = 6;
constexpr uint8_t reseal_flag = 0x80;

inline uint8_t calibration_selector(calibration_kind kind, bool reseal) {
    return static_cast<uint8_t>(static_cast<uint8_t>(kind) | (reseal ? reseal_flag : 0));
}

}  // namespace ox2_fuzz
