// The frame every exported function runs in: argument checks, then the body; anything thrown
// becomes an ox2_error record (or a warning line for functions without an error parameter) and
// the function returns its failure value. Nothing is formatted on the success path.
#pragma once
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core/extension.h"
#include "enum-names.h"
#include "exceptions.h"
#include "liborvix2/h/ox2_types.h"
#include "log.h"

struct ox2_error {
    std::string message;
    const char* function;
    std::string args;
    ox2_exception_type exception_type;
};

namespace liborvix {

// Call only from inside a catch handler: turns the exception in flight into a record.
void translate_exception(const char* name, std::string args, ox2_error** error);

// Logs the failure in flight at warning level (frames of functions without an error parameter).
void log_exception(const char* name, std::string args);

constexpr int api_version = OX2_API_VERSION;
std::string api_version_to_string(int version);
[[noreturn]] void report_version_mismatch(int runtime_version, int api_version);
void verify_version_compatibility(int api_version);

// ---- argument text ---------------------------------------------------------------------------

template <class T> struct has_display_name : std::false_type {};
#define OX2_DISPLAY_NAMED(TYPE) template <> struct has_display_name<TYPE> : std::true_type {};
OX2_DISPLAY_NAMED(ox2_stream)
OX2_DISPLAY_NAMED(ox2_format)
OX2_DISPLAY_NAMED(ox2_option)
OX2_DISPLAY_NAMED(ox2_camera_info)
OX2_DISPLAY_NAMED(ox2_frame_metadata_value)
OX2_DISPLAY_NAMED(ox2_extension)
OX2_DISPLAY_NAMED(ox2_matchers)
OX2_DISPLAY_NAMED(ox2_log_severity)
#undef OX2_DISPLAY_NAMED

constexpr size_t max_text_argument = 256;

template <class T>
void stream_value(std::ostream& out, const T& value) {
    if constexpr (std::is_enum_v<T>) {
        if constexpr (has_display_name<T>::value)
            out << value;
        else
            out << static_cast<long long>(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out << (value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
        out << +value;
    } else {
        out << value;
    }
}

inline void stream_text(std::ostream& out, const char* text) {
    if (!text) {
        out << "nullptr";
        return;
    }
    const size_t length = strnlen(text, max_text_argument + 1);
    if (length > max_text_argument)
        out.write(text, max_text_argument) << "...";
    else
        out.write(text, static_cast<std::streamsize>(length));
}

// One argument of the argument text.
template <class T>
void arg_streamer(std::ostream& out, const T& value) {
    if constexpr (std::is_pointer_v<T>) {
        using pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
        if constexpr (std::is_same_v<pointee, char>) {
            stream_text(out, value);
        } else if (!value) {
            out << "nullptr";
        } else if constexpr (std::is_function_v<pointee>) {
            out << 1;
        } else if constexpr (std::is_arithmetic_v<pointee> || std::is_enum_v<pointee>) {
            stream_value(out, *value);
        } else if constexpr (std::is_pointer_v<pointee>) {
            out << static_cast<const void*>(*value);
        } else {
            out << static_cast<const void*>(value);
        }
    } else if constexpr (std::is_null_pointer_v<T>) {
        out << "nullptr";
    } else {
        stream_value(out, value);
    }
}

// Writes "name:value, name:value" from a names text such as "options, option".
inline void stream_args(std::ostream&, const char*) {}

template <class T, class... Rest>
void stream_args(std::ostream& out, const char* names, const T& first, const Rest&... rest) {
    const char* comma = std::strchr(names, ',');
    if (sizeof...(Rest) == 0 || !comma) {
        out << names << ':';
        arg_streamer(out, first);
        return;
    }
    out.write(names, comma - names) << ':';
    arg_streamer(out, first);
    out << ", ";
    const char* next = comma + 1;
    while (*next && std::isspace(static_cast<unsigned char>(*next))) ++next;
    stream_args(out, next, rest...);
}

// ---- argument checks -------------------------------------------------------------------------

[[noreturn]] inline void throw_null_argument(const char* name) {
    throw std::runtime_error(std::string("null pointer passed for argument \"") + name + "\"");
}
[[noreturn]] inline void throw_invalid_enum(const char* name) {
    throw invalid_value_exception(std::string("invalid enum value for argument \"") + name + "\"");
}
[[noreturn]] inline void throw_out_of_range(const char* name) {
    throw invalid_value_exception(std::string("out of range value for argument \"") + name + "\"");
}
// The same message as a plain error (bounds that are not reported as invalid values).
[[noreturn]] inline void throw_plain_out_of_range(const char* name) {
    throw std::runtime_error(std::string("out of range value for argument \"") + name + "\"");
}
[[noreturn]] inline void throw_missing_interface(const char* qualified_name) {
    throw std::runtime_error(std::string("Object does not support \"") + qualified_name + "\" interface! ");
}

}  // namespace liborvix

#define VALIDATE_NOT_NULL(ARG) \
    if (!(ARG)) ::liborvix::throw_null_argument(#ARG)
#define VALIDATE_ENUM(ARG) \
    if (!::liborvix::is_valid(ARG, decltype(ARG)(ox2_enum_count(ARG)))) ::liborvix::throw_invalid_enum(#ARG)
#define VALIDATE_RANGE(ARG, MIN, MAX) \
    if ((ARG) < (MIN) || (ARG) > (MAX)) ::liborvix::throw_out_of_range(#ARG)
#define VALIDATE_LE(ARG, MAX) \
    if ((ARG) > (MAX)) ::liborvix::throw_out_of_range(#ARG)
// Evaluates to the object seen as T, or throws the missing-capability error.
#define VALIDATE_INTERFACE(OBJECT, T)                                                        \
    ([&]() -> T* {                                                                           \
        auto* ox2_extended_ = ::liborvix::try_extend<T>(OBJECT);                             \
        if (!ox2_extended_) ::liborvix::throw_missing_interface(::liborvix::ExtensionToType<T>::to_string()); \
        return ox2_extended_;                                                                \
    }())

#define BEGIN_API_CALL try
// Closes a call frame with an error parameter named `error`, returning R on failure.
#define HANDLE_EXCEPTIONS_AND_RETURN(R, ...)                                        \
    catch (...) {                                                                   \
        std::ostringstream ox2_args_;                                               \
        ::liborvix::stream_args(ox2_args_, #__VA_ARGS__, __VA_ARGS__);              \
        ::liborvix::translate_exception(__FUNCTION__, ox2_args_.str(), error);      \
        return R;                                                                   \
    }
#define NOARGS_HANDLE_EXCEPTIONS_AND_RETURN(R)                                      \
    catch (...) {                                                                   \
        ::liborvix::translate_exception(__FUNCTION__, std::string(), error);        \
        return R;                                                                   \
    }
// Closes a call frame of a function without an error parameter: the failure becomes a warning.
#define NOEXCEPT_RETURN(R, ...)                                                     \
    catch (...) {                                                                   \
        std::ostringstream ox2_args_;                                               \
        ::liborvix::stream_args(ox2_args_, #__VA_ARGS__, __VA_ARGS__);              \
        ::liborvix::log_exception(__FUNCTION__, ox2_args_.str());                   \
        return R;                                                                   \
    }

// Count of each public enumeration, for VALIDATE_ENUM.
#define OX2_ENUM_COUNT(TYPE, COUNT) \
    constexpr int ox2_enum_count(TYPE) { return COUNT; }
OX2_ENUM_COUNT(ox2_exception_type, OX2_EXCEPTION_TYPE_COUNT)
OX2_ENUM_COUNT(ox2_stream, OX2_STREAM_COUNT)
OX2_ENUM_COUNT(ox2_format, OX2_FORMAT_COUNT)
OX2_ENUM_COUNT(ox2_distortion, OX2_DISTORTION_COUNT)
OX2_ENUM_COUNT(ox2_option, OX2_OPTION_COUNT)
OX2_ENUM_COUNT(ox2_camera_info, OX2_CAMERA_INFO_COUNT)
OX2_ENUM_COUNT(ox2_frame_metadata_value, OX2_FRAME_METADATA_COUNT)
OX2_ENUM_COUNT(ox2_timestamp_domain, OX2_TIMESTAMP_DOMAIN_COUNT)
OX2_ENUM_COUNT(ox2_notification_category, OX2_NOTIFICATION_CATEGORY_COUNT)
OX2_ENUM_COUNT(ox2_log_severity, OX2_LOG_SEVERITY_COUNT)
OX2_ENUM_COUNT(ox2_playback_status, OX2_PLAYBACK_STATUS_COUNT)
OX2_ENUM_COUNT(ox2_extension, OX2_EXTENSION_COUNT)
OX2_ENUM_COUNT(ox2_mq210_visual_preset, OX2_MQ210_VISUAL_PRESET_COUNT)
OX2_ENUM_COUNT(ox2_matchers, OX2_MATCHER_COUNT)
#undef OX2_ENUM_COUNT
