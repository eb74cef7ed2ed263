// The exported capability queries.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/debug.h"
#include "handles.h"
#include "liborvix2/ox2.h"
#include "media/record/record_device.h"
#include "unit/frame-fakes.h"
#include "unit/serializer-fakes.h"

using namespace liborvix;

namespace {

// Holds the error of one call: pass &error to a query and the destructor hands it to
// ox2_free_error when the scope ends. It has room for a single pointer, so use a new record for
// each call that is expected to fail. message() gives "" when no error was set, so a missing error
// shows as a text mismatch.
struct error_record {
    ~error_record() { ox2_free_error(error); }
    ox2_error* error = nullptr;
    std::string message() const { return error ? ox2_get_error_message(error) : ""; }
};

// A device that hands out its recording capability through extend_to only.
class wrapped_device : public ox2_test::fake_device, public extendable_interface {
public:
    // The pointer written to *out is borrowed: recorder_ keeps ownership, so it is valid only
    // while this device lives. For any other extension *out is left untouched.
    bool extend_to(ox2_extension extension, void** out) override {
        if (extension != OX2_EXTENSION_RECORD) return false;
        *out = recorder_.get();
        return true;
    }

private:
    // The recorder wraps a second fake device and writes to memory. The class does not derive from
    // record_device, so a cast of the device itself cannot find this capability.
    std::shared_ptr<record_device> recorder_ = std::make_shared<record_device>(
            std::make_shared<ox2_test::fake_device>(), std::make_shared<ox2_test::memory_writer>());
};

// Gains the debug capability by inheritance, where wrapped_device gains its own through extend_to.
class debug_sensor : public ox2_test::fake_sensor, public debug_interface {
public:
    std::vector<uint8_t> send_receive_raw_data(const std::vector<uint8_t>& input) override { return input; }
};

}  // namespace

// A failing query must return 0 and also set an error that names its own parameter: "extension"
// for devices, "extension_type" for sensors, frames and profiles. The last row pairs a valid
// extension with a null frame, so the null check is tested apart from the enum check.
TEST(Capabilities, CodeOutsideTheEnumerationNamesTheParameter) {
    auto sensor = std::make_shared<ox2_test::fake_sensor>();
    ox2_sensor sensor_handle({}, sensor.get(), 0);
    ox2_device device_handle{nullptr, nullptr, std::make_shared<ox2_test::fake_device>()};
    auto source = ox2_test::make_source();
    frame_holder f(source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 8, {}, true));
    auto profile = ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 4);
    // The cast is needed because a plain integer does not convert to the enum.
    const auto bad = static_cast<ox2_extension>(25);

    struct row {
        // The error slot is a parameter so that the loop can supply a fresh one per row. The
        // lambdas capture the handles by reference, so those must outlive the table.
        std::function<int(ox2_error**)> query;
        std::string message;
    } rows[] = {
        {[&](ox2_error** e) { return ox2_is_device_extendable_to(&device_handle, bad, e); },
         "invalid enum value for argument \"extension\""},
        {[&](ox2_error** e) { return ox2_is_sensor_extendable_to(&sensor_handle, bad, e); },
         "invalid enum value for argument \"extension_type\""},
        {[&](ox2_error** e) { return ox2_is_frame_extendable_to(to_handle(f.frame), bad, e); },
         "invalid enum value for argument \"extension_type\""},
        {[&](ox2_error** e) { return ox2_stream_profile_is(profile->get_c_wrapper(), bad, e); },
         "invalid enum value for argument \"extension_type\""},
        {[&](ox2_error** e) { return ox2_is_frame_extendable_to(nullptr, OX2_EXTENSION_VIDEO_FRAME, e); },
         "null pointer passed for argument \"f\""},
    };
    for (const auto& r : rows) {
        error_record e;
        EXPECT_EQ(r.query(&e.error), 0);
        EXPECT_EQ(e.message(), r.message);
    }
    error_record e;
    // The loop compares texts only; this call checks that the error also carries the invalid-value
    // type.
    ox2_is_device_extendable_to(&device_handle, bad, &e.error);
    EXPECT_EQ(ox2_get_liborvix_exception_type(e.error), OX2_EXCEPTION_TYPE_INVALID_VALUE);
}

