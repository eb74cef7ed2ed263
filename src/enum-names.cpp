/*
 * Converts enumeration values to text for display and for output streams. Each type's list of
 * names is turned once into readable words, stored, and then indexed by the value; formats skip
 * the conversion. A name's position is its enumeration value, so a list must follow the
 * enumeration's order and have as many names as its count. The text functions answer "UNKNOWN" for
 * a number outside the list, while the stream operators are written to print the number.
 */
#include "enum-names.h"

#include <array>
#include <cctype>

namespace liborvix {

// Keeps the first character of each word, lowercases the rest and turns underscores into spaces:
// "IR_ONLY" becomes "Ir Only". The name must not be null, since a std::string is built from it.
std::string make_less_screamy(const char* name) {
    std::string result(name);
    bool word_start = true;
    for (auto& c : result) {
        if (c == '_') {
            c = ' ';
            word_start = true;
        } else if (word_start) {
            word_start = false;
        } else {
            // tolower is defined just for EOF and values an unsigned char can hold, so a negative
            // char has to be converted first.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return result;
}

namespace {

// Builds every display text of one enumeration once (thread-safe static initialisation) and
// hands out pointers into that storage afterwards.
template <size_t N>
class name_table {
public:
    explicit name_table(const std::array<const char*, N>& enumerators) {
        // Each slot needs a name: a list shorter than N leaves null pointers at the end of the
        // array, from which no string can be built. A longer list does not compile.
        for (size_t i = 0; i < N; ++i) texts_[i] = make_less_screamy(enumerators[i]);
    }
    const char* operator[](int value) const {
        // The cast turns a negative value into a very large one, so one comparison covers both
        // ends: -1 becomes 4294967295 with a 32-bit unsigned and gives "UNKNOWN". This fallback
        // stays in capitals, whereas a listed "UNKNOWN" displays as "Unknown".
        return static_cast<unsigned>(value) < N ? texts_[static_cast<size_t>(value)].c_str() : "UNKNOWN";
    }

private:
    std::array<std::string, N> texts_;
};

template <size_t N>
const char* verbatim(const std::array<const char*, N>& names, int value) {
    return static_cast<unsigned>(value) < N ? names[static_cast<size_t>(value)] : "UNKNOWN";
}

}  // namespace

// Both statics are local to the generated function, so each type has its own table, built on the
// first call. `enumerators` comes first because the table reads it during construction; afterwards
// the table holds its own strings.
#define OX2_NAMES(TYPE, ...)                                                          \
    const char* get_string(TYPE value) {                                              \
        static const std::array<const char*, TYPE##_count> enumerators{__VA_ARGS__}; \
        static const name_table<TYPE##_count> table(enumerators);                     \
        return table[static_cast<int>(value)];                                        \
    }

// OX2_NAMES forms the array size by pasting _count onto the type name, so each type it handles
// needs a constant of exactly that name. The library's constants do not always follow the type:
// ox2_frame_metadata_value takes its size from OX2_FRAME_METADATA_COUNT.
constexpr size_t ox2_exception_type_count = OX2_EXCEPTION_TYPE_COUNT;
constexpr size_t ox2_stream_count = OX2_STREAM_COUNT;
constexpr size_t ox2_distortion_count = OX2_DISTORTION_COUNT;
constexpr size_t ox2_option_count = OX2_OPTION_COUNT;
constexpr size_t ox2_camera_info_count = OX2_CAMERA_INFO_COUNT;
constexpr size_t ox2_frame_metadata_value_count = OX2_FRAME_METADATA_COUNT;
constexpr size_t ox2_timestamp_domain_count = OX2_TIMESTAMP_DOMAIN_COUNT;
constexpr size_t ox2_notification_category_count = OX2_NOTIFICATION_CATEGORY_COUNT;
constexpr size_t ox2_log_severity_count = OX2_LOG_SEVERITY_COUNT;
constexpr size_t ox2_playback_status_count = OX2_PLAYBACK_STATUS_COUNT;
constexpr size_t ox2_extension_count = OX2_EXTENSION_COUNT;
constexpr size_t ox2_mq210_visual_preset_count = OX2_MQ210_VISUAL_PRESET_COUNT;
constexpr size_t ox2_matchers_count = OX2_MATCHER_COUNT;
constexpr size_t ox2_ox700_visual_preset_count = OX2_OX700_VISUAL_PRESET_COUNT;

// Value 3 selects "INVALID_VALUE" here and displays "Invalid Value". Swapping two names would swap
// their texts without a compile error.
OX2_NAMES(ox2_exception_type, "UNKNOWN", "CAMERA_DISCONNECTED", "BACKEND", "INVALID_VALUE",
          "WRONG_API_CALL_SEQUENCE", "NOT_IMPLEMENTED", "DEVICE_IN_RECOVERY_MODE", "IO")
OX2_NAMES(ox2_stream, "ANY", "DEPTH", "COLOR", "INFRARED", "FISHEYE", "GYRO", "ACCEL", "GPIO", "POSE",
          "CONFIDENCE")
OX2_NAMES(ox2_distortion, "NONE", "MODIFIED_BROWN_CONRADY", "INVERSE_BROWN_CONRADY", "FTHETA", "BROWN_CONRADY")
OX2_NAMES(ox2_option, "BACKLIGHT_COMPENSATION", "BRIGHTNESS", "CONTRAST", "EXPOSURE", "GAIN", "GAMMA", "HUE",
          "SATURATION", "SHARPNESS", "WHITE_BALANCE", "ENABLE_AUTO_EXPOSURE", "ENABLE_AUTO_WHITE_BALANCE",
          "VISUAL_PRESET", "LASER_POWER", "ACCURACY", "MOTION_RANGE", "FILTER_OPTION", "CONFIDENCE_THRESHOLD",
          "EMITTER_ENABLED", "FRAMES_QUEUE_SIZE", "TOTAL_FRAME_DROPS", "AUTO_EXPOSURE_MODE",
          "POWER_LINE_FREQUENCY", "ASIC_TEMPERATURE", "ERROR_POLLING_ENABLED", "PROJECTOR_TEMPERATURE",
          "OUTPUT_TRIGGER_ENABLED", "MOTION_MODULE_TEMPERATURE", "DEPTH_UNITS", "ENABLE_MOTION_CORRECTION",
          "AUTO_EXPOSURE_PRIORITY", "COLOR_SCHEME", "HISTOGRAM_EQUALIZATION_ENABLED", "MIN_DISTANCE",
          "MAX_DISTANCE", "TEXTURE_SOURCE", "FILTER_MAGNITUDE", "FILTER_SMOOTH_ALPHA", "FILTER_SMOOTH_DELTA",
          "HOLES_FILL", "STEREO_BASELINE", "AUTO_EXPOSURE_CONVERGE_STEP")
OX2_NAMES(ox2_camera_info, "NAME", "SERIAL_NUMBER", "FIRMWARE_VERSION", "RECOMMENDED_FIRMWARE_VERSION",
          "PHYSICAL_PORT", "DEBUG_OP_CODE", "ADVANCED_MODE", "PRODUCT_ID", "CAMERA_LOCKED",
          "USB_TYPE_DESCRIPTOR")
OX2_NAMES(ox2_frame_metadata_value, "FRAME_COUNTER", "FRAME_TIMESTAMP", "SENSOR_TIMESTAMP", "ACTUAL_EXPOSURE",
          "GAIN_LEVEL", "AUTO_EXPOSURE", "WHITE_BALANCE", "TIME_OF_ARRIVAL", "TEMPERATURE", "BACKEND_TIMESTAMP",
          "ACTUAL_FPS")
OX2_NAMES(ox2_timestamp_domain, "HARDWARE_CLOCK", "SYSTEM_TIME")
OX2_NAMES(ox2_notification_category, "FRAMES_TIMEOUT", "FRAME_CORRUPTED", "HARDWARE_ERROR", "HARDWARE_EVENT",
          "UNKNOWN_ERROR", "FIRMWARE_UPDATE_RECOMMENDED")
OX2_NAMES(ox2_log_severity, "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "NONE")
OX2_NAMES(ox2_playback_status, "UNKNOWN", "PLAYING", "PAUSED", "STOPPED")
OX2_NAMES(ox2_extension, "UNKNOWN", "DEBUG", "INFO", "MOTION", "OPTIONS", "VIDEO", "ROI", "DEPTH_SENSOR",
          "VIDEO_FRAME", "MOTION_FRAME", "COMPOSITE_FRAME", "POINTS", "DEPTH_FRAME", "ADVANCED_MODE", "RECORD",
          "VIDEO_PROFILE", "PLAYBACK", "DEPTH_STEREO_SENSOR", "DISPARITY_FRAME", "MOTION_PROFILE", "POSE_FRAME",
          "POSE_PROFILE", "TQ9", "SOFTWARE_DEVICE", "SOFTWARE_SENSOR")
OX2_NAMES(ox2_mq210_visual_preset, "SHORT_RANGE", "LONG_RANGE", "BACKGROUND_SEGMENTATION",
          "GESTURE_RECOGNITION", "OBJECT_SCANNING", "FACE_ANALYTICS", "FACE_LOGIN", "GR_CURSOR", "DEFAULT",
          "MID_RANGE", "IR_ONLY")
OX2_NAMES(ox2_matchers, "DI", "DI_C", "DLR_C", "DLR", "DEFAULT")
OX2_NAMES(ox2_ox700_visual_preset, "CUSTOM", "DEFAULT", "HAND", "HIGH_ACCURACY", "HIGH_DENSITY", "MEDIUM_DENSITY",
          "REMOVE_IR_PATTERN")
#undef OX2_NAMES

// Formats keep their enumerator text unchanged.
const char* get_string(ox2_format value) {
    // The word conversion would spoil these names: "YUYV" would become "Yuyv", and "MOTION_RAW"
    // would become "Motion Raw".
    static constexpr std::array<const char*, OX2_FORMAT_COUNT> names{
        "ANY",  "Z16",   "DISPARITY16", "XYZ32F", "YUYV",       "RGB8",          "BGR8",
        "RGBA8", "BGRA8", "Y8",          "Y16",    "RAW10",      "RAW16",         "RAW8",
        "UYVY", "MOTION_RAW", "MOTION_XYZ32F", "GPIO_RAW", "6DOF", "DISPARITY32"};
    return verbatim(names, static_cast<int>(value));
}

}  // namespace liborvix

// The operators sit outside the namespace, beside the global enumeration types, so
// argument-dependent lookup finds them from other namespaces too. A value that is_valid refuses is
// printed as its number, so the output still tells which value it was.
#define OX2_DEFINE_ENUM_STREAM(TYPE, COUNT)                                  \
    std::ostream& operator<<(std::ostream& out, TYPE value) {                \
        if (liborvix::is_valid(value, COUNT)) return out << liborvix::get_string(value); \
        return out << static_cast<int>(value);                               \
    }
OX2_DEFINE_ENUM_STREAM(ox2_stream, OX2_STREAM_COUNT)
OX2_DEFINE_ENUM_STREAM(ox2_format, OX2_FORMAT_COUNT)
OX2_DEFINE_ENUM_STREAM(ox2_option, OX2_OPTION_COUNT)
OX2_DEFINE_ENUM_STREAM(ox2_camera_info, OX2_CAMERA_INFO_COUNT)
OX2_DEFINE_ENUM_STREAM(ox2_frame_metadata_value, OX2_FRAME_METADATA_COUNT)
OX2_DEFINE_ENUM_STREAM(ox2_extension, OX2_EXTENSION_COUNT)
OX2_DEFINE_ENUM_STREAM(ox2_matchers, OX2_MATCHER_COUNT)
OX2_DEFINE_ENUM_STREAM(ox2_log_severity, OX2_LOG_SEVERITY_COUNT)
#undef OX2_DEFINE_ENUM_STREAM
