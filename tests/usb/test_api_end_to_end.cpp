// A plain UVC camera on the simulated bus driven through the exported functions alone: found by a
// context, opened on one profile, streamed into a callback, its brightness read and set.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "liborvix2/ox2.h"
#include "support/usbsim_webcam.h"
#include "usbsim/usbsim.h"

namespace {

using namespace ox2_test::webcam;

// Streams a webcam through the C interface, with this struct as the state shared between the
// delivering thread and the test. on_frame appends each frame's number and format under the mutex
// and signals the condition variable; the test waits on it for 30 frames and checks them after the
// stream has stopped. One no_error object carries the error pointer through the calls, so an
// expected failure has to be freed and reset to null before the next check for success.
struct frame_numbers {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<unsigned long long> numbers;
    std::vector<ox2_format> formats;
};

void on_frame(ox2_frame* frame, void* user) {
    auto* seen = static_cast<frame_numbers*>(user);
    ox2_error* e = nullptr;
    const auto number = ox2_get_frame_number(frame, &e);
    ox2_stream stream;
    // Starts at a value that the YUYV check at the end rejects, so a lookup that fills in nothing
    // does not pass unnoticed.
    ox2_format format = OX2_FORMAT_ANY;
    int index, uid, fps;
    ox2_get_stream_profile_data(ox2_get_frame_stream_profile(frame, &e), &stream, &format, &index, &uid, &fps, &e);
    ox2_free_error(e);
    // The callback owns the frame and gives it back before taking the lock; only the number and
    // format copied from it are kept.
    ox2_release_frame(frame);
    {
        std::lock_guard<std::mutex> lock(seen->mutex);
        seen->numbers.push_back(number);
        seen->formats.push_back(format);
    }
    seen->arrived.notify_all();
}

struct no_error {
    // A failed ASSERT leaves the test early, so the last error is freed here and not only at the
    // end of the test body.
    ~no_error() { ox2_free_error(error); }
    std::string message() const { return error ? ox2_get_error_message(error) : ""; }
    ox2_error* error = nullptr;
};

}  // namespace

