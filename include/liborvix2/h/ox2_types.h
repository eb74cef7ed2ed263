/* Public enumerations, opaque handle types and the error-record, version and logging functions. */
#ifndef LIBORVIX2_OX2_TYPES_H
#define LIBORVIX2_OX2_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Defines the shared vocabulary of the C interface: int-sized enumerations, opaque handles, and
   the error, version, logging and display-name functions. Callers hold handles only as pointers,
   because their structures are declared here but not defined. A failing call hands out an
   ox2_error through its last parameter; the caller reads the message, function, arguments and type
   from it and then gives it back to ox2_free_error. The enumerators number themselves from 0, so
   their order is part of the binary interface. */
#define OX2_API_MAJOR_VERSION 2
#define OX2_API_MINOR_VERSION 12
#define OX2_API_PATCH_VERSION 0
/* Packs the version into one comparable integer: 2.12.0 gives 2 * 10000 + 12 * 100 + 0 = 21200.
   Minor and patch must stay below 100, or they carry into the next field: 2.100.0 would read
   30000, the same as 3.0.0. */
#define OX2_API_VERSION (((OX2_API_MAJOR_VERSION) * 10000) + ((OX2_API_MINOR_VERSION) * 100) + (OX2_API_PATCH_VERSION))

/* Public enumerations are int-sized in both languages. C++ sees them with a fixed underlying type,
 * so a value outside the enumerators (which the API receives and rejects) is still well defined. */
#ifdef __cplusplus
#define OX2_ENUM(NAME) enum NAME : int
#else
/* C before C23 cannot name an underlying type, so the compiler picks it here. These values cross
   the library boundary by value, so a C caller must not be built with an option that shrinks
   enumerations, such as -fshort-enums. */
#define OX2_ENUM(NAME) enum NAME
#endif

#if defined(OX2_BUILDING_LIBRARY)
/* Keeps the symbol exported even when the library is built with hidden visibility as its default.
   Applications need no attribute to link against it, so the macro is empty for them. */
#define OX2_API __attribute__((visibility("default")))
#else
#define OX2_API
#endif

/* COUNT closes the list and equals the number of real values, here 8 (UNKNOWN is 0, IO is 7), so a
   range check is value >= 0 and value < COUNT. The other enumerations follow the same pattern.
   Adding a value before an existing one renumbers those after it and breaks applications that are
   already compiled. */
typedef OX2_ENUM(ox2_exception_type) {
    OX2_EXCEPTION_TYPE_UNKNOWN,
    OX2_EXCEPTION_TYPE_CAMERA_DISCONNECTED,
    OX2_EXCEPTION_TYPE_BACKEND,
    OX2_EXCEPTION_TYPE_INVALID_VALUE,
    OX2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE,
    OX2_EXCEPTION_TYPE_NOT_IMPLEMENTED,
    OX2_EXCEPTION_TYPE_DEVICE_IN_RECOVERY_MODE,
    OX2_EXCEPTION_TYPE_IO,
    OX2_EXCEPTION_TYPE_COUNT
} ox2_exception_type;

/* A zeroed variable reads ANY. Streams of the same kind are told apart by the index that a profile
   carries beside this value, not by a separate enumerator. */
typedef OX2_ENUM(ox2_stream) {
    OX2_STREAM_ANY,
    OX2_STREAM_DEPTH,
    OX2_STREAM_COLOR,
    OX2_STREAM_INFRARED,
    OX2_STREAM_FISHEYE,
    OX2_STREAM_GYRO,
    OX2_STREAM_ACCEL,
    OX2_STREAM_GPIO,
    OX2_STREAM_POSE,
    OX2_STREAM_CONFIDENCE,
    OX2_STREAM_COUNT
} ox2_stream;

/* The format fixes the pixel size that a pushed software frame must state in its bpp field: RGB8
   has three 8-bit channels, so 3 bytes, and RGBA8 needs 4. */
