// The UVC host library over the simulated camera: a context with its own libusb context, device
// entries found by bus address, open handles that close themselves, and a frame collector for
// stream callbacks.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "libuvc/libuvc.h"
#include "usbsim/usbsim.h"

namespace uvc_wire {

using namespace liborvix::libuvc;
using usbsim::bytes;

constexpr auto patience = std::chrono::seconds(10);  // guards against hangs, never a timing target

struct session {
    uvc_context* ctx = nullptr;
    session() { EXPECT_EQ(uvc_init(&ctx, nullptr), UVC_SUCCESS); }
    ~session() { uvc_exit(ctx); }
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // The first entry of the camera (by bus and address), with a reference for the caller.
    uvc_device* entry(const usbsim::camera& cam) {
        uvc_device** list = nullptr;
        if (uvc_get_device_list(ctx, &list) != UVC_SUCCESS) return nullptr;
        uvc_device* found = nullptr;
        for (uvc_device** it = list; *it && !found; ++it)
            if (uvc_get_bus_number(*it) == cam.bus_number() && uvc_get_device_address(*it) == cam.address()) {
                found = *it;
                uvc_ref_device(found);
            }
        uvc_free_device_list(list, 1);
        return found;
    }
};

// An open video function, closed at the end of the scope unless released by hand.
struct opened {
    uvc_device* dev = nullptr;
    uvc_device_handle* devh = nullptr;
    int result = UVC_ERROR_OTHER;

    opened(session& s, const usbsim::camera& cam, int interface_number = 0) : dev(s.entry(cam)) {
        if (dev) result = uvc_open2(dev, &devh, interface_number);
    }
    ~opened() { close(); }
    void close() {
        if (devh) uvc_close(devh);
        devh = nullptr;
        if (dev) uvc_unref_device(dev);
        dev = nullptr;
    }
    opened(const opened&) = delete;
    opened& operator=(const opened&) = delete;
};

// Copies of every frame a stream callback receives.
struct frame_copy {
    uint32_t sequence;
    bytes data;
    bytes metadata;
    uint32_t width, height;
    uvc_frame_format format;
};

class collector {
public:
    static void on_frame(uvc_frame* frame, void* self) { static_cast<collector*>(self)->take(*frame); }

    bool wait_for(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return frames_.size() >= count; });
    }
    std::vector<frame_copy> frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    // Frames wait here until `release()`, so the stream keeps completing frames meanwhile.
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    bool wait_entered(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return entered_ >= count; });
    }

private:
    void take(const uvc_frame& f) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait_for(lock, patience, [&] { return !held_; });
        auto* d = static_cast<const uint8_t*>(f.data);
        auto* m = static_cast<const uint8_t*>(f.metadata);
        frames_.push_back({f.sequence, bytes(d, d + f.data_bytes), bytes(m, m + f.metadata_bytes), f.width, f.height,
                           f.frame_format});
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<frame_copy> frames_;
    size_t entered_ = 0;
    bool held_ = false;
};

inline uint32_t header_pts(const bytes& header) {
    return header.size() >= 6 ? static_cast<uint32_t>(header[2] | header[3] << 8 | header[4] << 16 | header[5] << 24)
                              : 0;
}

inline uint32_t fourcc(const char* text) {
    return static_cast<uint32_t>(text[0]) << 24 | static_cast<uint32_t>(text[1]) << 16 |
           static_cast<uint32_t>(text[2]) << 8 | static_cast<uint32_t>(text[3]);
}

}  // namespace uvc_wire
