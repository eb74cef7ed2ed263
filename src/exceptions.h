// The library's exception family. Building any of them writes its message to the log at once,
// so every failure leaves a line even when it is caught inside the library.
#pragma once
#include <exception>
#include <string>

#include "liborvix2/h/ox2_types.h"

namespace liborvix {

class liborvix_exception : public std::exception {
public:
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& get_message() const noexcept { return message_; }
    ox2_exception_type get_exception_type() const noexcept { return type_; }

protected:
    liborvix_exception(std::string message, ox2_exception_type type) noexcept
        : message_(std::move(message)), type_(type) {}

private:
    std::string message_;
    ox2_exception_type type_;
};

// Failures the caller can mend; logged at warning level.
class recoverable_exception : public liborvix_exception {
public:
    recoverable_exception(const std::string& message, ox2_exception_type type) noexcept;
};

class invalid_value_exception : public recoverable_exception {
public:
    explicit invalid_value_exception(const std::string& message) noexcept
        : recoverable_exception(message, OX2_EXCEPTION_TYPE_INVALID_VALUE) {}
};

class wrong_api_call_sequence_exception : public recoverable_exception {
public:
    explicit wrong_api_call_sequence_exception(const std::string& message) noexcept
        : recoverable_exception(message, OX2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE) {}
};

class not_implemented_exception : public recoverable_exception {
public:
    explicit not_implemented_exception(const std::string& message) noexcept
        : recoverable_exception(message, OX2_EXCEPTION_TYPE_NOT_IMPLEMENTED) {}
};

// Failures a retry cannot mend; logged at error level.
class unrecoverable_exception : public liborvix_exception {
public:
    unrecoverable_exception(const std::string& message, ox2_exception_type type) noexcept;
};

class io_exception : public unrecoverable_exception {
public:
    explicit io_exception(const std::string& message) noexcept
        : unrecoverable_exception(message, OX2_EXCEPTION_TYPE_IO) {}
};

class backend_exception : public unrecoverable_exception {
public:
    backend_exception(const std::string& message, ox2_exception_type type) noexcept
        : unrecoverable_exception(message, type) {}
};

// A USB backend failure; the message carries the system's text for the current errno.
class linux_backend_exception : public backend_exception {
public:
    explicit linux_backend_exception(const std::string& message) noexcept;
};

namespace platform {
// A replayed backend call that does not match its recording.
class playback_backend_exception : public backend_exception {
public:
    playback_backend_exception(const std::string& message, int call_type, int entity_id) noexcept;
};
}  // namespace platform

}  // namespace liborvix