typedef OX2_ENUM(ox2_format) {
    OX2_FORMAT_ANY,
    OX2_FORMAT_Z16,
    OX2_FORMAT_DISPARITY16,
    OX2_FORMAT_XYZ32F,
    OX2_FORMAT_YUYV,
    OX2_FORMAT_RGB8,
    OX2_FORMAT_BGR8,
    OX2_FORMAT_RGBA8,
    OX2_FORMAT_BGRA8,
    OX2_FORMAT_Y8,
    OX2_FORMAT_Y16,
    OX2_FORMAT_RAW10,
    OX2_FORMAT_RAW16,
    OX2_FORMAT_RAW8,
    OX2_FORMAT_UYVY,
    OX2_FORMAT_MOTION_RAW,
    OX2_FORMAT_MOTION_XYZ32F,
    OX2_FORMAT_GPIO_RAW,
    OX2_FORMAT_6DOF,
    OX2_FORMAT_DISPARITY32,
    OX2_FORMAT_COUNT
} ox2_format;

typedef OX2_ENUM(ox2_distortion) {
    OX2_DISTORTION_NONE,
    OX2_DISTORTION_MODIFIED_BROWN_CONRADY,
    OX2_DISTORTION_INVERSE_BROWN_CONRADY,
    OX2_DISTORTION_FTHETA,
    OX2_DISTORTION_BROWN_CONRADY,
    OX2_DISTORTION_COUNT
} ox2_distortion;

/* Option values travel as float, also for switches and choices. 0 is a real option here
   (BACKLIGHT_COMPENSATION), so a zeroed variable does not mean "no option". FRAMES_QUEUE_SIZE
   limits how many frames the application may hold: beyond it a software push drops its frame and
   still succeeds. */
typedef OX2_ENUM(ox2_option) {
    OX2_OPTION_BACKLIGHT_COMPENSATION,
    OX2_OPTION_BRIGHTNESS,
    OX2_OPTION_CONTRAST,
    OX2_OPTION_EXPOSURE,
    OX2_OPTION_GAIN,
    OX2_OPTION_GAMMA,
    OX2_OPTION_HUE,
    OX2_OPTION_SATURATION,
    OX2_OPTION_SHARPNESS,
    OX2_OPTION_WHITE_BALANCE,
    OX2_OPTION_ENABLE_AUTO_EXPOSURE,
    OX2_OPTION_ENABLE_AUTO_WHITE_BALANCE,
    OX2_OPTION_VISUAL_PRESET,
    OX2_OPTION_LASER_POWER,
    OX2_OPTION_ACCURACY,
    OX2_OPTION_MOTION_RANGE,
    OX2_OPTION_FILTER_OPTION,
    OX2_OPTION_CONFIDENCE_THRESHOLD,
    OX2_OPTION_EMITTER_ENABLED,
    OX2_OPTION_FRAMES_QUEUE_SIZE,
    OX2_OPTION_TOTAL_FRAME_DROPS,
    OX2_OPTION_AUTO_EXPOSURE_MODE,
    OX2_OPTION_POWER_LINE_FREQUENCY,
    OX2_OPTION_ASIC_TEMPERATURE,
    OX2_OPTION_ERROR_POLLING_ENABLED,
    OX2_OPTION_PROJECTOR_TEMPERATURE,
    OX2_OPTION_OUTPUT_TRIGGER_ENABLED,
    OX2_OPTION_MOTION_MODULE_TEMPERATURE,
    OX2_OPTION_DEPTH_UNITS,
    OX2_OPTION_ENABLE_MOTION_CORRECTION,
    OX2_OPTION_AUTO_EXPOSURE_PRIORITY,
    OX2_OPTION_COLOR_SCHEME,
    OX2_OPTION_HISTOGRAM_EQUALIZATION_ENABLED,
    OX2_OPTION_MIN_DISTANCE,
    OX2_OPTION_MAX_DISTANCE,
    OX2_OPTION_TEXTURE_SOURCE,
    OX2_OPTION_FILTER_MAGNITUDE,
    OX2_OPTION_FILTER_SMOOTH_ALPHA,
    OX2_OPTION_FILTER_SMOOTH_DELTA,
    OX2_OPTION_HOLES_FILL,
    OX2_OPTION_STEREO_BASELINE,
    OX2_OPTION_AUTO_EXPOSURE_CONVERGE_STEP,
    OX2_OPTION_COUNT
} ox2_option;