TEST(ApiEndToEnd, GenericCameraStreamsThroughTheExportedFunctions) {
    usbsim::testbed bench;
    auto cam = ox2_test::add_webcam(bench);

    no_error ok;
    ox2_context* ctx = ox2_create_context(OX2_API_VERSION, &ok.error);
    ox2_device_list* list = ox2_query_devices(ctx, &ok.error);
    ASSERT_EQ(ox2_get_device_count(list, &ok.error), 1) << ok.message();
    ox2_device* dev = ox2_create_device(list, 0, &ok.error);
    ASSERT_NE(dev, nullptr) << ok.message();
    EXPECT_EQ(ox2_device_list_contains(list, dev, &ok.error), 1);
    EXPECT_STREQ(ox2_get_device_info(dev, OX2_CAMERA_INFO_NAME, &ok.error), "Platform Camera");
    // A generic camera has no raw command channel, so this call has to fail and name the interface
    // it lacks.
    ox2_send_and_receive_raw_data(dev, nullptr, 0, &ok.error);
    ASSERT_NE(ok.error, nullptr);
    EXPECT_EQ(ok.message(), "Object does not support \"liborvix::debug_interface\" interface! ");
    ox2_free_error(ok.error);
    ok.error = nullptr;
    ox2_hardware_reset(dev, &ok.error);
    ASSERT_NE(ok.error, nullptr);
    EXPECT_EQ(ox2_get_liborvix_exception_type(ok.error), OX2_EXCEPTION_TYPE_NOT_IMPLEMENTED);
    EXPECT_EQ(ok.message(), "hardware_reset is not implemented for this device!");
    ox2_free_error(ok.error);
    ok.error = nullptr;

    ox2_sensor_list* sensors = ox2_query_sensors(dev, &ok.error);
    ASSERT_EQ(ox2_get_sensors_count(sensors, &ok.error), 1);
    ox2_sensor* sensor = ox2_create_sensor(sensors, 0, &ok.error);
    ox2_delete_sensor_list(sensors);
    ox2_delete_device(dev);  // the sensor handle keeps the device

    auto* options = reinterpret_cast<const ox2_options*>(sensor);
    ASSERT_EQ(ox2_supports_option(options, OX2_OPTION_BRIGHTNESS, &ok.error), 1) << ok.message();
    EXPECT_EQ(ox2_get_option(options, OX2_OPTION_BRIGHTNESS, &ok.error), 10.0f);
    ox2_set_option(options, OX2_OPTION_BRIGHTNESS, -20, &ok.error);
    EXPECT_EQ(ok.message(), "");
    // Looks at the value held by the simulated camera, which shows that the write reached it and
    // was not just remembered by the library.
    EXPECT_EQ(cam->control(video_control_interface, processing_unit, brightness_selector).cur, little_endian(-20));

    ox2_stream_profile_list* profiles = ox2_get_stream_profiles(sensor, &ok.error);
    const ox2_stream_profile* vga = nullptr;
    // Ends at the first match. The profile list is deleted only after the sensor is closed, so vga
    // is used while its list still exists.
    for (int i = 0; i < ox2_get_stream_profiles_count(profiles, &ok.error) && !vga; ++i) {
        const ox2_stream_profile* p = ox2_get_stream_profile(profiles, i, &ok.error);
        ox2_stream stream;
        ox2_format format;
        int index, uid, fps, width = 0, height = 0;
        ox2_get_stream_profile_data(p, &stream, &format, &index, &uid, &fps, &ok.error);
        ox2_get_video_stream_resolution(p, &width, &height, &ok.error);
        if (format == OX2_FORMAT_YUYV && fps == 30 && width == 640 && height == 480) vga = p;
    }
    ASSERT_NE(vga, nullptr) << ok.message();

    frame_numbers seen;
    ox2_open(sensor, vga, &ok.error);
    // The callback gets the address of `seen`, which therefore has to outlive the stream; stop and
    // close come before it goes out of scope.
    ox2_start(sensor, on_frame, &seen, &ok.error);
    ASSERT_EQ(ok.error, nullptr) << ok.message();
    // A second start on a streaming sensor is refused by its call order, and the first stream must
    // carry on: the frames awaited below come from it.
    ox2_start(sensor, on_frame, &seen, &ok.error);
    ASSERT_NE(ok.error, nullptr);
    EXPECT_EQ(ox2_get_liborvix_exception_type(ok.error), OX2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE);
    ox2_free_error(ok.error);
    ok.error = nullptr;
    ASSERT_TRUE(cam->stream_at(0).wait_streaming(true));
    cam->stream_at(0).set_frame_clock(true);
    {
        std::unique_lock<std::mutex> lock(seen.mutex);
        // The result of the wait is not used, because a timeout shows up as too few frames in the
        // ASSERT_GE below.
        seen.arrived.wait_for(lock, std::chrono::seconds(60), [&] { return seen.numbers.size() >= 30; });
    }
    cam->stream_at(0).set_frame_clock(false);
    ox2_stop(sensor, &ok.error);
    ox2_close(sensor, &ok.error);
    EXPECT_EQ(ok.message(), "");
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        ASSERT_GE(seen.numbers.size(), 30u);
        // Numbers must rise but may skip: 1, 2, 4 passes, while 1, 2, 2 fails.
        for (size_t i = 1; i < seen.numbers.size(); ++i) EXPECT_GT(seen.numbers[i], seen.numbers[i - 1]);
        for (auto format : seen.formats) EXPECT_EQ(format, OX2_FORMAT_YUYV);
    }

    ox2_delete_stream_profiles_list(profiles);
    ox2_delete_sensor(sensor);
    ox2_delete_device_list(list);
    ox2_delete_context(ctx);
}
