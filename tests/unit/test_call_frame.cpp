// The exported call frame: argument checks, error records, argument text and the API version.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "api.h"

using namespace liborvix;

namespace {

// unique_ptr calls this only for a non-null record, so the record is freed even when a failed
// ASSERT ends the test early.
struct error_deleter {
    void operator()(ox2_error* e) const { ox2_free_error(e); }
};
using error_ptr = std::unique_ptr<ox2_error, error_deleter>;

// An exported-style function that fails in whatever way the test asks.
enum class failure { none, runtime, integer, invalid_value };
struct ox2_fake_handle;
// Success gives 7 and failure 0, so the return value alone tells them apart.
int ox2_probe(ox2_fake_handle* handle, ox2_option option, failure mode, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(handle);
    VALIDATE_ENUM(option);
    switch (mode) {
    case failure::runtime: throw std::runtime_error("plain failure");
    // Not derived from std::exception, so there is no message to take and the record says "unknown
    // error".
    case failure::integer: throw 42;
    case failure::invalid_value: throw invalid_value_exception("bad");
    case failure::none: break;
    }
    return 7;
}
// The leading 0 is what a failed call returns. The names after it make up the record's argument
// text, in this order; error is not listed and so does not show there.
HANDLE_EXCEPTIONS_AND_RETURN(0, handle, option, mode)

ox2_fake_handle* some_handle() { return reinterpret_cast<ox2_fake_handle*>(0x1234); }

}  // namespace

TEST(CallFrame, SuccessNeverWritesTheErrorParameter) {
    ox2_error* error = nullptr;
    EXPECT_EQ(ox2_probe(some_handle(), OX2_OPTION_GAIN, failure::none, &error), 7);
    EXPECT_EQ(error, nullptr);
}

TEST(CallFrame, FailuresBecomeRecordsOfTheRightType) {
    struct row {
        ox2_fake_handle* handle;
        int option;
        failure mode;
        const char* message;
        ox2_exception_type type;
    } rows[] = {
        {nullptr, 42, failure::none, "null pointer passed for argument \"handle\"", OX2_EXCEPTION_TYPE_UNKNOWN},
        {some_handle(), 42, failure::none, "invalid enum value for argument \"option\"",
         OX2_EXCEPTION_TYPE_INVALID_VALUE},
        {some_handle(), -1, failure::none, "invalid enum value for argument \"option\"",
         OX2_EXCEPTION_TYPE_INVALID_VALUE},
        {some_handle(), 3, failure::runtime, "plain failure", OX2_EXCEPTION_TYPE_UNKNOWN},
        {some_handle(), 3, failure::integer, "unknown error", OX2_EXCEPTION_TYPE_UNKNOWN},
        {some_handle(), 3, failure::invalid_value, "bad", OX2_EXCEPTION_TYPE_INVALID_VALUE},
    };
    for (const auto& r : rows) {
        ox2_error* raw = nullptr;
        EXPECT_EQ(ox2_probe(r.handle, static_cast<ox2_option>(r.option), r.mode, &raw), 0);
        error_ptr e(raw);
        ASSERT_NE(e, nullptr) << r.message;
        EXPECT_STREQ(ox2_get_error_message(e.get()), r.message);
        EXPECT_EQ(ox2_get_liborvix_exception_type(e.get()), r.type) << r.message;
        EXPECT_STREQ(ox2_get_failed_function(e.get()), "ox2_probe");
    }
}

TEST(CallFrame, ArgumentTextNamesEveryParameter) {
    ox2_error* raw = nullptr;
    // 42 has no option name, so it appears as the number; mode is 0 because none is the first
    // enumerator of failure.
    ox2_probe(some_handle(), static_cast<ox2_option>(42), failure::none, &raw);
    error_ptr e(raw);
    EXPECT_STREQ(ox2_get_failed_args(e.get()), "handle:0x1234, option:42, mode:0");
    ox2_probe(nullptr, OX2_OPTION_EXPOSURE, failure::none, &raw);
    // e still owns the first record while the second call runs. That call has to overwrite raw,
    // since resetting to the pointer already held would free the record and leave e dangling.
    e.reset(raw);
    EXPECT_STREQ(ox2_get_failed_args(e.get()), "handle:nullptr, option:Exposure, mode:0");
}

TEST(CallFrame, FailedFunctionTextIsStatic) {
    ox2_error *a = nullptr, *b = nullptr;
    ox2_probe(nullptr, OX2_OPTION_GAIN, failure::none, &a);
    ox2_probe(nullptr, OX2_OPTION_GAIN, failure::none, &b);
    // Compares the addresses, not the characters: two separate records have to hand out the same
    // pointer.
    EXPECT_EQ(ox2_get_failed_function(a), ox2_get_failed_function(b));
    ox2_free_error(a);
    ox2_free_error(b);
}

TEST(CallFrame, NullErrorParameterDropsTheFailure) {
    EXPECT_EQ(ox2_probe(nullptr, OX2_OPTION_GAIN, failure::none, nullptr), 0);
}

TEST(CallFrame, NullRecordAccessors) {
    EXPECT_EQ(ox2_get_error_message(nullptr), nullptr);
    EXPECT_EQ(ox2_get_failed_function(nullptr), nullptr);
    EXPECT_EQ(ox2_get_failed_args(nullptr), nullptr);
    // The same value a plain runtime_error gets, so the type by itself does not tell a missing
    // record from an unknown failure.
    EXPECT_EQ(ox2_get_liborvix_exception_type(nullptr), OX2_EXCEPTION_TYPE_UNKNOWN);
    ox2_free_error(nullptr);
}