/* The information itself is text, read with the get-info calls; whether a given device or sensor
   has an entry is asked separately through the supports calls. */
typedef OX2_ENUM(ox2_camera_info) {
    OX2_CAMERA_INFO_NAME,
    OX2_CAMERA_INFO_SERIAL_NUMBER,
    OX2_CAMERA_INFO_FIRMWARE_VERSION,
    OX2_CAMERA_INFO_RECOMMENDED_FIRMWARE_VERSION,
    OX2_CAMERA_INFO_PHYSICAL_PORT,
    OX2_CAMERA_INFO_DEBUG_OP_CODE,
    OX2_CAMERA_INFO_ADVANCED_MODE,
    OX2_CAMERA_INFO_PRODUCT_ID,
    OX2_CAMERA_INFO_CAMERA_LOCKED,
    OX2_CAMERA_INFO_USB_TYPE_DESCRIPTOR,
    OX2_CAMERA_INFO_COUNT
} ox2_camera_info;

typedef OX2_ENUM(ox2_frame_metadata_value) {
    OX2_FRAME_METADATA_FRAME_COUNTER,
    OX2_FRAME_METADATA_FRAME_TIMESTAMP,
    OX2_FRAME_METADATA_SENSOR_TIMESTAMP,
    OX2_FRAME_METADATA_ACTUAL_EXPOSURE,
    OX2_FRAME_METADATA_GAIN_LEVEL,
    OX2_FRAME_METADATA_AUTO_EXPOSURE,
    OX2_FRAME_METADATA_WHITE_BALANCE,
    OX2_FRAME_METADATA_TIME_OF_ARRIVAL,
    OX2_FRAME_METADATA_TEMPERATURE,
    OX2_FRAME_METADATA_BACKEND_TIMESTAMP,
    OX2_FRAME_METADATA_ACTUAL_FPS,
    OX2_FRAME_METADATA_COUNT
} ox2_frame_metadata_value;

/* Tells which clock a frame's timestamp was taken from. Times of different domains have different
   origins, so compare or subtract them only after checking that the domains match. */
typedef OX2_ENUM(ox2_timestamp_domain) {
    OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK,
    OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME,
    OX2_TIMESTAMP_DOMAIN_COUNT
} ox2_timestamp_domain;

/* UNKNOWN_ERROR is also what ox2_get_notification_category returns when it fails, so only the
   error parameter tells the two cases apart. Its value is 4, not 0. */
typedef OX2_ENUM(ox2_notification_category) {
    OX2_NOTIFICATION_CATEGORY_FRAMES_TIMEOUT,
    OX2_NOTIFICATION_CATEGORY_FRAME_CORRUPTED,
    OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR,
    OX2_NOTIFICATION_CATEGORY_HARDWARE_EVENT,
    OX2_NOTIFICATION_CATEGORY_UNKNOWN_ERROR,
    OX2_NOTIFICATION_CATEGORY_FIRMWARE_UPDATE_RECOMMENDED,
    OX2_NOTIFICATION_CATEGORY_COUNT
} ox2_notification_category;

/* The order carries meaning: severities rise from DEBUG to FATAL, and the logging functions take
   one of them as a minimum. NONE sorts above FATAL and doubles as the failure result of
   ox2_get_notification_severity. */
typedef OX2_ENUM(ox2_log_severity) {
    OX2_LOG_SEVERITY_DEBUG,
    OX2_LOG_SEVERITY_INFO,
    OX2_LOG_SEVERITY_WARN,
    OX2_LOG_SEVERITY_ERROR,
    OX2_LOG_SEVERITY_FATAL,
    OX2_LOG_SEVERITY_NONE,
    OX2_LOG_SEVERITY_COUNT
} ox2_log_severity;

