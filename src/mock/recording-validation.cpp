// Loading checks every call a replay will read: a damaged or hostile file is refused with the call
// that is wrong, instead of indexing past a list or building an unbounded frame later.
#include <algorithm>
#include <stdexcept>

#include "mock/compression.h"
#include "mock/recording.h"
#include "to-string.h"

namespace liborvix {
namespace platform {

namespace {

// Inclusive: a metadata blob of 255 bytes passes and one of 256 is refused.
constexpr size_t max_metadata_bytes = 255;

// Lets the checks name a parameter by number. `n` is not checked here, so callers keep it within 1
// to 12; n = 7 reads values[6], which is param7.
int32_t param(const call& c, int n) {
    const int32_t values[] = {c.param1, c.param2, c.param3, c.param4,  c.param5,  c.param6,
                              c.param7, c.param8, c.param9, c.param10, c.param11, c.param12};
    return values[n - 1];
}

// Bound to one call by reference. A failed check throws only the detail; validate() catches it and
// adds which call was wrong.
class call_checker {
public:
    call_checker(const call& c, size_t blobs) : call_(c), blobs_(blobs) {}

    // `n` is the parameter's number, not the blob index. With 3 blobs, indexes 0 to 2 pass; 3
    // fails, and so does the -1 that save_blob() returns once the recording is closed.
    void blob(int n) const {
        const int32_t index = param(call_, n);
        if (index < 0 || static_cast<size_t>(index) >= blobs_)
            fail(to_string() << "param" << n << " names blob " << index << " of " << blobs_);
    }
    // Checks a half-open range held in two neighbouring parameters. The end may equal the list
    // size: for a list of 4, 4..4 is a valid empty range and 2..5 fails. A first above its end
    // passes too, since load_list() then copies nothing.
    void range(int first_param, size_t list_size) const {
        const int32_t first = param(call_, first_param), end = param(call_, first_param + 1);
        if (first < 0 || end < 0 || static_cast<size_t>(first) > list_size || static_cast<size_t>(end) > list_size)
            fail(to_string() << "range " << first << ".." << end << " past its list of " << list_size);
    }
    // The size comes in signed so that a negative value is caught before the cast to unsigned
    // would make it huge.
    void size_at_most(const char* what, long long size, size_t limit) const {
        if (size < 0) fail(to_string() << "negative " << what << " " << size);
        if (static_cast<unsigned long long>(size) > limit)
            fail(to_string() << what << " " << size << " above " << limit);
    }
    [[noreturn]] void fail(const std::string& what) const { throw std::runtime_error(what); }

private:
    const call& call_;
    size_t blobs_;
};

}  // namespace

void recording::validate() const {
    for (size_t i = 1; i < calls_.size(); ++i) {
        const call& c = calls_[i];
        // Such a call is replayed as its recorded error, so its parameters are not held to these
        // rules.
        if (c.had_errors) continue;
        const call_checker check(c, blobs_.size());
        try {
            switch (c.type) {
            case call_type::query_uvc_devices:
                check.range(1, uvc_devices_.size());
                break;
            case call_type::query_usb_devices:
                check.range(1, usb_devices_.size());
                break;
            case call_type::query_hid_devices:
                check.range(1, hid_devices_.size());
                break;
            case call_type::get_profiles:
            case call_type::probe_and_commit:
            case call_type::close:
                check.range(1, profiles_.size());
                break;
            case call_type::hid_get_sensors:
                check.range(1, hid_sensors_.size());
                break;
            case call_type::device_changed_event:
                // Parameters 1 to 6 hold the old group's uvc, usb and hid ranges and 7 to 12 the
                // new group's, as save_device_changed_data() writes them.
                for (int first : {1, 7}) {
                    check.range(first, uvc_devices_.size());
                    check.range(first + 2, usb_devices_.size());
                    check.range(first + 4, hid_devices_.size());
                }
                break;
            case call_type::send_receive:
                check.blob(1);
                check.blob(2);
                break;
            case call_type::get_pu_range:
            case call_type::get_xu_range:
                for (int n = 2; n <= 5; ++n) check.blob(n);
                break;
            case call_type::set_xu:
            case call_type::get_xu:
                check.blob(2);
                break;
            case call_type::hid_get_custom_report_data:
                for (int n = 1; n <= 3; ++n) check.blob(n);
                break;
            case call_type::hid_sample:
                // The index checks must come before the size check: blob() throws
                // std::out_of_range for a bad index, which the handler below does not catch, so
                // the error would lose the call's number.
                check.blob(1);
                check.blob(2);
                check.size_at_most("metadata size", static_cast<long long>(blob(c.param2).size()), max_metadata_bytes);
                break;
            case call_type::uvc_frame:
                check.blob(1);
                check.blob(5);
                check.size_at_most("metadata size", static_cast<long long>(blob(c.param5).size()), max_metadata_bytes);
                if (c.param4 < 0 || c.param6 < 0) check.fail(to_string() << "negative size " << std::min(c.param4, c.param6));
                // With param3 at 0 the frame size is param4 itself and param2 is not checked.
                // Otherwise the size comes from the blob param2 names: its byte count when param3
                // is 1, its decoded size for other values.
                if (c.param3 == 0) {
                    check.size_at_most("frame size", c.param4, max_replayed_frame_bytes);
                } else {
                    check.blob(2);
                    const auto& pixels = blob(c.param2);
                    const size_t size = c.param3 == 1 ? pixels.size() : compression_algorithm::decoded_size(pixels);
                    check.size_at_most("frame size", static_cast<long long>(size), max_replayed_frame_bytes);
                }
                break;
            default:
                break;
            }
        } catch (const std::runtime_error& e) {
            // Reads, for example, "Invalid recording, call 7 (type 3, entity 2): param1 names blob
            // 9 of 4".
            throw std::runtime_error(to_string() << "Invalid recording, call " << i << " (type "
                                                 << static_cast<int>(c.type) << ", entity " << c.entity_id
                                                 << "): " << e.what());
        }
    }
}

}  // namespace platform
}  // namespace liborvix
