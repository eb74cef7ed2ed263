// Exported functions of the call frame: error records, version, logging and display names.
#include "api.h"

using namespace liborvix;

// A null error yields null here and in the next two getters, so they can be called without a test.
// The text belongs to the error record and ends with ox2_free_error.
const char* ox2_get_error_message(const ox2_error* error) { return error ? error->message.c_str() : nullptr; }
// The function name is stored as a plain C string and handed out as it is, unlike the message and
// the arguments.
const char* ox2_get_failed_function(const ox2_error* error) { return error ? error->function : nullptr; }
const char* ox2_get_failed_args(const ox2_error* error) { return error ? error->args.c_str() : nullptr; }
ox2_exception_type ox2_get_liborvix_exception_type(const ox2_error* error) {
    return error ? error->exception_type : OX2_EXCEPTION_TYPE_UNKNOWN;
}
// Deleting null does nothing, so callers may free unconditionally. Strings obtained from the
// record must be copied before this.
void ox2_free_error(ox2_error* error) { delete error; }

int ox2_get_api_version(ox2_error** error) BEGIN_API_CALL { return api_version; }
NOARGS_HANDLE_EXCEPTIONS_AND_RETURN(0)

void ox2_log_to_console(ox2_log_severity min_severity, ox2_error** error) BEGIN_API_CALL {
    log_to_console(min_severity);
}
HANDLE_EXCEPTIONS_AND_RETURN(, min_severity)

void ox2_log_to_file(ox2_log_severity min_severity, const char* file_path, ox2_error** error) BEGIN_API_CALL {
    log_to_file(min_severity, file_path);
}
HANDLE_EXCEPTIONS_AND_RETURN(, min_severity, file_path)

void ox2_log(ox2_log_severity severity, const char* message, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_ENUM(severity);
    VALIDATE_NOT_NULL(message);
    // NONE is a valid enum value and passes the check above, so it has to be dropped here. A
    // message that is filtered out is no error: the call returns quietly.
    if (severity == OX2_LOG_SEVERITY_NONE || !is_logged(severity)) return;
    // File, line and function are those of this wrapper, not of the application, so the message
    // itself has to say where it comes from.
    write_log(severity, __FILE__, __LINE__, __PRETTY_FUNCTION__, message);
}
HANDLE_EXCEPTIONS_AND_RETURN(, severity, message)

const char* ox2_exception_type_to_string(ox2_exception_type type) { return get_string(type); }
// These conversions have no error output and no exception frame; the enum type of the argument
// selects the get_string overload.
const char* ox2_stream_to_string(ox2_stream stream) { return get_string(stream); }
const char* ox2_format_to_string(ox2_format format) { return get_string(format); }
const char* ox2_distortion_to_string(ox2_distortion distortion) { return get_string(distortion); }
const char* ox2_option_to_string(ox2_option option) { return get_string(option); }
const char* ox2_camera_info_to_string(ox2_camera_info info) { return get_string(info); }
const char* ox2_frame_metadata_to_string(ox2_frame_metadata_value metadata) { return get_string(metadata); }
// Yields the same text as ox2_frame_metadata_to_string; both names are exported, so a change to
// one belongs in the other.
const char* ox2_frame_metadata_value_to_string(ox2_frame_metadata_value metadata) { return get_string(metadata); }
const char* ox2_timestamp_domain_to_string(ox2_timestamp_domain domain) { return get_string(domain); }
const char* ox2_notification_category_to_string(ox2_notification_category category) {
    return get_string(category);
}
const char* ox2_log_severity_to_string(ox2_log_severity severity) { return get_string(severity); }
const char* ox2_playback_status_to_string(ox2_playback_status status) { return get_string(status); }
const char* ox2_extension_type_to_string(ox2_extension type) { return get_string(type); }
// Second exported name for ox2_extension_type_to_string, with the same result.
const char* ox2_extension_to_string(ox2_extension type) { return get_string(type); }
const char* ox2_mq210_visual_preset_to_string(ox2_mq210_visual_preset preset) { return get_string(preset); }