TEST(Capabilities, FramesAnswerForTheirKind) {
    auto source = ox2_test::make_source();
    frame_holder depth(source->alloc_frame(OX2_EXTENSION_DEPTH_FRAME, 8, {}, true));
    frame_holder disparity(source->alloc_frame(OX2_EXTENSION_DISPARITY_FRAME, 8, {}, true));
    frame_holder set(source->alloc_frame(OX2_EXTENSION_COMPOSITE_FRAME, 0, {}, true));
    // Expects no error on each call, so a 0 means "not of this kind" and cannot hide a failed
    // query.
    auto is = [](const frame_holder& f, ox2_extension e) {
        ox2_error* error = nullptr;
        const int answer = ox2_is_frame_extendable_to(to_handle(f.frame), e, &error);
        EXPECT_EQ(error, nullptr);
        return answer;
    };
    // Kinds build on each other in one direction: disparity also answers as depth, and depth as
    // video, but depth does not answer as disparity.
    EXPECT_EQ(is(depth, OX2_EXTENSION_DEPTH_FRAME), 1);
    EXPECT_EQ(is(depth, OX2_EXTENSION_VIDEO_FRAME), 1);
    EXPECT_EQ(is(depth, OX2_EXTENSION_DISPARITY_FRAME), 0);
    EXPECT_EQ(is(disparity, OX2_EXTENSION_DISPARITY_FRAME), 1);
    EXPECT_EQ(is(disparity, OX2_EXTENSION_DEPTH_FRAME), 1);
    EXPECT_EQ(is(set, OX2_EXTENSION_COMPOSITE_FRAME), 1);
    EXPECT_EQ(is(set, OX2_EXTENSION_VIDEO_FRAME), 0);
    // Both are accepted enumeration values, so the answer is a plain 0 with no error, unlike the
    // code 25 above.
    EXPECT_EQ(is(depth, OX2_EXTENSION_UNKNOWN), 0);
    EXPECT_EQ(is(depth, OX2_EXTENSION_MOTION), 0);
}

TEST(Capabilities, SensorsDevicesAndProfiles) {
    auto plain = std::make_shared<ox2_test::fake_sensor>();
    auto debug = std::make_shared<debug_sensor>();
    // The handles receive raw pointers, so plain and debug must stay alive while they are used.
    // The third handle has no sensor at all and must answer 0 without an error.
    ox2_sensor plain_handle({}, plain.get(), 0), debug_handle({}, debug.get(), 1), empty_handle({}, nullptr, 2);
    // Passed to every query below and expected to be null still after the last one.
    ox2_error* error = nullptr;
    EXPECT_EQ(ox2_is_sensor_extendable_to(&plain_handle, OX2_EXTENSION_INFO, &error), 1);
    EXPECT_EQ(ox2_is_sensor_extendable_to(&plain_handle, OX2_EXTENSION_OPTIONS, &error), 1);
    EXPECT_EQ(ox2_is_sensor_extendable_to(&plain_handle, OX2_EXTENSION_DEBUG, &error), 0);
    EXPECT_EQ(ox2_is_sensor_extendable_to(&plain_handle, OX2_EXTENSION_SOFTWARE_SENSOR, &error), 0);
    EXPECT_EQ(ox2_is_sensor_extendable_to(&debug_handle, OX2_EXTENSION_DEBUG, &error), 1);
    EXPECT_EQ(ox2_is_sensor_extendable_to(&empty_handle, OX2_EXTENSION_INFO, &error), 0);

    ox2_device plain_device{nullptr, nullptr, std::make_shared<ox2_test::fake_device>()};
    ox2_device recording{nullptr, nullptr, std::make_shared<wrapped_device>()};
    EXPECT_EQ(ox2_is_device_extendable_to(&plain_device, OX2_EXTENSION_INFO, &error), 1);
    EXPECT_EQ(ox2_is_device_extendable_to(&plain_device, OX2_EXTENSION_RECORD, &error), 0);
    EXPECT_EQ(ox2_is_device_extendable_to(&plain_device, OX2_EXTENSION_SOFTWARE_DEVICE, &error), 0);
    // This answer can only come through extend_to. For playback, extend_to returns false and the
    // result is 0.
    EXPECT_EQ(ox2_is_device_extendable_to(&recording, OX2_EXTENSION_RECORD, &error), 1);
    EXPECT_EQ(ox2_is_device_extendable_to(&recording, OX2_EXTENSION_PLAYBACK, &error), 0);

    auto video = ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 4);
    EXPECT_EQ(ox2_stream_profile_is(video->get_c_wrapper(), OX2_EXTENSION_VIDEO_PROFILE, &error), 1);
    EXPECT_EQ(ox2_stream_profile_is(video->get_c_wrapper(), OX2_EXTENSION_MOTION_PROFILE, &error), 0);
    EXPECT_EQ(error, nullptr);
}
