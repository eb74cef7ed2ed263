// The stereo calibration tables read from the firmware: a 16-byte header guarded by a CRC-32 over
// the rest, and the layouts of the depth, colour and fisheye tables; with the intrinsics and
// extrinsics derived from them. Everything here is a pure function of the caller's bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kt7/kt7-tables.h"
#include "liborvix2/h/ox2_geometry.h"

namespace liborvix {
namespace kt {

enum calibration_table_id : int32_t {
    coefficients_table_id = 25,
    rgb_calibration_id = 32,
    fisheye_calibration_id = 33,
};

#pragma pack(push, 1)

struct table_header {
    uint8_t version_major;
    uint8_t version_minor;
    uint16_t table_type;
    uint32_t table_size;
    uint32_t param;
    uint32_t crc32;
};

struct coefficients_table {
    table_header header;
    uint8_t reserved1[144];
    float baseline;  // millimetres, signed
    uint8_t reserved2[92];
    float rect_params[max_kt7_rect_resolutions][4];  // fx, fy, ppx, ppy per rectified resolution
};

struct rgb_calibration_table {
    table_header header;
    float intrinsic[9];  // normalised for a 16:9 image
    float distortion[5];
    uint8_t reserved1[12];
    float translation_direction;  // its sign turns the translation
    uint8_t reserved2[96];
    float rotation[9];
    float translation[3];  // millimetres
};

struct fisheye_calibration_table {
    table_header header;
    uint8_t reserved[4];
    float intrinsic[9];  // pixels
    float distortion[5];
};

struct fisheye_extrinsics_table {
    table_header header;
    uint8_t reserved[16];
    float rotation[9];
    float translation[3];
};

#pragma pack(pop)

static_assert(sizeof(coefficients_table) == 512, "table layout");
static_assert(sizeof(rgb_calibration_table) == 232, "table layout");
static_assert(sizeof(fisheye_calibration_table) == 76, "table layout");
static_assert(sizeof(fisheye_extrinsics_table) == 80, "table layout");

// Rotation of nine floats, then the translation in metres.
using transform = ox2_extrinsics;

namespace detail {
// The header of `raw` checked for size and CRC; logged at debug level.
void check_header_and_crc(const std::vector<uint8_t>& raw);
// Refuses a table shorter than the layout its derivation reads.
void check_layout_size(const std::vector<uint8_t>& raw, size_t layout_size);
}  // namespace detail

// A typed view into `raw` (valid while `raw` lives unchanged) after the header and CRC checks.
template <class T>
const T* check_calib(const std::vector<uint8_t>& raw) {
    detail::check_header_and_crc(raw);
    return reinterpret_cast<const T*>(raw.data());
}

// check_calib, and the table is long enough for every field of T.
template <class T>
const T* check_calib_layout(const std::vector<uint8_t>& raw) {
    detail::check_header_and_crc(raw);
    detail::check_layout_size(raw, sizeof(T));
    return reinterpret_cast<const T*>(raw.data());
}

ox2_intrinsics get_intrinsic_by_resolution(const std::vector<uint8_t>& raw, calibration_table_id table_id,
                                           uint32_t width, uint32_t height);
ox2_intrinsics get_intrinsic_by_resolution_coefficients_table(const std::vector<uint8_t>& raw, uint32_t width,
                                                              uint32_t height);
ox2_intrinsics get_color_stream_intrinsic(const std::vector<uint8_t>& raw, uint32_t width, uint32_t height);
ox2_intrinsics get_intrinsic_fisheye_table(const std::vector<uint8_t>& raw, uint32_t width, uint32_t height);
transform get_color_stream_extrinsic(const std::vector<uint8_t>& raw);
transform get_fisheye_extrinsics_data(const std::vector<uint8_t>& raw);
// |baseline| of the coefficients table, in millimetres.
float get_stereo_baseline_mm(const std::vector<uint8_t>& raw);
// The signed baseline as the translation of the right infrared stream from the left, in metres.
transform get_left_to_right_extrinsics(const std::vector<uint8_t>& raw);

kt7_rect_resolutions width_height_to_kt7_rect_resolutions(uint32_t width, uint32_t height);

}  // namespace kt

// " [0] = fx\t [1] = fy\t ..." for debug logs.
std::string array2str(const float (&values)[4]);

}  // namespace liborvix