typedef OX2_ENUM(ox2_playback_status) {
    OX2_PLAYBACK_STATUS_UNKNOWN,
    OX2_PLAYBACK_STATUS_PLAYING,
    OX2_PLAYBACK_STATUS_PAUSED,
    OX2_PLAYBACK_STATUS_STOPPED,
    OX2_PLAYBACK_STATUS_COUNT
} ox2_playback_status;

/* One enumeration names capabilities of devices, sensors, frames and profiles alike, so a value
   makes sense only in a query on the matching kind of object. */
typedef OX2_ENUM(ox2_extension) {
    OX2_EXTENSION_UNKNOWN,
    OX2_EXTENSION_DEBUG,
    OX2_EXTENSION_INFO,
    OX2_EXTENSION_MOTION,
    OX2_EXTENSION_OPTIONS,
    OX2_EXTENSION_VIDEO,
    OX2_EXTENSION_ROI,
    OX2_EXTENSION_DEPTH_SENSOR,
    OX2_EXTENSION_VIDEO_FRAME,
    OX2_EXTENSION_MOTION_FRAME,
    OX2_EXTENSION_COMPOSITE_FRAME,
    OX2_EXTENSION_POINTS,
    OX2_EXTENSION_DEPTH_FRAME,
    OX2_EXTENSION_ADVANCED_MODE,
    OX2_EXTENSION_RECORD,
    OX2_EXTENSION_VIDEO_PROFILE,
    OX2_EXTENSION_PLAYBACK,
    OX2_EXTENSION_DEPTH_STEREO_SENSOR,
    OX2_EXTENSION_DISPARITY_FRAME,
    OX2_EXTENSION_MOTION_PROFILE,
    OX2_EXTENSION_POSE_FRAME,
    OX2_EXTENSION_POSE_PROFILE,
    OX2_EXTENSION_TQ9,
    OX2_EXTENSION_SOFTWARE_DEVICE,
    OX2_EXTENSION_SOFTWARE_SENSOR,
    OX2_EXTENSION_COUNT
} ox2_extension;

/* DEFAULT is 8, not 0: a zeroed variable selects SHORT_RANGE. */
typedef OX2_ENUM(ox2_mq210_visual_preset) {
    OX2_MQ210_VISUAL_PRESET_SHORT_RANGE,
    OX2_MQ210_VISUAL_PRESET_LONG_RANGE,
    OX2_MQ210_VISUAL_PRESET_BACKGROUND_SEGMENTATION,
    OX2_MQ210_VISUAL_PRESET_GESTURE_RECOGNITION,
    OX2_MQ210_VISUAL_PRESET_OBJECT_SCANNING,
    OX2_MQ210_VISUAL_PRESET_FACE_ANALYTICS,
    OX2_MQ210_VISUAL_PRESET_FACE_LOGIN,
    OX2_MQ210_VISUAL_PRESET_GR_CURSOR,
    OX2_MQ210_VISUAL_PRESET_DEFAULT,
    OX2_MQ210_VISUAL_PRESET_MID_RANGE,
    OX2_MQ210_VISUAL_PRESET_IR_ONLY,
    OX2_MQ210_VISUAL_PRESET_COUNT
} ox2_mq210_visual_preset;

/* As with the presets, DEFAULT is not the zero value; it is 4, and a zeroed variable means DI. */
typedef OX2_ENUM(ox2_matchers) {
    OX2_MATCHER_DI,
    OX2_MATCHER_DI_C,
    OX2_MATCHER_DLR_C,
    OX2_MATCHER_DLR,
    OX2_MATCHER_DEFAULT,
    OX2_MATCHER_COUNT
} ox2_matchers;

