// Shared pieces of the sensor tests: a device to own sensors, a UVC sensor over the fake device
// with the clock under the test's control, a frame callback that keeps what it receives and a
// notification callback that keeps what it is told.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "callback-adapters.h"
#include "device.h"
#include "environment.h"
#include "fake-backend.h"
#include "fake-hid-device.h"
#include "frame.h"
#include "handles.h"
#include "hid-sensor.h"
#include "image.h"
#include "kt7/kt7-timestamp.h"
#include "notification.h"
#include "stream.h"
#include "uvc-sensor.h"

namespace ox2_test {

namespace lp = liborvix::platform;
using liborvix::make_fourcc;

class test_device : public liborvix::device {
public:
    test_device() : device(nullptr, {}) { register_info(OX2_CAMERA_INFO_SERIAL_NUMBER, "SN-0001"); }
    using device::add_sensor;
};

// Every frame handed to the callback, kept until the test lets it go.
class frame_catcher {
public:
    std::shared_ptr<ox2_frame_callback> callback() {
        return liborvix::make_frame_callback([this](ox2_frame* f) {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.emplace_back(liborvix::from_handle(f));
            changed_.notify_all();
        });
    }
    size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }
    liborvix::frame_interface* at(size_t i) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.at(i).frame;
    }
    void wait_for(size_t n) const {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return frames_.size() >= n; });
    }
    void release_all() {
        std::vector<liborvix::frame_holder> gone;
        std::lock_guard<std::mutex> lock(mutex_);
        gone.swap(frames_);
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<liborvix::frame_holder> frames_;
};

// Every notification delivered, with a wait for the next.
class notification_recorder : public ox2_notifications_callback {
public:
    void on_notification(ox2_notification* n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(*n->notification);
        changed_.notify_all();
    }
    void release() override {}

    bool wait_for(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
    }
    std::vector<liborvix::notification> received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<liborvix::notification> received_;
};

// Shared by the sensor; this owner keeps the recorder alive past the sensor.
inline std::shared_ptr<ox2_notifications_callback> borrow(notification_recorder& recorder) {
    return std::shared_ptr<ox2_notifications_callback>(&recorder, [](ox2_notifications_callback*) {});
}

// A UVC sensor named "Test Sensor" over a fake device offering `modes`, straight or through what
// `route` puts between them (a recording backend's device, say); the library's clock is a fake
// the test sets.
struct uvc_rig {
    using device_route = std::function<std::shared_ptr<lp::uvc_device>(std::shared_ptr<fake_uvc_device>)>;

    explicit uvc_rig(std::vector<lp::stream_profile> modes, std::vector<liborvix::native_pixel_format> formats = {},
                     const device_route& route = {})
        : time(std::make_shared<fake_time_service>(1000)), uvc(std::make_shared<fake_uvc_device>(std::move(modes))) {
        liborvix::environment::get_instance().set_time_service(time);
        dev = std::make_shared<test_device>();
        sensor = std::make_shared<liborvix::uvc_sensor>("Test Sensor", route ? route(uvc) : uvc,
                                                        std::make_unique<liborvix::kt7_timestamp_reader>(time),
                                                        dev.get());
        for (auto& pf : formats) sensor->register_pixel_format(pf);
    }
    ~uvc_rig() {
        sensor.reset();
        liborvix::environment::get_instance().set_time_service(std::make_shared<lp::os_time_service>());
    }

    // The sensor's profile with these properties (fails the test when there is none).
    std::shared_ptr<liborvix::stream_profile_interface> profile(ox2_stream stream, int index, uint32_t width,
                                                                uint32_t height, uint32_t fps,
                                                                ox2_format format) const {
        for (const auto& p : sensor->get_stream_profiles()) {
            const auto r = liborvix::to_profile(*p);
            if (r.stream == stream && r.index == index && r.width == width && r.height == height && r.fps == fps &&
                r.format == format)
                return p;
        }
        ADD_FAILURE() << "no such profile";
        return nullptr;
    }

