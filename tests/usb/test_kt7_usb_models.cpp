// Simulated stereo cameras of the maker on the USB bench, through the exported functions over the
// live backend: depth streams numbered and timed by the camera's metadata, and a camera without
// vendor interface whose firmware commands travel through the depth unit's command control.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "liborvix2/ox2.h"
#include "usb-mount.h"

namespace {

using namespace ox2_cameras;

// One slot for a whole run of calls, so a single look at message() can cover several of them. The
// destructor frees the last error left in it.
struct no_error {
    ~no_error() { ox2_free_error(error); }
    std::string message() const { return error ? ox2_get_error_message(error) : ""; }
    ox2_error* error = nullptr;
};

struct frames_seen {
    // The three values of a frame are appended under one lock, so index i means the same frame in
    // all three lists. They are read before the release, after which the handle may no longer be
    // used.
    static void on_frame(ox2_frame* f, void* user) {
        auto* self = static_cast<frames_seen*>(user);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->numbers.push_back(ox2_get_frame_number(f, nullptr));
            self->timestamps.push_back(ox2_get_frame_timestamp(f, nullptr));
            self->domains.push_back(ox2_get_frame_timestamp_domain(f, nullptr));
        }
        ox2_release_frame(f);
        self->arrived.notify_all();
    }
    // Tests the stored count rather than the wake-up itself, so frames delivered before the call
    // are not missed and a spurious wake-up does no harm.
    bool wait_for(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(30), [&] { return numbers.size() >= count; });
    }
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<unsigned long long> numbers;
    std::vector<double> timestamps;
    std::vector<ox2_timestamp_domain> domains;
};

// Device `index` of the list, its depth sensor and the sensor's default depth profile.
struct stereo_handles {
    // Without a device it returns early and leaves the other handles null, so a test must assert
    // dev before using them. default_depth also stays null if no depth profile is marked default;
    // with several, the last one is kept.
    stereo_handles(ox2_device_list* list, int index, no_error& ok) {
        dev = ox2_create_device(list, index, &ok.error);
        if (!dev) return;
        sensors = ox2_query_sensors(dev, &ok.error);
        depth = ox2_create_sensor(sensors, 0, &ok.error);
        profiles = ox2_get_stream_profiles(depth, &ok.error);
        for (int i = 0; i < ox2_get_stream_profiles_count(profiles, &ok.error); ++i) {
            const auto* p = ox2_get_stream_profile(profiles, i, &ok.error);
            ox2_stream stream;
            ox2_format format;
            int stream_index, uid, fps;
            ox2_get_stream_profile_data(p, &stream, &format, &stream_index, &uid, &fps, &ok.error);
            if (stream == OX2_STREAM_DEPTH && ox2_is_stream_profile_default(p, &ok.error)) default_depth = p;
        }
    }
    // Releases the handles in the reverse order of their creation. default_depth is not deleted,
    // because it was taken from the profile list and must not be used once that list is gone.
    ~stereo_handles() {
        ox2_delete_stream_profiles_list(profiles);
        ox2_delete_sensor(depth);
        ox2_delete_sensor_list(sensors);
        ox2_delete_device(dev);
    }
    ox2_device* dev = nullptr;
    ox2_sensor_list* sensors = nullptr;
    ox2_sensor* depth = nullptr;
    ox2_stream_profile_list* profiles = nullptr;
    const ox2_stream_profile* default_depth = nullptr;
};

}  // namespace