TEST(ArgumentText, ValueKinds) {
    // The name list is fixed at four, so each call passes four values. Taking them by value turns
    // a string literal into a const char*.
    auto text = [](auto... values) {
        std::ostringstream out;
        stream_args(out, "a, b, c, d", values...);
        return out.str();
    };
    int number = 5;
    float real = 0.5f;
    ox2_format format = OX2_FORMAT_Z16;
    int* null_number = nullptr;
    void (*callback)(int) = [](int) {};
    void* address = reinterpret_cast<void*>(0xabc);
    void** address_holder = &address;
    EXPECT_EQ(text(1, 100.0, 1e-7, -3), "a:1, b:100, c:1e-07, d:-3");
    EXPECT_EQ(text(&number, &real, &format, null_number), "a:5, b:0.5, c:Z16, d:nullptr");
    // A function pointer prints as 1 because the stream has only its conversion to bool. A void*
    // prints its address, and a void** is followed once, to the 0xabc stored in it. Format 77 has
    // no name and stays a number.
    EXPECT_EQ(text(callback, address, address_holder, static_cast<ox2_format>(77)), "a:1, b:0xabc, c:0xabc, d:77");
    EXPECT_EQ(text(OX2_LOG_SEVERITY_INFO, static_cast<const char*>(nullptr), "a.bag", OX2_CAMERA_INFO_NAME),
              "a:Info, b:nullptr, c:a.bag, d:Name");
}

TEST(ArgumentText, LongTextIsCut) {
    const std::string long_text(300, 'x');
    std::ostringstream out;
    stream_args(out, "file", long_text.c_str());
    EXPECT_EQ(out.str(), "file:" + std::string(256, 'x') + "...");
}

TEST(ArgumentText, NamesWithIrregularBlanks) {
    std::ostringstream out;
    stream_args(out, "api_version,   filename,section", 21100, "f", 3);
    EXPECT_EQ(out.str(), "api_version:21100, filename:f, section:3");
}

TEST(ApiVersion, AcceptsOnlyTheSameMajorAndMinor) {
    // The number is major * 10000 + minor * 100 + patch: 21250 is 2.12.50, and the patch does not
    // count.
    for (int accepted : {21200, 21250, 21299}) EXPECT_NO_THROW(verify_version_compatibility(accepted)) << accepted;
    // 21199 (2.11.99) and 21300 (2.13.0) lie just outside the accepted range; 11200 has the right
    // minor under another major.
    for (int refused : {21100, 21300, 11200, 9, 0, -1, 20000, 21199}) {
        EXPECT_THROW(verify_version_compatibility(refused), invalid_value_exception) << refused;
    }
}

TEST(ApiVersion, MismatchMessage) {
    try {
        verify_version_compatibility(21300);
        FAIL();
    } catch (const invalid_value_exception& e) {
        EXPECT_STREQ(e.what(),
                     "API version mismatch: liborvix.so was compiled with API version 2.12.0 but the application "
                     "was compiled with 2.13.0! Make sure correct version of the library is installed (make "
                     "install)");
    }
}

TEST(ApiVersion, ToString) {
    EXPECT_EQ(api_version_to_string(5), "5");
    EXPECT_EQ(api_version_to_string(10203), "1.2.3");
    // Division and remainder round toward zero and keep the sign, so each part comes out negative:
    // -21205 / 10000 is -2, -212 % 100 is -12, -21205 % 100 is -5.
    EXPECT_EQ(api_version_to_string(-21205), "-2.-12.-5");
    EXPECT_EQ(api_version_to_string(21200), "2.12.0");
    EXPECT_EQ(ox2_get_api_version(nullptr), 21200);
}

namespace capability_test {
struct capability {
    virtual ~capability() = default;
};
struct direct : capability {};
// Not a capability itself: the one it holds is reached by asking extend_to, and give turns that
// answer off.
struct handing_out : liborvix::extendable_interface {
    capability held;
    bool give = true;
    // out is written only on success, and as a capability* turned into void*, so the reader has to
    // cast it back to exactly that type. The pointer stays valid only while this object lives.
    bool extend_to(ox2_extension code, void** out) override {
        if (!give || code != OX2_EXTENSION_VIDEO) return false;
        *out = &held;
        return true;
    }
};
struct neither {
    virtual ~neither() = default;
};
}  // namespace capability_test
namespace liborvix {
MAP_EXTENSION(OX2_EXTENSION_VIDEO, capability_test::capability);
}

TEST(Interfaces, LookUpDirectThenThroughExtendTo) {
    using namespace capability_test;
    direct d;
    handing_out h;
    neither n;
    EXPECT_EQ(try_extend<capability>(static_cast<capability*>(&d)), &d);
    EXPECT_EQ(try_extend<capability>(static_cast<extendable_interface*>(&h)), &h.held);
    h.give = false;
    EXPECT_EQ(try_extend<capability>(static_cast<extendable_interface*>(&h)), nullptr);
    EXPECT_EQ(try_extend<capability>(&n), nullptr);
    try {
        VALIDATE_INTERFACE(&n, capability);
        FAIL();
    } catch (const std::runtime_error& e) {
        // The test writes the short name, yet the message carries the name as given to
        // MAP_EXTENSION, with liborvix:: in front.
        EXPECT_STREQ(e.what(), "Object does not support \"liborvix::capability_test::capability\" interface! ");
    }
}
