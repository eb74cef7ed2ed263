// A plain UVC camera on the simulated bus, found by a context over the live backend, opened as a
// generic camera and streamed through its sensor, and unplugged while it streams.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "callback-adapters.h"
#include "context.h"
#include "core/video.h"
#include "frame-holder.h"
#include "libuvc/libuvc_backend.h"
#include "platform-camera.h"
#include "sensor.h"
#include "support/usbsim_webcam.h"
#include "usbsim/usbsim.h"

namespace {

namespace lo = liborvix;

// Frame numbers of the frames delivered to the sensor's callback.
class frame_numbers {
public:
    std::shared_ptr<ox2_frame_callback> callback() {
        return lo::make_frame_callback([this](ox2_frame* handle) {
            lo::frame_holder frame(lo::from_handle(handle));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                numbers_.push_back(frame.frame->get_frame_number());
                formats_.push_back(frame.frame->get_stream()->get_format());
            }
            arrived_.notify_all();
        });
    }
    std::vector<unsigned long long> wait_for(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return numbers_.size() >= count; });
        return numbers_;
    }
    std::vector<ox2_format> formats() {
        std::lock_guard<std::mutex> lock(mutex_);
        return formats_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<unsigned long long> numbers_;
    std::vector<ox2_format> formats_;
};

std::shared_ptr<lo::stream_profile_interface> find_profile(const lo::stream_profiles& profiles, uint32_t width,
                                                           uint32_t height, uint32_t fps, ox2_format format) {
    for (const auto& p : profiles) {
        auto video = std::dynamic_pointer_cast<lo::video_stream_profile_interface>(p);
        if (video && video->get_width() == width && video->get_height() == height && p->get_framerate() == fps &&
            p->get_format() == format)
            return p;
    }
    return nullptr;
}

}  // namespace

TEST(GenericCameraEndToEnd, ABulkWebcamEnumeratesOpensAndStreamsThroughItsSensor) {
    usbsim::testbed bench;
    auto desc = usbsim::basic_camera();
    desc.vendor_id = 0x1209;  // not the maker's: no camera family claims it
    desc.product_id = 0x0A2;
    desc.ports = {4};
    auto cam = bench.add(desc);

    auto ctx = std::make_shared<lo::context>(std::make_shared<lo::platform::libuvc_backend>());
    const auto devices = ctx->query_devices();
    ASSERT_EQ(devices.size(), 1u);
    ASSERT_NE(dynamic_cast<const lo::platform_camera_info*>(devices[0].get()), nullptr);
    EXPECT_EQ(devices[0]->get_device_data().uvc_devices.front().unique_id, cam->port_path());

    auto camera = devices[0]->create_device();
    EXPECT_EQ(camera->get_info(OX2_CAMERA_INFO_NAME), "Platform Camera");
    EXPECT_EQ(camera->get_info(OX2_CAMERA_INFO_SERIAL_NUMBER), cam->port_path());
    EXPECT_EQ(camera->get_info(OX2_CAMERA_INFO_PRODUCT_ID), "00A2");
    ASSERT_EQ(camera->get_sensors_count(), 1u);
    auto& sensor = camera->get_sensor(0);
    auto vga = find_profile(sensor.get_stream_profiles(), 640, 480, 30, OX2_FORMAT_YUYV);
    ASSERT_NE(vga, nullptr);

    frame_numbers received;
    sensor.open({vga});
    sensor.start(received.callback());
    ASSERT_TRUE(cam->stream_at(0).wait_streaming(true));
    cam->stream_at(0).set_frame_clock(true);

    const auto numbers = received.wait_for(5);
    ASSERT_GE(numbers.size(), 5u);
    for (size_t i = 1; i < numbers.size(); ++i) EXPECT_GT(numbers[i], numbers[i - 1]);
    for (auto format : received.formats()) EXPECT_EQ(format, OX2_FORMAT_YUYV);

    cam->stream_at(0).set_frame_clock(false);
    sensor.stop();
    sensor.close();
}

// Unplugged while it streams, three times over: each time the application's stop and close may
// fail, and once it lets go of its handles nothing of the camera stays (device, sensor, the
// device's removal watch in the context).
TEST(GenericCameraEndToEnd, AWebcamUnpluggedWhileStreamingLeavesNothingBehind) {
    usbsim::testbed bench;
    auto ctx = std::make_shared<lo::context>(std::make_shared<lo::platform::libuvc_backend>());
    const size_t listeners = ctx->internal_device_callback_count();
    for (int plug = 0; plug < 3; ++plug) {
        frame_numbers received;  // outlives the camera's callbacks
        auto cam = ox2_test::add_webcam(bench);
        cam->stream_at(0).set_frame_clock(true);
        auto devices = ctx->query_devices();
        ASSERT_EQ(devices.size(), 1u) << plug;
        std::shared_ptr<lo::device_interface> camera = devices[0]->create_device();
        devices.clear();
        auto& sensor = camera->get_sensor(0);
        const std::weak_ptr<lo::device_interface> device_watch = camera;
        const std::weak_ptr<lo::sensor_base> sensor_watch = dynamic_cast<lo::sensor_base&>(sensor).shared_from_this();

        sensor.open({find_profile(sensor.get_stream_profiles(), 640, 480, 30, OX2_FORMAT_YUYV)});
        sensor.start(received.callback());
        ASSERT_GE(received.wait_for(3).size(), 3u) << plug;
        bench.remove(cam);
        // The camera is gone: either may fail, and the application goes on.
        try {
            sensor.stop();
        } catch (const std::exception&) {
        }
        try {
            sensor.close();
        } catch (const std::exception&) {
        }
        camera.reset();
        EXPECT_TRUE(device_watch.expired()) << plug;
        EXPECT_TRUE(sensor_watch.expired()) << plug;
        EXPECT_EQ(ctx->internal_device_callback_count(), listeners) << plug;
    }
}