TEST(StereoModelsOnUsb, DepthFramesAreNumberedAndTimedByTheCamerasMetadata) {
    usbsim::testbed bench;
    auto model = std::make_shared<camera_model>(0x0AD2);
    auto mounted = mount(bench, model);
    auto other = std::make_shared<camera_model>(0x0B00);
    auto other_desc = usb_description_of(*other);
    // Puts the second camera on a port of its own choosing, while the first keeps the ports of its
    // default description.
    other_desc.ports = {2};
    auto unsupported = mount(bench, other, other_desc);

    no_error ok;
    ox2_context* ctx = ox2_create_context(OX2_API_VERSION, &ok.error);
    ox2_device_list* list = ox2_query_devices(ctx, &ok.error);
    ASSERT_EQ(ox2_get_device_count(list, &ok.error), 2) << ok.message();
    {
        // The inner block makes the device, sensor and profiles go before the list and the context
        // they came from are deleted.
        stereo_handles h(list, 0, ok);
        ASSERT_NE(h.dev, nullptr) << ok.message();
        EXPECT_STREQ(ox2_get_device_info(h.dev, OX2_CAMERA_INFO_NAME, &ok.error), "Quellix OrVix K711");
        ASSERT_NE(h.default_depth, nullptr);
        int width = 0, height = 0;
        ox2_get_video_stream_resolution(h.default_depth, &width, &height, &ok.error);
        ASSERT_EQ(width, 1280);
        ASSERT_EQ(height, 720);

        // Declared after the handles and so destroyed before them: the stream must be stopped
        // inside this block, or a callback could write to a dead object.
        frames_seen frames;
        ox2_open(h.depth, h.default_depth, &ok.error);
        ox2_start(h.depth, &frames_seen::on_frame, &frames, &ok.error);
        ASSERT_EQ(ok.message(), "");
        mounted->set_frame_clock(0, true);
        EXPECT_TRUE(frames.wait_for(30));
        mounted->set_frame_clock(0, false);
        ox2_stop(h.depth, &ok.error);
        ox2_close(h.depth, &ok.error);

        // Must name the same mode as the opened profile, because the expected times are worked out
        // from it.
        const auto m = mode(1280, 720, 30, "Z16 ");
        // The lists are shared with the callback, so they are read under its mutex.
        std::lock_guard<std::mutex> lock(frames.mutex);
        for (size_t i = 0; i < frames.numbers.size(); ++i) {
            EXPECT_EQ(frames.domains[i], OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK);
            // Checks number and time together: the model gives the clock value for the frame's
            // reported number, and a thousandth of it must be the timestamp. A value of 33333 has
            // to arrive as 33.333.
            EXPECT_DOUBLE_EQ(frames.timestamps[i], model->pts_of(m, frames.numbers[i]) / 1000.0) << i;
            if (i) {
                // Numbers must rise but may skip, so frames 4, 5, 8 pass while a repeated 5 fails.
                // The first frame has no predecessor to compare with.
                EXPECT_GT(frames.numbers[i], frames.numbers[i - 1]);
            }
        }
        EXPECT_FLOAT_EQ(ox2_get_option(reinterpret_cast<ox2_options*>(h.depth), OX2_OPTION_STEREO_BASELINE, &ok.error),
                        50.f);
    }
    // The camera is listed although its product ID is not supported; the refusal comes at
    // creation, with a null handle and the ID in the message.
    EXPECT_EQ(ox2_create_device(list, 1, &ok.error), nullptr);
    EXPECT_EQ(ok.message(), "Unsupported OX700 model! 0x0b00");
    ox2_delete_device_list(list);
    ox2_delete_context(ctx);
}

TEST(StereoModelsOnUsb, WithoutVendorInterfaceCommandsUseTheDepthUnitsControl) {
    usbsim::testbed bench;
    auto model = std::make_shared<camera_model>(0x0AD1);
    auto desc = usb_description_of(*model);
    // Has to happen before the mount, so that the library finds no bulk interface when it lists
    // the camera and must send its commands through the extension unit.
    desc.vendor.reset();
    auto mounted = mount(bench, model, desc);

    no_error ok;
    ox2_context* ctx = ox2_create_context(OX2_API_VERSION, &ok.error);
    ox2_device_list* list = ox2_query_devices(ctx, &ok.error);
    ASSERT_EQ(ox2_get_device_count(list, &ok.error), 1) << ok.message();
    {
        stereo_handles h(list, 0, ok);
        ASSERT_NE(h.dev, nullptr) << ok.message();
        EXPECT_STREQ(ox2_get_device_info(h.dev, OX2_CAMERA_INFO_NAME, &ok.error), "Quellix OrVix K700");
        EXPECT_STREQ(ox2_get_device_info(h.dev, OX2_CAMERA_INFO_SERIAL_NUMBER, &ok.error), "12ab0c345678");
        // Counts SET_CUR writes of 1024 bytes to selector 1 of unit 3. The count is taken before
        // the baseline is read, so a command sent for that option does not add to the expected
        // three.
        size_t command_writes = 0;
        for (const auto& r : mounted->camera().requests())
            if (r.unit() == 3 && r.selector() == 1 && r.request == 0x01 && r.length == 1024) ++command_writes;
        EXPECT_EQ(command_writes, 3u);  // version block twice, advanced mode
        // The calibration answer also has to come back without a bulk endpoint, so this covers
        // replies as well as the writes counted above.
        EXPECT_FLOAT_EQ(ox2_get_option(reinterpret_cast<ox2_options*>(h.depth), OX2_OPTION_STEREO_BASELINE, &ok.error),
                        50.f);
        EXPECT_EQ(ok.message(), "");
    }
    ox2_delete_device_list(list);
    ox2_delete_context(ctx);
}
