/*
 * Turns a failure caught at the C boundary into a heap-allocated ox2_error or a warning line, and
 * checks a caller's API version against this build's. translate_exception rethrows the exception
 * in flight to sort it by type, and log_exception borrows that record just for its message. A
 * version mismatch is itself thrown as an invalid_value_exception.
 */
#include "api.h"

namespace liborvix {

namespace {
void fill_record(ox2_error** error, const char* name, std::string args, std::string message,
                 ox2_exception_type type) {
    // With a null `error` the failure is dropped. `name` is stored as a pointer, not copied, so it
    // must outlive the record, as __FUNCTION__ does.
    if (!error) return;
    *error = new ox2_error{std::move(message), name, std::move(args), type};
}
}  // namespace

void translate_exception(const char* name, std::string args, ox2_error** error) {
    try {
        throw;
    } catch (const liborvix_exception& e) {
        // Only this branch keeps the exception's own type; a std::runtime_error, such as the one
        // for a null argument, is recorded as UNKNOWN.
        fill_record(error, name, std::move(args), e.what(), e.get_exception_type());
    } catch (const std::exception& e) {
        fill_record(error, name, std::move(args), e.what(), OX2_EXCEPTION_TYPE_UNKNOWN);
    } catch (...) {
        fill_record(error, name, std::move(args), "unknown error", OX2_EXCEPTION_TYPE_UNKNOWN);
    }
}

void log_exception(const char* name, std::string args) {
    ox2_error* record = nullptr;
    translate_exception(name, std::move(args), &record);
    LOG_WARNING(record->message);
    delete record;
}

namespace {
constexpr int major_of(int version) { return version / 10000; }
constexpr int minor_of(int version) { return (version % 10000) / 100; }
constexpr int patch_of(int version) { return version % 100; }
}  // namespace

std::string api_version_to_string(int version) {
    // 20501 gives "2.5.1", while 9 has major 0 and stays "9".
    if (major_of(version) == 0) return std::to_string(version);
    return std::to_string(major_of(version)) + "." + std::to_string(minor_of(version)) + "." +
           std::to_string(patch_of(version));
}

void report_version_mismatch(int runtime_version, int requested_version) {
    throw invalid_value_exception(std::string("API version mismatch: liborvix.so was compiled with API version ") +
                                  api_version_to_string(runtime_version) +
                                  " but the application was compiled with " +
                                  api_version_to_string(requested_version) +
                                  "! Make sure correct version of the library is installed (make install)");
}

void verify_version_compatibility(int requested_version) {
    // Patch takes no part: a 20501 library accepts 20500 but refuses 20600.
    const bool accepted = requested_version > 9 && major_of(requested_version) != 1 &&
                          major_of(requested_version) == major_of(api_version) &&
                          minor_of(requested_version) == minor_of(api_version);
    if (!accepted) report_version_mismatch(api_version, requested_version);
}

}  // namespace liborvix
