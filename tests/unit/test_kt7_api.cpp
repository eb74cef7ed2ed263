// A stereo camera through the exported functions, over the simulated maker's bench: listing,
// camera information, options, streaming with the camera's metadata, region of interest, raw
// data, reset, and an unsupported model beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "handles.h"
#include "liborvix2/ox2.h"
#include "products.h"
#include "unit/kt7-sim-rig.h"

using namespace ox2_test::kt7;

namespace {

// Frames of the callback: number, timestamp and domain.
struct frame_log {
    static void on_frame(ox2_frame* f, void* user) {
        // `user` is the log whose address was given to `ox2_start`; it has to outlive the
        // streaming.
        auto* self = static_cast<frame_log*>(user);
        {
            // Guards the three vectors against callbacks on another thread and keeps their entries
            // aligned by index. The test reads them without the lock, which needs the stream to be
            // stopped first.
            std::lock_guard<std::mutex> lock(self->mutex);
            self->numbers.push_back(ox2_get_frame_number(f, nullptr));
            self->timestamps.push_back(ox2_get_frame_timestamp(f, nullptr));
            self->domains.push_back(ox2_get_frame_timestamp_domain(f, nullptr));
        }
        // The callback has to give its frame back, and does so after the three values were read
        // from it and the lock was dropped.
        ox2_release_frame(f);
    }
    std::mutex mutex;
    std::vector<unsigned long long> numbers;
    std::vector<double> timestamps;
    std::vector<ox2_timestamp_domain> domains;
};

struct api_rig {
    // The order of `add` fixes the list positions the tests rely on: index 0 is the stereo camera,
    // index 1 the product without a model.
    api_rig() {
        stereo = bus.add(0x0AD2, "1-2");
        bus.add(0x0B00, "1-3");
        context = new ox2_context{bus.context()};
        list = ox2_query_devices(context, &e);
    }
    // The list goes before the context it was queried from. The bus, as a member, outlives both
    // because members are destroyed after this body.
    ~api_rig() {
        ox2_delete_device_list(list);
        ox2_delete_context(context);
    }
    sim_bus bus;
    std::shared_ptr<ox2_cameras::camera_model> stereo;
    // Shared by the calls of a test and not freed here, so a test that provokes an error frees it
    // itself.
    ox2_error* e = nullptr;
    ox2_context* context = nullptr;
    ox2_device_list* list = nullptr;
};

// Returns the default depth profile, or null if there is none, which the caller has to check. If
// several matched, the last would win.
const ox2_stream_profile* default_depth(ox2_sensor* sensor) {
    auto* profiles = ox2_get_stream_profiles(sensor, nullptr);
    const ox2_stream_profile* found = nullptr;
    for (int i = 0; i < ox2_get_stream_profiles_count(profiles, nullptr); ++i) {
        const auto* p = ox2_get_stream_profile(profiles, i, nullptr);
        ox2_stream stream;
        ox2_format format;
        int index, uid, fps;
        ox2_get_stream_profile_data(p, &stream, &format, &index, &uid, &fps, nullptr);
        if (stream == OX2_STREAM_DEPTH && ox2_is_stream_profile_default(p, nullptr)) found = p;
    }
    // The result is used after its list is gone, so it must be owned by something that lives
    // longer than the list.
    ox2_delete_stream_profiles_list(profiles);
    return found;
}

}  // namespace

