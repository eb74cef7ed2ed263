// Layouts of the vendor metadata blocks that cameras append behind the UVC payload header, and
// the display names of their type ids. Every block starts with its type id and its size; one bit
// of its flags word per field says whether that field holds a valid value. All little-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace liborvix {

// The fixed 32-bit base holds ids with the top bit set and lets an id read from a camera be cast
// to md_type even when no enumerator has its value. An id here does not make its block readable: a
// parser also needs an md_block_traits entry.
enum md_type : uint32_t {
    md_type_depth_control = 0x80000000,
    md_type_capture_timing = 0x80000001,
    md_type_configuration = 0x80000002,
    md_type_statistics = 0x80000003,
    md_type_fisheye_control = 0x80000004,
    md_type_rgb_control = 0x80000005,
    md_type_fisheye_fov_model = 0x80000006,
    md_type_capture_stats = 3,
    md_type_camera_extrinsic = 4,
    md_type_camera_intrinsic = 5,
    md_type_camera_debug = 0x800000FF,
};

// Display text of each known block type; complete at load, then only read.
extern const std::map<md_type, std::string> md_type_desc;

// The text a diagnostic shows for a type id: its display text, else "0x" and the id in hexadecimal.
std::string md_type_text(uint32_t id);

#pragma pack(push, 1)

// Decides whether a block is read at all: a parser wants md_type_id equal to the id in
// md_block_traits and md_size equal to the size of the struct, so a block that grew or shrank is
// rejected whole, not read at shifted offsets.
struct md_header {
    uint32_t md_type_id;
    uint32_t md_size;  // bytes, header included
};

// Bit n covers the field at byte 16 + 4n of md_capture_timing: readout_time_attribute is bit 2,
// its field is at byte 24. These enums are unscoped, so mixing them up compiles;
// exposure_time_attribute, bit 0 of the capture stats, would test the frame counter's bit here.
enum md_capture_timing_attributes : uint32_t {
    frame_counter_attribute = 1u << 0,
    sensor_timestamp_attribute = 1u << 1,
    readout_time_attribute = 1u << 2,
    exposure_attribute = 1u << 3,
    frame_interval_attribute = 1u << 4,
    pipe_latency_attribute = 1u << 5,
};

struct md_capture_timing {
    md_header header;
    uint32_t version;
    uint32_t flags;
    uint32_t frame_counter;
    uint32_t sensor_timestamp;
    uint32_t readout_time;
    uint32_t exposure_time;
    uint32_t frame_interval;
    uint32_t pipe_latency;
};

// white_balance_mode is the one value of the block without a bit named after it.
enum md_capture_stat_attributes : uint32_t {
    exposure_time_attribute = 1u << 0,
    exposure_compensation_attribute = 1u << 1,
    iso_select_attribute = 1u << 2,
    gain_select_attribute = 1u << 3,
    white_balance_select_attribute = 1u << 4,
    white_balance_attribute = 1u << 5,
};

// The one block whose flags word is at byte 8 instead of 12.
struct md_capture_stats {
    md_header header;
    uint32_t flags;
    // Fills the front part to 16 bytes, which puts the 64-bit exposure_time at byte 16.
    uint32_t reserved;
    uint64_t exposure_time;
    uint64_t exposure_compensation;
    uint32_t iso_select;
    uint32_t gain_select;
    uint32_t white_balance_select;
    uint32_t white_balance_mode;
    uint32_t white_balance;
    uint32_t reserved_tail[7];
};

// Bits and places part ways after bit 5: the four exposure_roi fields have the single
// roi_attribute, so preset is bit 6 but sits at byte 52, not 40.
enum md_depth_control_attributes : uint32_t {
    gain_attribute = 1u << 0,
    exposure_time_control_attribute = 1u << 1,
    laser_power_attribute = 1u << 2,
    auto_exposure_mode_attribute = 1u << 3,
    exposure_priority_attribute = 1u << 4,
    roi_attribute = 1u << 5,
    preset_attribute = 1u << 6,
};

struct md_depth_control {
    md_header header;
    uint32_t version;
    uint32_t flags;
    uint32_t manual_gain;
    uint32_t manual_exposure;
    uint32_t laser_power;
    uint32_t auto_exposure_mode;
    uint32_t exposure_priority;
    uint32_t exposure_roi_left;
    uint32_t exposure_roi_right;
    uint32_t exposure_roi_top;
    uint32_t exposure_roi_bottom;
    uint32_t preset;
    uint32_t reserved;
};

