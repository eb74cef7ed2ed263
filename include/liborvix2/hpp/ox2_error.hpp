// Error records as exceptions, and the one way the wrapper calls the C API.
#ifndef LIBORVIX2_HPP_OX2_ERROR_HPP
#define LIBORVIX2_HPP_OX2_ERROR_HPP

#include <stdexcept>
#include <string>
#include <type_traits>

#include "../ox2.h"

namespace ox2 {

class error : public std::runtime_error {
public:
    // Takes over the record and frees it.
    explicit error(ox2_error* e)
        : std::runtime_error(ox2_get_error_message(e)),
          function_(text_or_empty(ox2_get_failed_function(e))),
          args_(text_or_empty(ox2_get_failed_args(e))),
          type_(ox2_get_liborvix_exception_type(e)) {
        ox2_free_error(e);
    }
    explicit error(const std::string& message, ox2_exception_type type = OX2_EXCEPTION_TYPE_UNKNOWN)
        : std::runtime_error(message), type_(type) {}

    const std::string& get_failed_function() const { return function_; }
    const std::string& get_failed_args() const { return args_; }
    ox2_exception_type get_type() const { return type_; }

    // Throws the exception class matching the record's type; nothing for a null record.
    static void handle(ox2_error* e);

private:
    static std::string text_or_empty(const char* text) { return text ? text : ""; }

    std::string function_;
    std::string args_;
    ox2_exception_type type_ = OX2_EXCEPTION_TYPE_UNKNOWN;
};

// Each class is made from an error record, or by the wrapper itself from a message and a type.
#define OX2_ERROR_CLASS(NAME, BASE)                                                         \
    class NAME : public BASE {                                                              \
    public:                                                                                 \
        explicit NAME(ox2_error* e) noexcept : BASE(e) {}                                   \
        NAME(const std::string& message, ox2_exception_type type) : BASE(message, type) {} \
    };

OX2_ERROR_CLASS(recoverable_error, error)
OX2_ERROR_CLASS(unrecoverable_error, error)
OX2_ERROR_CLASS(camera_disconnected_error, unrecoverable_error)
OX2_ERROR_CLASS(backend_error, unrecoverable_error)
OX2_ERROR_CLASS(device_in_recovery_mode_error, unrecoverable_error)
OX2_ERROR_CLASS(invalid_value_error, recoverable_error)
OX2_ERROR_CLASS(wrong_api_call_sequence_error, recoverable_error)
OX2_ERROR_CLASS(not_implemented_error, recoverable_error)
#undef OX2_ERROR_CLASS

inline void error::handle(ox2_error* e) {
    if (!e) return;
    switch (ox2_get_liborvix_exception_type(e)) {
    case OX2_EXCEPTION_TYPE_CAMERA_DISCONNECTED: throw camera_disconnected_error(e);
    case OX2_EXCEPTION_TYPE_BACKEND: throw backend_error(e);
    case OX2_EXCEPTION_TYPE_INVALID_VALUE: throw invalid_value_error(e);
    case OX2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE: throw wrong_api_call_sequence_error(e);
    case OX2_EXCEPTION_TYPE_NOT_IMPLEMENTED: throw not_implemented_error(e);
    case OX2_EXCEPTION_TYPE_DEVICE_IN_RECOVERY_MODE: throw device_in_recovery_mode_error(e);
    default: throw error(e);
    }
}

namespace detail {
// Calls `f` with an error out-parameter and turns a failure into an exception.
template <class F>
auto call(F&& f) {
    ox2_error* e = nullptr;
    if constexpr (std::is_void_v<decltype(f(&e))>) {
        f(&e);
        error::handle(e);
    } else {
        auto result = f(&e);
        error::handle(e);
        return result;
    }
}
}  // namespace detail

// Logging, with failures as exceptions.
inline void log_to_console(ox2_log_severity min_severity) {
    detail::call([&](ox2_error** e) { ox2_log_to_console(min_severity, e); });
}

inline void log_to_file(ox2_log_severity min_severity, const char* file_path = nullptr) {
    detail::call([&](ox2_error** e) { ox2_log_to_file(min_severity, file_path, e); });
}

inline void log(ox2_log_severity severity, const char* message) {
    detail::call([&](ox2_error** e) { ox2_log(severity, message, e); });
}

}  // namespace ox2

#endif
