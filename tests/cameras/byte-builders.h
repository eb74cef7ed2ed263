// Byte images of what the maker's cameras store and send: calibration tables sealed with their
// CRC-32 (zlib's, so that a fault in the library's own CRC cannot hide), the motion-module EEPROM,
// the coded-light calibration record, vendor frame metadata and HID reports. Every builder
// gives the fixed default content listed in README.md; tests change bytes and reseal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ox2_cameras {

using bytes = std::vector<uint8_t>;

uint32_t crc32_of(const uint8_t* data, size_t size);
void put_u16(uint8_t* at, uint16_t value);
void put_u32(uint8_t* at, uint32_t value);
void put_u64(uint8_t* at, uint64_t value);
void put_f32(uint8_t* at, float value);
uint32_t get_u32(const uint8_t* at);
float get_f32(const uint8_t* at);

// --- calibration -------------------------------------------------------------------------------
constexpr uint16_t coefficients_table_id = 25;
constexpr uint16_t colour_table_id = 32;
constexpr uint16_t fisheye_table_id = 33;
constexpr size_t calibration_header_size = 16;
constexpr size_t coefficients_table_size = 512;
constexpr size_t colour_table_size = 232;
constexpr size_t fisheye_table_size = 152;
constexpr size_t eeprom_size = 520;
constexpr size_t eeprom_fisheye_offset = 132;
constexpr size_t coded_light_record_size = 448;
constexpr size_t coded_light_calibration_reply_size = 788;
constexpr size_t coded_light_record_offset = 16;

// Writes the header (version 2.16, `type`, the table's size) and the CRC-32 of bytes 16..end.
void seal_table(bytes& table, uint16_t type);
bool crc_holds(const bytes& table);

// Table 25: baseline -50.0 mm at 160; rectification record i at 256 + 16 i, none with equal focal
// lengths and a principal point on the diagonal, records 10 and 11 zero.
bytes coefficients_table();
struct rect_record {
    float fx, fy, ppx, ppy;
};
rect_record rect_record_of(int resolution);  // what coefficients_table() holds for resolution i
// Table 32: matrix at 16, distortion at 52, translation sign at 84, rotation at 184, translation
// (millimetres) at 220.
bytes colour_table();
bytes fisheye_table();  // table 33, as it lies inside the EEPROM
// The 520-byte motion-module EEPROM: table 33 at 132..283 sealed first, then the outer CRC over
// 16..519. Extrinsics at 208, accelerometer intrinsics at 376, gyroscope intrinsics at 400.
bytes motion_eeprom();
// Reseals the table inside `eeprom`, then the EEPROM.
void seal_eeprom(bytes& eeprom);
// Coded-light calibration record (448 bytes): c(0) depth range 65535, so the depth unit is 0.001.
bytes coded_light_record();
// The reply payload of the coded-light calibration read: 788 bytes with the record at 16..463.
bytes coded_light_calibration_reply(const bytes& record);

// Bad fixtures: too short for the header; a table with one byte after the header flipped (CRC
// broken); a table that passes its check but is shorter than its layout.
bytes short_table();
bytes flipped(bytes table, size_t offset);
bytes sealed_but_short(uint16_t type, size_t size);

// --- frame metadata ----------------------------------------------------------------------------
// What a frame's metadata reports; the model fills it per frame.
struct frame_facts {
    uint32_t counter = 0;
    uint32_t pts = 0;            // the UVC header's presentation time
    uint32_t sensor_time = 0;    // the capture-timing block's sensor timestamp
    uint32_t exposure = 0;
    uint32_t gain = 0;
    uint32_t auto_exposure = 0;  // AE mode as last written
    uint16_t fps = 0;
};

constexpr size_t stereo_depth_metadata_size = 232;
constexpr size_t stereo_colour_metadata_size = 204;
constexpr size_t fisheye_metadata_size = 196;
constexpr size_t coded_light_metadata_size = 144;
constexpr size_t max_metadata_size = 255;

// Offsets of the stereo vendor blocks in a frame's metadata.
constexpr size_t capture_timing_at = 12;
constexpr size_t capture_stats_at = 52;
constexpr size_t control_block_at = 132;  // depth, rgb or fisheye control
constexpr size_t depth_configuration_at = 192;
constexpr size_t fisheye_configuration_at = 156;

// Each writes the whole metadata (UVC header first, byte 0 its length) into `out`, which holds
// at least the size it returns.
size_t write_stereo_depth_metadata(uint8_t* out, const frame_facts& facts);
size_t write_stereo_colour_metadata(uint8_t* out, const frame_facts& facts);
size_t write_fisheye_metadata(uint8_t* out, const frame_facts& facts);
size_t write_coded_light_metadata(uint8_t* out, const frame_facts& facts, bool depth);

// The metadata of one kind, whole; or, when `out` already holds that kind's metadata (a
// recycled buffer), only the fields that change from frame to frame: what keeps a delivery
// thread's per-frame cost to a few stores. Patching answers false when `out` holds no such
// metadata.
enum class metadata_kind { stereo_depth, stereo_colour, fisheye, coded_light_depth, coded_light_colour };
size_t write_metadata(metadata_kind kind, uint8_t* out, const frame_facts& facts);
bool patch_metadata(metadata_kind kind, uint8_t* out, const frame_facts& facts);

// --- HID ---------------------------------------------------------------------------------------
constexpr size_t motion_report_size = 24;
constexpr size_t custom_report_size = 25;
constexpr size_t hid_metadata_size = 8;
// Accelerometer or gyroscope report: i16 axes at 0, 4, 8; the µs timestamp at 16..23.
bytes motion_report(int16_t x, int16_t y, int16_t z, uint64_t timestamp_us);
// Custom (GPIO) report: the GPIO number 0..3 at 16, the µs timestamp at 17..24.
bytes custom_report(uint8_t gpio, uint64_t timestamp_us);
bytes hid_metadata(uint64_t timestamp_us);  // u64 µs

}  // namespace ox2_cameras
