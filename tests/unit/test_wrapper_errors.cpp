// The C++ wrapper turns error records into its exception classes and frees each record once.
#include <gtest/gtest.h>

#include "api.h"
#include "liborvix2/ox2.hpp"

namespace {

// A record as a failed call leaves it (the library's own way of building one).
ox2_error* record_of(ox2_exception_type type, const char* function = "ox2_probe") {
    // translate_exception gets no exception argument, so it must be called inside a handler, where
    // it can pick up the runtime_error being handled. That supplies the message "failure" that the
    // tests look for.
    ox2_error* e = nullptr;
    try {
        throw std::runtime_error("failure");
    } catch (...) {
        liborvix::translate_exception(function, "a:1", &e);
    }
    // The type is overwritten after translation, so one thrown class serves for records of any
    // type while message, function and arguments stay as translated.
    e->exception_type = type;
    return e;
}

// Catching by const reference also accepts classes derived from Expected, so a base class can be
// checked with the same helper. An unrelated exception leaves the function and fails the test.
template <class Expected>
void expect_thrown_as(ox2_exception_type type) {
    try {
        ox2::error::handle(record_of(type));
        FAIL() << "nothing thrown for type " << type;
    } catch (const Expected& e) {
        EXPECT_STREQ(e.what(), "failure");
        EXPECT_EQ(e.get_failed_function(), "ox2_probe");
        EXPECT_EQ(e.get_failed_args(), "a:1");
        EXPECT_EQ(e.get_type(), type);
    }
}

}  // namespace

TEST(WrapperErrors, HandleThrowsTheMatchingClass) {
    // A null record stands for a call that succeeded, so handle must return normally.
    EXPECT_NO_THROW(ox2::error::handle(nullptr));
    expect_thrown_as<ox2::camera_disconnected_error>(OX2_EXCEPTION_TYPE_CAMERA_DISCONNECTED);
    expect_thrown_as<ox2::backend_error>(OX2_EXCEPTION_TYPE_BACKEND);
    expect_thrown_as<ox2::invalid_value_error>(OX2_EXCEPTION_TYPE_INVALID_VALUE);
    // INVALID_VALUE is checked a second time through its base class, as BACKEND is at the end.
    expect_thrown_as<ox2::recoverable_error>(OX2_EXCEPTION_TYPE_INVALID_VALUE);
    expect_thrown_as<ox2::wrong_api_call_sequence_error>(OX2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE);
    expect_thrown_as<ox2::not_implemented_error>(OX2_EXCEPTION_TYPE_NOT_IMPLEMENTED);
    expect_thrown_as<ox2::device_in_recovery_mode_error>(OX2_EXCEPTION_TYPE_DEVICE_IN_RECOVERY_MODE);
    expect_thrown_as<ox2::unrecoverable_error>(OX2_EXCEPTION_TYPE_BACKEND);
}

TEST(WrapperErrors, OtherTypesArePlainErrors) {
    for (auto type : {OX2_EXCEPTION_TYPE_UNKNOWN, OX2_EXCEPTION_TYPE_IO}) {
        try {
            ox2::error::handle(record_of(type));
        } catch (const ox2::recoverable_error&) {
            FAIL();
        } catch (const ox2::unrecoverable_error&) {
            FAIL();
        } catch (const ox2::error& e) {
            EXPECT_EQ(e.get_type(), type);
        }
    }
}

TEST(WrapperErrors, LoggingCallsThrow) {
    EXPECT_THROW(ox2::log(static_cast<ox2_log_severity>(6), "m"), ox2::invalid_value_error);
    EXPECT_THROW(ox2::log(OX2_LOG_SEVERITY_INFO, nullptr), ox2::error);
    EXPECT_NO_THROW(ox2::log(OX2_LOG_SEVERITY_NONE, "m"));
}
