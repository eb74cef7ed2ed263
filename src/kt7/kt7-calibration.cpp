/*
 * Decodes the raw calibration tables read from the camera into the library's intrinsics and
 * extrinsics. Each getter first has its buffer checked against the layout it expects, then copies
 * the fields out and converts them to pixels, metres or millimetres as its result requires.
 * Nothing is cached or shared: each call parses the buffer it is given, and a buffer or resolution
 * that does not fit ends in invalid_value_exception.
 */
#include "kt7/kt7-calibration.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "crc32.h"
#include "environment.h"
#include "exceptions.h"
#include "log.h"
#include "to-string.h"

namespace liborvix {

std::string array2str(const float (&values)[4]) {
    std::stringstream text;
    for (int i = 0; i < 4; ++i) text << " [" << i << "] = " << values[i] << "\t";
    return text.str();
}

namespace kt {

namespace detail {

void check_layout_size(const std::vector<uint8_t>& raw, size_t layout_size) {
    // Only a lower bound: a longer buffer passes.
    if (raw.size() < layout_size)
        throw invalid_value_exception(to_string() << "Calibration data invald, buffer too small : expected "
                                                  << layout_size << " , actual: " << raw.size());
}

void check_header_and_crc(const std::vector<uint8_t>& raw) {
    // Must come first, as the copy below reads a whole header from the buffer.
    check_layout_size(raw, sizeof(table_header));
    table_header header;
    std::memcpy(&header, raw.data(), sizeof(header));
    // The sum runs over everything after the header to the end of the buffer, not over the size
    // the header states. The caller must therefore pass exactly one table, since surplus bytes at
    // the end would change the result.
    const auto crc = calc_crc32(raw.data() + sizeof(table_header), raw.size() - sizeof(table_header));
    if (header.crc32 != crc) throw invalid_value_exception("Calibration data CRC error, parsing aborted!");
    // The version is packed into one number for the log: major 1 and minor 2 print as 0102.
    LOG_DEBUG("Loaded Valid Table: version [mjr.mnr]: 0x" << std::hex << std::setfill('0') << std::setw(4)
                                                           << (header.version_major << 8 | header.version_minor)
                                                           << std::dec << ", type " << header.table_type << ", size "
                                                           << header.table_size << ", CRC: " << std::hex
                                                           << header.crc32);
}

}  // namespace detail

namespace {

// An unfilled record (all zero, or holding a value that is not a number) stands for no
// calibration at all.
bool is_unfilled(const float (&record)[4]) {
    bool all_zero = true;
    for (float value : record) {
        // One NaN or infinity is enough to reject the record, whatever the other three values are.
        if (!std::isfinite(value)) return true;
        all_zero = all_zero && value == 0.f;
    }
    // A record with even one non-zero finite value counts as filled, provided the rest are finite.
    return all_zero;
}

void log_rect_params(const coefficients_table& table) {
    static const std::pair<kt7_rect_resolutions, const char*> logged[] = {
            {res_1920_1080, "res_1920_1080"}, {res_1280_720, "res_1280_720"}, {res_640_480, "res_640_480"},
            {res_848_480, "res_848_480"},     {res_424_240, "res_424_240"},   {res_640_360, "res_640_360"},
            {res_320_240, "res_320_240"},     {res_480_270, "res_480_270"},   {res_1280_800, "res_1280_800"},
            {res_960_540, "res_960_540"},
    };
    std::stringstream text;
    text << "\nbaseline = " << table.baseline << " mm\nRect params:  \t fX\t\t fY\t\t ppX\t\t ppY \n";
    for (const auto& entry : logged) {
        float record[4];
        // Copied into a local array because array2str takes a float[4] by reference.
        std::memcpy(record, table.rect_params[entry.first], sizeof(record));
        text << entry.second << "\t" << array2str(record) << "\n";
    }
    LOG_DEBUG(text.str());
}

ox2_intrinsics make_intrinsics(uint32_t width, uint32_t height, float fx, float fy, float ppx, float ppy,
                               ox2_distortion model) {
    // Zeroes the whole structure, so the distortion coefficients are 0 unless the caller fills
    // them in afterwards.
    ox2_intrinsics result{};
    result.width = static_cast<int>(width);
    result.height = static_cast<int>(height);
    result.fx = fx;
    result.fy = fy;
    result.ppx = ppx;
    result.ppy = ppy;
    result.model = model;
    return result;
}

}  // namespace

// Needs an exact match of both dimensions: nothing is scaled or rounded to a near mode, and
// 720x1280 does not match 1280x720.
kt7_rect_resolutions width_height_to_kt7_rect_resolutions(uint32_t width, uint32_t height) {
    for (const auto& entry : resolutions_list) {
        if (static_cast<uint32_t>(entry.second.x) == width && static_cast<uint32_t>(entry.second.y) == height)
            return entry.first;
    }
    throw invalid_value_exception("resolution not found.");
}

ox2_intrinsics get_intrinsic_by_resolution_coefficients_table(const std::vector<uint8_t>& raw, uint32_t width,
                                                              uint32_t height) {
    const auto& table = *check_calib_layout<coefficients_table>(raw);
    // Tested first so that the ten rows are not formatted when debug logging is off.
    if (is_logged(OX2_LOG_SEVERITY_DEBUG)) log_rect_params(table);

    const auto resolution = width_height_to_kt7_rect_resolutions(width, height);
    // The key was just found in this list, so at() cannot throw, and the size equals the one asked
    // for.
    const auto size = resolutions_list.at(resolution);
    const auto w = static_cast<uint32_t>(size.x);
    const auto h = static_cast<uint32_t>(size.y);
    float record[4];
    std::memcpy(record, table.rect_params[resolution], sizeof(record));
    // Falls back to a nominal pinhole model instead of failing. Both focal lengths derive from the
    // width, which keeps pixels square: 1280x720 gives fx and fy 1920 with the centre at 640, 360.
    if (is_unfilled(record)) {
        const float fw = static_cast<float>(w);
        const float fh = static_cast<float>(h);
        return make_intrinsics(w, h, 1.5f * fw, 1.5f * fw, 0.5f * fw, 0.5f * fh, OX2_DISTORTION_BROWN_CONRADY);
    }
    // The record holds fx, fy, ppx and ppy in that order, already in pixels for this resolution.
    // The coefficients stay zero.
    return make_intrinsics(w, h, record[0], record[1], record[2], record[3], OX2_DISTORTION_BROWN_CONRADY);
}

// Scales one normalised matrix to any requested size, so unlike the depth lookup it needs no list
// of resolutions. The width must not be zero, because it is a divisor.
ox2_intrinsics get_color_stream_intrinsic(const std::vector<uint8_t>& raw, uint32_t width, uint32_t height) {
    const auto& table = *check_calib_layout<rgb_calibration_table>(raw);
    float m[9];
    std::memcpy(m, table.intrinsic, sizeof(m));
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // The table is normalised for 16:9; other aspect ratios scale the horizontal terms.
    const float s = (h / w) * 1.7777778f;
    // The centre terms are offsets in units of half the image, so m[2] = 0 puts ppx at half the
    // width and m[5] = 0 puts ppy at half the height.
    auto result = make_intrinsics(width, height, w * (m[0] * s) * 0.5f, h * m[4] * 0.5f, w * (m[2] * s + 1.f) * 0.5f,
                                  h * (1.f + m[5]) * 0.5f, OX2_DISTORTION_BROWN_CONRADY);
    std::memcpy(result.coeffs, table.distortion, sizeof(result.coeffs));
    LOG_DEBUG("RGB intrinsics " << width << "x" << height << ": fx " << result.fx << ", fy " << result.fy << ", ppx "
                                << result.ppx << ", ppy " << result.ppy);
    return result;
}

// Takes the matrix as it stands, without scaling. Width and height are only copied into the
// result, so they must be the size the table was made for.
ox2_intrinsics get_intrinsic_fisheye_table(const std::vector<uint8_t>& raw, uint32_t width, uint32_t height) {
    const auto& table = *check_calib_layout<fisheye_calibration_table>(raw);
    float m[9];
    std::memcpy(m, table.intrinsic, sizeof(m));
    auto result = make_intrinsics(width, height, m[0], m[4], m[2], m[5], OX2_DISTORTION_FTHETA);
    std::memcpy(result.coeffs, table.distortion, sizeof(result.coeffs));
    LOG_DEBUG("Fisheye intrinsics " << width << "x" << height << ": fx " << result.fx << ", fy " << result.fy
                                    << ", ppx " << result.ppx << ", ppy " << result.ppy);
    return result;
}

ox2_intrinsics get_intrinsic_by_resolution(const std::vector<uint8_t>& raw, calibration_table_id table_id,
                                           uint32_t width, uint32_t height) {
    // An id without a case leaves the switch and reaches the throw below.
    switch (table_id) {
    case fisheye_calibration_id:
        return get_intrinsic_fisheye_table(raw, width, height);
    case rgb_calibration_id:
        return get_color_stream_intrinsic(raw, width, height);
    case coefficients_table_id:
        return get_intrinsic_by_resolution_coefficients_table(raw, width, height);
    }
    throw invalid_value_exception(to_string() << "Parsing Calibration table type " << static_cast<int>(table_id)
                                              << " is not supported");
}

transform get_color_stream_extrinsic(const std::vector<uint8_t>& raw) {
    const auto& table = *check_calib_layout<rgb_calibration_table>(raw);
    transform result{};
    std::memcpy(result.rotation, table.rotation, sizeof(result.rotation));
    float translation[3];
    std::memcpy(translation, table.translation, sizeof(translation));
    const float direction = table.translation_direction;
    // Converts millimetres to metres and settles the sign: a stored 50 becomes -0.05 when the
    // direction is positive, and 0.05 when it is zero or negative. The rotation is copied
    // unchanged in both cases.
    const float scale = direction > 0.f ? -0.001f : 0.001f;
    for (int i = 0; i < 3; ++i) result.translation[i] = translation[i] * scale;
    return result;
}

transform get_fisheye_extrinsics_data(const std::vector<uint8_t>& raw) {
    const auto& table = *check_calib_layout<fisheye_extrinsics_table>(raw);
    transform result{};
    std::memcpy(result.rotation, table.rotation, sizeof(result.rotation));
    // Copied without the scaling or sign change that the colour translation gets.
    std::memcpy(result.translation, table.translation, sizeof(result.translation));
    return result;
}

float get_stereo_baseline_mm(const std::vector<uint8_t>& raw) {
    // The sign is dropped, as callers here want a distance; the extrinsics below keep it.
    return std::fabs(check_calib_layout<coefficients_table>(raw)->baseline);
}

transform get_left_to_right_extrinsics(const std::vector<uint8_t>& raw) {
    const float baseline = check_calib_layout<coefficients_table>(raw)->baseline;
    // The pair is treated as rectified: no rotation, and an offset along x only. A stored baseline
    // of -50 mm gives a translation of -0.05 m.
    auto result = identity_extrinsics();
    result.translation[0] = baseline * 0.001f;
    result.translation[1] = 0.f;
    result.translation[2] = 0.f;
    return result;
}

}  // namespace kt
}  // namespace liborvix