/* How a backend-call recording stores frame pixels. */
typedef OX2_ENUM(ox2_recording_mode) {
    /* Pixel contents are gone from such a recording, so a replay of it cannot give back the
       original images. */
    OX2_RECORDING_MODE_SIZE_ONLY,  /* only the frame size */
    OX2_RECORDING_MODE_COMPRESSED,
    OX2_RECORDING_MODE_RAW,
    OX2_RECORDING_MODE_COUNT
} ox2_recording_mode;

/* Opaque handles. */
typedef struct ox2_error ox2_error;
/* Each handle has its own structure tag, so the compiler rejects passing one kind where another is
   expected unless the caller casts. */
typedef struct ox2_context ox2_context;
typedef struct ox2_device_hub ox2_device_hub;
typedef struct ox2_device_list ox2_device_list;
typedef struct ox2_device ox2_device;
typedef struct ox2_sensor_list ox2_sensor_list;
typedef struct ox2_sensor ox2_sensor;
typedef struct ox2_stream_profile ox2_stream_profile;
typedef struct ox2_stream_profile_list ox2_stream_profile_list;
typedef struct ox2_frame ox2_frame;
typedef struct ox2_frame_queue ox2_frame_queue;
typedef struct ox2_processing_block ox2_processing_block;
typedef struct ox2_source ox2_source;
/* The C++ sensor class casts its sensor handle to this type to reach the option functions, so the
   library has to accept a sensor handle wherever it takes options. */
typedef struct ox2_options ox2_options;
typedef struct ox2_notification ox2_notification;

/* Fractions of a millisecond are kept. Playback positions use another unit, whole nanoseconds: 1.5
   here corresponds to 1500000 there. */
typedef double ox2_time_t; /* milliseconds */

/* Error records: every failing call hands one out through its last parameter. */
OX2_API const char* ox2_get_error_message(const ox2_error* error);
OX2_API const char* ox2_get_failed_function(const ox2_error* error);
OX2_API const char* ox2_get_failed_args(const ox2_error* error);
OX2_API ox2_exception_type ox2_get_liborvix_exception_type(const ox2_error* error);
/* Call this last, after the getters above have been read, and copy any text that must outlive the
   record. */
OX2_API void ox2_free_error(ox2_error* error);

/* The API version the library was built with (major * 10000 + minor * 100 + patch). */
OX2_API int ox2_get_api_version(ox2_error** error);

/* Logging. */
OX2_API void ox2_log_to_console(ox2_log_severity min_severity, ox2_error** error);
OX2_API void ox2_log_to_file(ox2_log_severity min_severity, const char* file_path, ox2_error** error);
OX2_API void ox2_log(ox2_log_severity severity, const char* message, ox2_error** error);

/* Display names; out-of-range values read "UNKNOWN". */
OX2_API const char* ox2_exception_type_to_string(ox2_exception_type type);
OX2_API const char* ox2_stream_to_string(ox2_stream stream);
OX2_API const char* ox2_format_to_string(ox2_format format);
OX2_API const char* ox2_distortion_to_string(ox2_distortion distortion);
OX2_API const char* ox2_option_to_string(ox2_option option);
OX2_API const char* ox2_camera_info_to_string(ox2_camera_info info);
OX2_API const char* ox2_frame_metadata_to_string(ox2_frame_metadata_value metadata);
/* Takes the same enumeration as ox2_frame_metadata_to_string. Both are exported names, so removing
   either one breaks applications that link to it. */
OX2_API const char* ox2_frame_metadata_value_to_string(ox2_frame_metadata_value metadata);
OX2_API const char* ox2_timestamp_domain_to_string(ox2_timestamp_domain domain);
OX2_API const char* ox2_notification_category_to_string(ox2_notification_category category);
OX2_API const char* ox2_log_severity_to_string(ox2_log_severity severity);
OX2_API const char* ox2_playback_status_to_string(ox2_playback_status status);
OX2_API const char* ox2_extension_type_to_string(ox2_extension type);
OX2_API const char* ox2_extension_to_string(ox2_extension type);
OX2_API const char* ox2_mq210_visual_preset_to_string(ox2_mq210_visual_preset preset);

#ifdef __cplusplus
}
#endif
#endif
