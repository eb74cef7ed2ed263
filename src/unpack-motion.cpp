// Motion samples from one HID report: three signed 16-bit axes at bytes 0, 4 and 8, and the
// report's timestamp fields further on.
#include "unpack-common.h"
#include "unpack.h"

namespace liborvix {
namespace {

constexpr size_t report_bytes = 24;
constexpr size_t axes_bytes = 3 * sizeof(float);
constexpr size_t raw_data_bytes = 14;
constexpr size_t input_reports_bytes = 9;

// Milli-g to metres per second squared: a single-precision constant near 0.00980665 (exactly
// representable as a float), applied in double.
constexpr double accel_scale = 0.009806650690734386;
// Tenths of a degree per second to radians per second: pi / 1800.
constexpr double gyro_scale = 0.0017453292519943296;

int16_t axis(const uint8_t* report, size_t offset) {
    return static_cast<int16_t>(static_cast<uint16_t>(load_le16(report + offset)));
}

void unpack_axes(uint8_t* dst, const uint8_t* report, double scale) {
    const float xyz[3] = {static_cast<float>(axis(report, 0) * scale),
                          static_cast<float>(axis(report, 4) * scale),
                          static_cast<float>(axis(report, 8) * scale)};
    static_assert(sizeof xyz == axes_bytes);
    copy(dst, xyz, sizeof xyz);
}

}  // namespace

void unpack_accel_axes(uint8_t* const dest[], const uint8_t* source, int, int) {
    unpack_axes(dest[0], source, accel_scale);
}

void unpack_gyro_axes(uint8_t* const dest[], const uint8_t* source, int, int) {
    unpack_axes(dest[0], source, gyro_scale);
}

size_t unpack_motion_axes_source_bytes(int, int) { return 10; }

// Axes (bytes 0-1, 4-5, 8-9) and the 8 timestamp bytes at 16-23: raw_data_bytes.
void unpack_hid_raw_data(uint8_t* const dest[], const uint8_t* source, int, int) {
    uint8_t* out = dest[0];
    copy(out, source, 2);
    copy(out + 2, source + 4, 2);
    copy(out + 4, source + 8, 2);
    copy(out + 6, source + 16, 8);
}

size_t unpack_hid_raw_data_source_bytes(int, int) { return report_bytes; }

// Report bytes 15-23 into the first destination only, however many outputs the format names.
void unpack_input_reports_data(uint8_t* const dest[], const uint8_t* source, int, int) {
    copy(dest[0], source + 15, input_reports_bytes);
}

size_t unpack_input_reports_data_source_bytes(int, int) { return report_bytes; }

size_t motion_sample_bytes(ox2_format format) {
    switch (format) {
    case OX2_FORMAT_MOTION_XYZ32F: return axes_bytes;
    case OX2_FORMAT_MOTION_RAW: return raw_data_bytes;
    case OX2_FORMAT_GPIO_RAW: return input_reports_bytes;
    default: return 0;
    }
}

}  // namespace liborvix
