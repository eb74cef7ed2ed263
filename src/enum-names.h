// Display names of the public enumerations, and stream output that uses them.
#pragma once
#include <ostream>
#include <string>

#include "liborvix2/h/ox2_advanced_mode.h"
#include "liborvix2/h/ox2_types.h"

namespace liborvix {

// The display form of an enumerator name: "FRAMES_QUEUE_SIZE" -> "Frames Queue Size".
std::string make_less_screamy(const char* name);

// Each returns the display text of a value, or "UNKNOWN" outside 0..count-1.
const char* get_string(ox2_exception_type value);
const char* get_string(ox2_stream value);
const char* get_string(ox2_format value);
const char* get_string(ox2_distortion value);
const char* get_string(ox2_option value);
const char* get_string(ox2_camera_info value);
const char* get_string(ox2_frame_metadata_value value);
const char* get_string(ox2_timestamp_domain value);
const char* get_string(ox2_notification_category value);
const char* get_string(ox2_log_severity value);
const char* get_string(ox2_playback_status value);
const char* get_string(ox2_extension value);
const char* get_string(ox2_mq210_visual_preset value);
const char* get_string(ox2_ox700_visual_preset value);
const char* get_string(ox2_matchers value);

// True when 0 <= value < count (one unsigned comparison, so negative values fail).
template <class E>
constexpr bool is_valid(E value, E count) {
    return static_cast<unsigned>(value) < static_cast<unsigned>(count);
}

}  // namespace liborvix

// Enumerations with display names print as their name when valid and as their number otherwise.
#define OX2_DECLARE_ENUM_STREAM(TYPE) std::ostream& operator<<(std::ostream& out, TYPE value);
OX2_DECLARE_ENUM_STREAM(ox2_stream)
OX2_DECLARE_ENUM_STREAM(ox2_format)
OX2_DECLARE_ENUM_STREAM(ox2_option)
OX2_DECLARE_ENUM_STREAM(ox2_camera_info)
OX2_DECLARE_ENUM_STREAM(ox2_frame_metadata_value)
OX2_DECLARE_ENUM_STREAM(ox2_extension)
OX2_DECLARE_ENUM_STREAM(ox2_matchers)
OX2_DECLARE_ENUM_STREAM(ox2_log_severity)
#undef OX2_DECLARE_ENUM_STREAM