    std::shared_ptr<fake_time_service> time;
    std::shared_ptr<fake_uvc_device> uvc;
    std::shared_ptr<test_device> dev;
    std::shared_ptr<liborvix::uvc_sensor> sensor;
};

constexpr lp::stream_profile mode(uint32_t w, uint32_t h, uint32_t fps, uint32_t format) { return {w, h, fps, format}; }

// A sensor streaming 640x480 YUY2 as `format`, with a catcher for its frames.
inline const auto yuy2_vga = mode(640, 480, 30, make_fourcc("YUY2"));
constexpr size_t vga_yuy2_bytes = 640 * 480 * 2;

struct streaming_rig : uvc_rig {
    explicit streaming_rig(ox2_format format) : uvc_rig({yuy2_vga}, {liborvix::pf_yuy2}), pixels(vga_yuy2_bytes, 0x80) {
        sensor->open({profile(OX2_STREAM_COLOR, 0, 640, 480, 30, format)});
        sensor->start(frames.callback());
    }
    ~streaming_rig() {
        frames.release_all();
        sensor->stop();
        sensor->close();
    }
    bool emit(size_t size = vga_yuy2_bytes, const std::vector<uint8_t>& metadata = {}) {
        return uvc->emit(yuy2_vga, pixels.data(), size, metadata.data(), static_cast<uint8_t>(metadata.size()));
    }
    frame_catcher frames;
    std::vector<uint8_t> pixels;
};

// The motion sensor of the HID tests over `hid`: gyro at 200 and 400, accel at 63, frames in
// MOTION_XYZ32F, both timestamp readers on `time`.
inline const std::vector<std::pair<std::string, liborvix::stream_profile>> motion_table = {
    {"gyro", {OX2_STREAM_GYRO, 0, 1, 1, 200, OX2_FORMAT_MOTION_XYZ32F}},
    {"gyro", {OX2_STREAM_GYRO, 0, 1, 1, 400, OX2_FORMAT_MOTION_XYZ32F}},
    {"accel", {OX2_STREAM_ACCEL, 0, 1, 1, 63, OX2_FORMAT_MOTION_XYZ32F}},
};

inline std::shared_ptr<liborvix::hid_sensor> make_motion_sensor(std::shared_ptr<lp::hid_device> hid,
                                                                 const std::shared_ptr<fake_time_service>& time,
                                                                 liborvix::device* owner) {
    auto sensor = std::make_shared<liborvix::hid_sensor>(
        std::move(hid), std::make_unique<liborvix::kt7_timestamp_reader>(time),
        std::make_unique<liborvix::kt7_timestamp_reader>(time),
        std::map<ox2_stream, std::map<unsigned, unsigned>>{{OX2_STREAM_GYRO, {{200, 100}}}}, motion_table, owner);
    sensor->register_pixel_format(liborvix::pf_accel_axes);
    sensor->register_pixel_format(liborvix::pf_gyro_axes);
    return sensor;
}

// The motion sensor over a fake HID device with "accel" and "gyro"; the library's clock is a fake.
struct hid_rig {
    hid_rig()
        : time(std::make_shared<fake_time_service>(10)),
          hid(std::make_shared<fake_hid_device>(std::vector<std::string>{"accel", "gyro"})) {
        liborvix::environment::get_instance().set_time_service(time);
        sensor = make_motion_sensor(hid, time, &dev);
    }
    ~hid_rig() {
        sensor.reset();
        liborvix::environment::get_instance().set_time_service(std::make_shared<lp::os_time_service>());
    }
    std::shared_ptr<liborvix::stream_profile_interface> profile(ox2_stream stream, uint32_t fps) const {
        for (const auto& p : sensor->get_stream_profiles())
            if (p->get_stream_type() == stream && p->get_framerate() == fps) return p;
        ADD_FAILURE() << "no such profile";
        return nullptr;
    }

    std::shared_ptr<fake_time_service> time;
    std::shared_ptr<fake_hid_device> hid;
    test_device dev;
    std::shared_ptr<liborvix::hid_sensor> sensor;
};

}  // namespace ox2_test
