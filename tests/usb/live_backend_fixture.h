// Helpers for the live backend's tests on the simulated camera: cameras at chosen ports, the
// record of a camera, and a frame sink that remembers the marks of the frames it got.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "libuvc/libuvc_backend.h"
#include "libuvc/uvclib_usb_device.h"
#include "usbsim/usbsim.h"

namespace ox2_usb_test {

namespace lp = liborvix::platform;

constexpr auto long_wait = std::chrono::seconds(30);
constexpr uint32_t yuy2 = 0x59555932;  // "YUY2", first character highest
const lp::stream_profile vga_30{640, 480, 30, yuy2};

// Short periods: the power thread wakes every 5 ms and closes a camera idle for 1 ms.
inline lp::libuvc_uvc_device::power_timing quick_power() {
    return {std::chrono::milliseconds(5), std::chrono::microseconds(1000)};
}

inline usbsim::camera_desc camera_at(std::vector<uint8_t> ports, uint16_t bcd_usb = 0x0300) {
    auto desc = usbsim::basic_camera();
    desc.ports = std::move(ports);
    desc.bcd_usb = bcd_usb;
    return desc;
}

// The UVC record the backend lists for a camera's first video function.
inline lp::uvc_device_info record_of(const usbsim::camera& cam) {
    for (const auto& info : lp::libuvc_backend().query_uvc_devices())
        if (info.unique_id == cam.port_path()) return info;
    ADD_FAILURE() << "no UVC record at " << cam.port_path();
    return {};
}

// The USB interface record listed for a camera.
inline lp::usb_device_info usb_record_of(const usbsim::camera& cam) {
    for (const auto& info : lp::query_usb_device_records())
        if (info.unique_id == cam.port_path()) return info;
    ADD_FAILURE() << "no USB record at " << cam.port_path();
    return {};
}

// Collects the frame marks delivered to its callback. Declare it before the device that delivers
// to it, so the device and its streams are gone first.
class frame_sink {
public:
    lp::frame_callback callback() {
        return [this](lp::stream_profile profile, lp::frame_object frame, std::function<void()> done) {
            auto mark = usbsim::read_frame_mark(frame.pixels, static_cast<size_t>(frame.frame_size));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.push_back({profile, mark, frame.frame_size, frame.metadata_size});
                if (keep_buffers_) kept_.push_back({frame.pixels, static_cast<size_t>(frame.frame_size), std::move(done)});
            }
            changed_.notify_all();
            if (done) done();
        };
    }
    // Later buffers keep their pixels and continuation, as a frame lent the buffer would.
    void keep_buffers() {
        std::lock_guard<std::mutex> lock(mutex_);
        keep_buffers_ = true;
    }
    struct kept_buffer {
        const uint8_t* pixels;
        size_t size;
        std::function<void()> done;
    };
    std::vector<kept_buffer> take_kept() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(kept_);
    }
    struct frame {
        lp::stream_profile profile;
        std::optional<usbsim::frame_mark> mark;
        uint64_t size;
        uint8_t metadata_size;
    };
    // The n-th frame (from 1), waiting for it.
    std::optional<frame> wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, long_wait, [&] { return received_.size() >= n; })) return std::nullopt;
        return received_[n - 1];
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<frame> received_;
    bool keep_buffers_ = false;
    std::vector<kept_buffer> kept_;
};

}  // namespace ox2_usb_test