// Bit n again covers the field at byte 16 + 4n: low_light_compensation is bit 13, at byte 68.
enum md_rgb_control_attributes : uint32_t {
    rgb_brightness_attribute = 1u << 0,
    rgb_contrast_attribute = 1u << 1,
    rgb_saturation_attribute = 1u << 2,
    rgb_sharpness_attribute = 1u << 3,
    rgb_auto_exposure_mode_attribute = 1u << 4,
    rgb_white_balance_temperature_attribute = 1u << 5,
    rgb_gain_attribute = 1u << 6,
    rgb_backlight_compensation_attribute = 1u << 7,
    rgb_gamma_attribute = 1u << 8,
    rgb_hue_attribute = 1u << 9,
    rgb_manual_exposure_attribute = 1u << 10,
    rgb_manual_white_balance_attribute = 1u << 11,
    rgb_power_line_frequency_attribute = 1u << 12,
    rgb_low_light_compensation_attribute = 1u << 13,
};

struct md_rgb_control {
    md_header header;
    uint32_t version;
    uint32_t flags;
    uint32_t brightness;
    uint32_t contrast;
    uint32_t saturation;
    uint32_t sharpness;
    uint32_t auto_exposure_mode;
    uint32_t white_balance_temperature;
    uint32_t gain;
    uint32_t backlight_compensation;
    uint32_t gamma;
    uint32_t hue;
    uint32_t manual_exposure;
    uint32_t manual_white_balance;
    uint32_t power_line_frequency;
    uint32_t low_light_compensation;
};

// Shares the flag bits of md_depth_control.
struct md_fisheye_control {
    md_header header;
    uint32_t version;
    uint32_t flags;
    uint32_t manual_gain;
    uint32_t manual_exposure;
};

enum md_configuration_attributes : uint32_t {
    hw_type_attribute = 1u << 0,
    sku_id_attribute = 1u << 1,
    cookie_attribute = 1u << 2,
    format_attribute = 1u << 3,
    width_attribute = 1u << 4,
    height_attribute = 1u << 5,
    fps_attribute = 1u << 6,
    trigger_attribute = 1u << 7,
    calibration_count_attribute = 1u << 8,
};

struct md_configuration {
    md_header header;
    uint32_t version;
    uint32_t flags;
    uint8_t hw_type;
    uint8_t sku_id;
    // Starts at byte 18, off any 4-byte boundary, which is why parsers copy fields out bytewise.
    uint32_t cookie;
    uint16_t format;
    uint16_t width;
    uint16_t height;
    uint16_t fps;
    uint16_t trigger;
    uint16_t calibration_count;
    // Fills the block from byte 34 up to 40; dropping it would change the size that md_size is
    // compared with.
    uint8_t reserved[6];
};

#pragma pack(pop)

// The type id and size each block must carry to be read.
template <class S>
struct md_block_traits;
// The primary template stays undefined, so a parser for a struct without an entry here does not
// compile.
#define OX2_MD_BLOCK(STRUCT, TYPE)            \
    template <>                               \
    struct md_block_traits<STRUCT> {          \
        static constexpr md_type type = TYPE; \
    }
OX2_MD_BLOCK(md_capture_timing, md_type_capture_timing);
OX2_MD_BLOCK(md_capture_stats, md_type_capture_stats);
OX2_MD_BLOCK(md_depth_control, md_type_depth_control);
OX2_MD_BLOCK(md_rgb_control, md_type_rgb_control);
OX2_MD_BLOCK(md_fisheye_control, md_type_fisheye_control);
OX2_MD_BLOCK(md_configuration, md_type_configuration);
#undef OX2_MD_BLOCK

// Parsers copy received bytes straight over these structs, so a changed size or offset would
// misread or reject blocks; the build stops instead. Timing and configuration blocks are both 40
// bytes, so only the type id tells them apart.
static_assert(sizeof(md_capture_timing) == 40, "block layout");
static_assert(sizeof(md_capture_stats) == 80, "block layout");
static_assert(offsetof(md_capture_stats, white_balance) == 48, "block layout");
static_assert(sizeof(md_depth_control) == 60, "block layout");
static_assert(offsetof(md_depth_control, auto_exposure_mode) == 28, "block layout");
static_assert(sizeof(md_rgb_control) == 72, "block layout");
static_assert(offsetof(md_rgb_control, manual_exposure) == 56, "block layout");
static_assert(sizeof(md_fisheye_control) == 24, "block layout");
static_assert(sizeof(md_configuration) == 40, "block layout");
static_assert(offsetof(md_configuration, format) == 22, "block layout");

}  // namespace liborvix