TEST(Kt7Api, AStereoCameraThroughTheExportedFunctions) {
    api_rig r;
    ASSERT_EQ(ox2_get_device_count(r.list, &r.e), 2);
    ox2_device* dev = ox2_create_device(r.list, 0, &r.e);
    ASSERT_NE(dev, nullptr) << ox2_get_error_message(r.e);
    EXPECT_STREQ(ox2_get_device_info(dev, OX2_CAMERA_INFO_NAME, &r.e), "Quellix OrVix K711");
    EXPECT_STREQ(ox2_get_device_info(dev, OX2_CAMERA_INFO_USB_TYPE_DESCRIPTOR, &r.e), "3.0");
    // The id is text of four upper-case hex digits without a prefix.
    EXPECT_STREQ(ox2_get_device_info(dev, OX2_CAMERA_INFO_PRODUCT_ID, &r.e), "0AD2");
    EXPECT_EQ(ox2_supports_device_info(dev, OX2_CAMERA_INFO_CAMERA_LOCKED, &r.e), 0);

    ox2_sensor_list* sensors = ox2_query_sensors(dev, &r.e);
    ASSERT_EQ(ox2_get_sensors_count(sensors, &r.e), 1);
    ox2_sensor* depth = ox2_create_sensor(sensors, 0, &r.e);
    // The option functions take another handle type, and the sensor handle is passed to them
    // through this cast.
    auto* options = reinterpret_cast<ox2_options*>(depth);
    EXPECT_STREQ(ox2_get_sensor_info(depth, OX2_CAMERA_INFO_NAME, &r.e), "Stereo Module");
    EXPECT_FLOAT_EQ(ox2_get_option(options, OX2_OPTION_DEPTH_UNITS, &r.e), 0.001f);
    EXPECT_FLOAT_EQ(ox2_get_option(options, OX2_OPTION_STEREO_BASELINE, &r.e), 50.f);
    EXPECT_FLOAT_EQ(ox2_get_stereo_baseline(depth, &r.e), 50.f);
    ox2_set_option(options, OX2_OPTION_LASER_POWER, 150.f, &r.e);
    EXPECT_EQ(r.e, nullptr);
    // The option must reach the camera as two bytes, low byte first: 150 fits the first, so the
    // second is 0.
    EXPECT_EQ(r.stereo->xu(0, 3, 4)->value, (ox2_cameras::bytes{150, 0}));

    ox2_set_region_of_interest(depth, 10, 20, 30, 40, &r.e);
    // Zeros differ from the four values written, so a coordinate that is not filled in shows up.
    int min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    ox2_get_region_of_interest(depth, &min_x, &min_y, &max_x, &max_y, &r.e);
    EXPECT_EQ(std::vector<int>({min_x, min_y, max_x, max_y}), std::vector<int>({10, 20, 30, 40}));

    auto packet = usbsim::build_fw_packet(0x30);
    ox2_raw_data_buffer* answer =
            ox2_send_and_receive_raw_data(dev, packet.data(), static_cast<unsigned>(packet.size()), &r.e);
    ASSERT_NE(answer, nullptr);
    // Asserted, because the next line reads the first byte, which repeats the 0x30 of the request.
    ASSERT_EQ(ox2_get_raw_data_size(answer, &r.e), 5);
    EXPECT_EQ(ox2_get_raw_data(answer, &r.e)[0], 0x30);
    ox2_delete_raw_data(answer);

    // The default depth profile streams with the camera's counter and presentation time.
    const auto* profile = default_depth(depth);
    ASSERT_NE(profile, nullptr);
    int width = 0, height = 0;
    ox2_get_video_stream_resolution(profile, &width, &height, &r.e);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    frame_log frames;
    ox2_open(depth, profile, &r.e);
    ox2_start(depth, &frame_log::on_frame, &frames, &r.e);
    ASSERT_EQ(r.e, nullptr);
    // The frames have to be of the mode that was opened, which is why the resolution is checked
    // above.
    const auto mode = ox2_cameras::mode(1280, 720, 30, "Z16 ");
    for (int i = 0; i < 30; ++i) r.bus.mounts.front()->emit(0, mode);
    ox2_stop(depth, &r.e);
    ox2_close(depth, &r.e);
    ASSERT_EQ(frames.numbers.size(), 30u);
    for (size_t i = 0; i < frames.numbers.size(); ++i) {
        // The expected time is computed from the frame's own number. The camera's value is divided
        // by 1000, so 33000 would become 33.0.
        EXPECT_DOUBLE_EQ(frames.timestamps[i], r.stereo->pts_of(mode, frames.numbers[i]) / 1000.0);
        EXPECT_EQ(frames.domains[i], OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK);
    }
    // With 30 frames, a distance of 29 between first and last fits a run without gaps, for example
    // 5 to 34.
    EXPECT_EQ(frames.numbers.back(), frames.numbers.front() + 29);

    bool reset = false;
    // The hook captures a local, so the reset has to happen within this test.
    r.stereo->on_hardware_reset([&] { reset = true; });
    ox2_hardware_reset(dev, &r.e);
    EXPECT_EQ(r.e, nullptr);
    EXPECT_TRUE(reset);

    // The handles are released from the inside out, before the rig deletes the device list and the
    // context.
    ox2_delete_sensor(depth);
    ox2_delete_sensor_list(sensors);
    ox2_delete_device(dev);
}

TEST(Kt7Api, AProductWithoutModelIsListedButNotCreated) {
    api_rig r;
    ASSERT_EQ(ox2_get_device_count(r.list, &r.e), 2);
    // Listing does not look at the model; creation does, and reports failure with a null handle
    // and a filled error.
    EXPECT_EQ(ox2_create_device(r.list, 1, &r.e), nullptr);
    ASSERT_NE(r.e, nullptr);
    // The id in this message has a prefix and lower-case digits, unlike the product id of the
    // camera information.
    EXPECT_STREQ(ox2_get_error_message(r.e), "Unsupported OX700 model! 0x0b00");
    EXPECT_EQ(ox2_get_liborvix_exception_type(r.e), OX2_EXCEPTION_TYPE_UNKNOWN);
    // The rig's destructor leaves the error alone, so it is released here.
    ox2_free_error(r.e);
}
