/*
 * Composes device byte images by writing little-endian values at fixed offsets into zeroed
 * buffers. The calibration builders fill in their payload first and seal last, because the
 * checksum covers what was written. The metadata writers lay a UVC header and vendor blocks end to
 * end, and write_metadata picks the writer for a kind. patch_metadata then refreshes a buffer
 * already filled that way, so its offsets must stay in step with those of the writers.
 */
#include "byte-builders.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace ox2_cameras {

uint32_t crc32_of(const uint8_t* data, size_t size) {
    // The inner call with Z_NULL yields zlib's starting value. The size is narrowed to uInt, which
    // is ample for these tables.
    return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

// Stores byte by byte, so the order is little-endian on any host and the address needs no
// alignment: 0x1234 becomes 34 12.
void put_u16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_u64(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_f32(uint8_t* at, float value) {
    uint32_t bits = 0;
    // Copies the bit pattern; reading the float through an integer pointer would break the
    // aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    put_u32(at, bits);
}

uint32_t get_u32(const uint8_t* at) {
    // Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 as a
    // signed int would reach the sign bit.
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

float get_f32(const uint8_t* at) {
    const uint32_t bits = get_u32(at);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// --- calibration -------------------------------------------------------------------------------

namespace {

// Writes consecutive floats without a bounds check, so the buffer must already reach offset + 4 *
// count. Nine values from 16, for example, fill bytes 16 to 51.
void put_floats(bytes& to, size_t offset, std::initializer_list<float> values) {
    for (float v : values) {
        put_f32(&to[offset], v);
        offset += 4;
    }
}

// The image size of each rectified resolution (0 0 for the reserved 10 and 11).
std::pair<float, float> rect_size(int resolution) {
    static const std::pair<float, float> sizes[16] = {
        {1920, 1080}, {1280, 720}, {640, 480}, {848, 480}, {640, 360}, {424, 240}, {320, 240}, {480, 270},
        {1280, 800},  {960, 540},  {0, 0},     {0, 0},     {640, 400}, {576, 576}, {720, 720}, {1152, 1152}};
    // The index is not checked: callers must pass 0 to 15.
    return sizes[resolution];
}

}  // namespace

// Call this after the last change to the payload. The checksum starts behind the 16-byte header,
// so the header fields are not covered by it, and bytes 8 to 11 keep whatever they held.
void seal_table(bytes& table, uint16_t type) {
    // Grows a table that is too short for a header, so the writes below and the size subtraction
    // stay in bounds.
    table.resize(std::max(table.size(), calibration_header_size));
    table[0] = 2;
    table[1] = 16;
    put_u16(&table[2], type);
    put_u32(&table[4], static_cast<uint32_t>(table.size()));
    put_u32(&table[12], crc32_of(table.data() + calibration_header_size, table.size() - calibration_header_size));
}

bool crc_holds(const bytes& table) {
    // The size test has to come first: it guards both the read at byte 12 and the subtraction,
    // which would wrap around for a shorter table.
    return table.size() >= calibration_header_size &&
           get_u32(&table[12]) ==
               crc32_of(table.data() + calibration_header_size, table.size() - calibration_header_size);
}

rect_record rect_record_of(int resolution) {
    const auto size = rect_size(resolution);
    // A reserved resolution gives an all-zero record, not one with focal lengths made from its
    // index.
    if (size.first == 0) return {0, 0, 0, 0};
    // Adding the index shifts the focal lengths between resolutions, so mixed-up records show.
    // Resolution 1, 1280 x 720, gives fx 897, fy 898.5, ppx 640.25 and ppy 359.25.
    return {size.first * 0.7f + resolution, size.first * 0.7f + resolution + 1.5f, size.first / 2 + 0.25f,
            size.second / 2 - 0.75f};
}

bytes coefficients_table() {
    bytes table(coefficients_table_size);
    put_f32(&table[160], -50.0f);
    for (int i = 0; i < 16; ++i) {
        const auto r = rect_record_of(i);
        // Records are 16 bytes each: record 1 starts at 272 and record 15 ends at 511, the last
        // byte of the table.
        put_floats(table, 256 + 16 * i, {r.fx, r.fy, r.ppx, r.ppy});
    }
    seal_table(table, coefficients_table_id);
    return table;
}

bytes colour_table() {
    bytes table(colour_table_size);
    put_floats(table, 16, {0.72f, 0, 0.012f, 0, 1.28f, -0.018f, 0, 0, 1});
    put_floats(table, 52, {0.11f, -0.22f, 0.0013f, -0.0007f, 0.05f});
    put_f32(&table[84], 1.0f);
    put_floats(table, 184, {0.99999f, 0.0012f, -0.0031f, -0.0012f, 0.99999f, 0.0004f, 0.0031f, -0.0004f, 0.99999f});
    put_floats(table, 220, {15.0f, 0.25f, -0.5f});
    seal_table(table, colour_table_id);
    return table;
}

bytes fisheye_table() {
    bytes table(fisheye_table_size);
    put_floats(table, 20, {285.5f, 0, 320.25f, 0, 286.0f, 240.75f, 0, 0, 1});
    put_floats(table, 56, {-0.0042f, 0.039f, -0.036f, 0.0058f, 0});
    // Fisheye-to-IMU extrinsics (EEPROM bytes 208..255): identity rotation, a few millimetres away.
    put_floats(table, 76, {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.0107f, 0.0052f, 0.0021f});
    seal_table(table, fisheye_table_id);
    return table;
}

// The inner table goes first because its checksum, at 132 + 12 = 144, lies inside the range the
// outer checksum covers. In the other order the outer one would be stale at once.
void seal_eeprom(bytes& eeprom) {
    bytes inner(eeprom.begin() + eeprom_fisheye_offset, eeprom.begin() + eeprom_fisheye_offset + fisheye_table_size);
    seal_table(inner, fisheye_table_id);
    std::copy(inner.begin(), inner.end(), eeprom.begin() + eeprom_fisheye_offset);
    seal_table(eeprom, 0x0A);
}

bytes motion_eeprom() {
    bytes eeprom(eeprom_size);
    const bytes fisheye = fisheye_table();
    std::copy(fisheye.begin(), fisheye.end(), eeprom.begin() + eeprom_fisheye_offset);
    // Six floats fill bytes 376 to 399, so the second group at 400 follows without a gap. Both
    // must be in place before the sealing below.
    put_floats(eeprom, 376, {0.02f, -0.03f, 0.01f, 1.001f, 0.998f, 1.002f});
    put_floats(eeprom, 400, {-0.001f, 0.002f, 0.0005f, 0.999f, 1.003f, 1.0f});
    seal_eeprom(eeprom);
    return eeprom;
}

// This record gets no header and no checksum, so a test may change its bytes without resealing.
bytes coded_light_record() {
    bytes record(coded_light_record_size);
    put_f32(&record[0], 65535.0f);
    put_floats(record, 4, {1.41f, 0, 0.012f, 0, 1.88f, -0.021f});
    put_floats(record, 60, {0.15f, -0.35f, 0.0011f, 0.0009f, 0.17f});
    put_floats(record, 300, {1.22f, 0, 0.007f, 0, 2.17f, 0.016f});
    put_floats(record, 336, {0.9999f, 0.011f, -0.003f, -0.011f, 0.9999f, 0.002f, 0.003f, -0.002f, 0.9999f});
    put_floats(record, 372, {20.5f, -0.4f, 0.3f});
    return record;
}

bytes coded_light_calibration_reply(const bytes& record) {
    bytes reply(coded_light_calibration_reply_size);
    // Copies at most one record's length: a longer input is cut, and a shorter one leaves zeros
    // behind it.
    std::copy_n(record.begin(), std::min(record.size(), coded_light_record_size),
                reply.begin() + coded_light_record_offset);
    return reply;
}

bytes short_table() { return bytes(calibration_header_size - 1, 0x5A); }

bytes flipped(bytes table, size_t offset) {
    // Inverts all eight bits, so the byte changes whatever it held. at() throws for an offset
    // outside the table, and the caller's table is untouched because this is a copy.
    table.at(offset) ^= 0xFF;
    return table;
}

bytes sealed_but_short(uint16_t type, size_t size) {
    // A size under 16 comes back as 16, since sealing extends the table to a full header.
    bytes table(size);
    seal_table(table, type);
    return table;
}

// --- frame metadata ----------------------------------------------------------------------------

namespace {

constexpr uint32_t capture_timing_id = 0x80000001;
constexpr uint32_t capture_stats_id = 3;
constexpr uint32_t depth_control_id = 0x80000000;
constexpr uint32_t configuration_id = 0x80000002;
constexpr uint32_t fisheye_control_id = 0x80000004;
constexpr uint32_t rgb_control_id = 0x80000005;

void write_uvc_header(uint8_t* out, size_t size, const frame_facts& facts) {
    // The length has to fit in one byte; the largest metadata written here is 232 bytes.
    out[0] = static_cast<uint8_t>(size);
    out[1] = 0x8C;  // end of header, source clock and presentation time present
    put_u32(out + 2, facts.pts);
    put_u32(out + 6, facts.pts);
    // The header has room for only the low 16 bits: counter 65537 is stored as 1. The full counter
    // is written elsewhere in the metadata.
    put_u16(out + 10, static_cast<uint16_t>(facts.counter));
}

void write_block_head(uint8_t* block, uint32_t id, uint32_t size) {
    put_u32(block, id);
    put_u32(block + 4, size);
}

// UVC header, capture timing and capture statistics: what every stereo interface sends first.
void write_stereo_common(uint8_t* out, size_t size, const frame_facts& facts) {
    // Clears the whole range first, so that a reused buffer leaves no old values in fields not
    // written below.
    std::fill(out, out + size, 0);
    write_uvc_header(out, size, facts);
    uint8_t* timing = out + capture_timing_at;
    // The blocks join up: timing covers 12 to 51, statistics 52 to 131, and the control block
    // starts at 132. Changing one size means moving every block behind it.
    write_block_head(timing, capture_timing_id, 40);
    put_u32(timing + 12, 0x3);
    put_u32(timing + 16, facts.counter);
    put_u32(timing + 20, facts.sensor_time);
    uint8_t* stats = out + capture_stats_at;
    write_block_head(stats, capture_stats_id, 80);
    put_u32(stats + 8, 0x20);
    put_u32(stats + 48, 4600);
}

void write_configuration(uint8_t* block, uint16_t width, uint16_t height, uint16_t fps) {
    write_block_head(block, configuration_id, 40);
    put_u32(block + 12, 0x3F);
    block[16] = 1;
    block[17] = 2;
    put_u16(block + 22, width);
    put_u16(block + 24, height);
    put_u16(block + 26, fps);
}

}  // namespace

size_t write_stereo_depth_metadata(uint8_t* out, const frame_facts& facts) {
    write_stereo_common(out, stereo_depth_metadata_size, facts);
    uint8_t* control = out + control_block_at;
    write_block_head(control, depth_control_id, 60);
    // Bit n of this word goes with the value at 16 + 4 * n: bits 0, 1 and 3 match the writes at
    // 16, 20 and 28. A new field needs its bit set here as well.
    put_u32(control + 12, 0x1 | 0x2 | 0x8);
    put_u32(control + 16, facts.gain);
    put_u32(control + 20, facts.exposure);
    put_u32(control + 28, facts.auto_exposure);
    // The control block ends at 132 + 60 = 192, where this one starts, and 40 more bytes give the
    // total of 232. The image size is fixed; only the frame rate comes from the facts.
    write_configuration(out + depth_configuration_at, 1280, 720, facts.fps);
    return stereo_depth_metadata_size;
}

size_t write_stereo_colour_metadata(uint8_t* out, const frame_facts& facts) {
    write_stereo_common(out, stereo_colour_metadata_size, facts);
    uint8_t* control = out + control_block_at;
    write_block_head(control, rgb_control_id, 72);
    // Bits 4, 6 and 10 match the values at 32, 40 and 56, by the same rule as in the depth control
    // block.
    put_u32(control + 12, 0x10 | 0x40 | 0x400);
    put_u32(control + 32, facts.auto_exposure);
    put_u32(control + 40, facts.gain);
    put_u32(control + 56, facts.exposure);
    return stereo_colour_metadata_size;
}

size_t write_fisheye_metadata(uint8_t* out, const frame_facts& facts) {
    write_stereo_common(out, fisheye_metadata_size, facts);
    uint8_t* control = out + control_block_at;
    write_block_head(control, fisheye_control_id, 24);
    put_u32(control + 12, 0x1 | 0x2);
    put_u32(control + 16, facts.gain);
    put_u32(control + 20, facts.exposure);
    // Starts at 132 + 24 = 156, earlier than in depth metadata because the fisheye control block
    // is shorter, and ends at 196.
    write_configuration(out + fisheye_configuration_at, 640, 480, facts.fps);
    return fisheye_metadata_size;
}

size_t write_coded_light_metadata(uint8_t* out, const frame_facts& facts, bool depth) {
    std::fill(out, out + coded_light_metadata_size, 0);
    write_uvc_header(out, coded_light_metadata_size, facts);
    put_u32(out + 18, facts.counter);
    if (depth) {
        put_u16(out + 48, static_cast<uint16_t>(facts.exposure));
        // The offset is odd, which is fine because put_u16 stores single bytes. The colour layout
        // keeps its frame rate one byte further on.
        put_u16(out + 55, facts.fps);
    } else {
        out[36] = static_cast<uint8_t>(facts.auto_exposure);
        // One byte only: a gain above 255 loses its high bits.
        out[38] = static_cast<uint8_t>(facts.gain);
        put_u16(out + 56, facts.fps);
        put_u16(out + 60, static_cast<uint16_t>(facts.exposure));
        put_u16(out + 62, 4600);
        put_u16(out + 64, static_cast<uint16_t>(facts.sensor_time));
    }
    return coded_light_metadata_size;
}

size_t write_metadata(metadata_kind kind, uint8_t* out, const frame_facts& facts) {
    switch (kind) {
    case metadata_kind::stereo_depth: return write_stereo_depth_metadata(out, facts);
    case metadata_kind::stereo_colour: return write_stereo_colour_metadata(out, facts);
    case metadata_kind::fisheye: return write_fisheye_metadata(out, facts);
    case metadata_kind::coded_light_depth: return write_coded_light_metadata(out, facts, true);
    // Leaves the switch for the return below, which gives the function a result on every path.
    case metadata_kind::coded_light_colour: break;
    }
    return write_coded_light_metadata(out, facts, false);
}

bool patch_metadata(metadata_kind kind, uint8_t* out, const frame_facts& facts) {
    const bool coded_light = kind == metadata_kind::coded_light_depth || kind == metadata_kind::coded_light_colour;
    const size_t size = coded_light ? coded_light_metadata_size
                        : kind == metadata_kind::stereo_depth ? stereo_depth_metadata_size
                        : kind == metadata_kind::stereo_colour ? stereo_colour_metadata_size
                                                                : fisheye_metadata_size;
    const uint32_t control_id = kind == metadata_kind::stereo_depth ? depth_control_id
                                : kind == metadata_kind::stereo_colour ? rgb_control_id
                                                                        : fisheye_control_id;
    // The length byte is compared first, so a buffer of another length is refused before the
    // control block is read. Coded-light metadata has no such block, so there the length decides
    // alone.
    if (out[0] != size || (!coded_light && get_u32(out + control_block_at) != control_id)) return false;
    // Only per-frame values are stored from here on. Block ids, flags and the frame rate stay as
    // first written, so a new frame rate needs write_metadata.
    put_u32(out + 2, facts.pts);
    put_u32(out + 6, facts.pts);
    put_u16(out + 10, static_cast<uint16_t>(facts.counter));
    if (coded_light) {
        put_u32(out + 18, facts.counter);
        if (kind == metadata_kind::coded_light_depth) {
            put_u16(out + 48, static_cast<uint16_t>(facts.exposure));
            return true;
        }
        out[36] = static_cast<uint8_t>(facts.auto_exposure);
        out[38] = static_cast<uint8_t>(facts.gain);
        put_u16(out + 60, static_cast<uint16_t>(facts.exposure));
        put_u16(out + 64, static_cast<uint16_t>(facts.sensor_time));
        return true;
    }
    put_u32(out + capture_timing_at + 16, facts.counter);
    put_u32(out + capture_timing_at + 20, facts.sensor_time);
    uint8_t* control = out + control_block_at;
    if (kind == metadata_kind::stereo_colour) {
        put_u32(control + 32, facts.auto_exposure);
        put_u32(control + 40, facts.gain);
        put_u32(control + 56, facts.exposure);
        return true;
    }
    put_u32(control + 16, facts.gain);
    put_u32(control + 20, facts.exposure);
    // Fisheye metadata must be left out: its control block has only 24 bytes, and 132 + 28 = 160
    // would overwrite the size field of the configuration block at 156.
    if (kind == metadata_kind::stereo_depth) put_u32(control + 28, facts.auto_exposure);
    return true;
}

// --- HID ---------------------------------------------------------------------------------------

bytes motion_report(int16_t x, int16_t y, int16_t z, uint64_t timestamp_us) {
    bytes report(motion_report_size);
    // The cast keeps the two's complement bits, so -2 is stored as FE FF. The two bytes after each
    // axis stay zero.
    put_u16(&report[0], static_cast<uint16_t>(x));
    put_u16(&report[4], static_cast<uint16_t>(y));
    put_u16(&report[8], static_cast<uint16_t>(z));
    put_u64(&report[16], timestamp_us);
    return report;
}

bytes custom_report(uint8_t gpio, uint64_t timestamp_us) {
    bytes report(custom_report_size);
    report[16] = gpio;
    // Follows the GPIO byte directly, at an unaligned offset, and fills bytes 17 to 24, the end of
    // the 25-byte report.
    put_u64(&report[17], timestamp_us);
    return report;
}

bytes hid_metadata(uint64_t timestamp_us) {
    bytes metadata(hid_metadata_size);
    put_u64(metadata.data(), timestamp_us);
    return metadata;
}

}  // namespace ox2_cameras
