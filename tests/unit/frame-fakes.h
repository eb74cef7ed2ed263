// Small stand-ins for the sensors and devices that frames, archives and capability queries
// meet, and helpers to make frames.
#pragma once
#include <atomic>
#include <memory>
#include <stdexcept>

#include "core/streaming.h"
#include "core/video.h"
#include "frame.h"
#include "info-container.h"
#include "option.h"
#include "source.h"
#include "stream.h"
#include "time-service.h"

namespace ox2_test {

// Supplies inert sensors and devices that satisfy the library's interfaces, so frame and
// capability code can run without hardware. Queries return empty, null or fixed values and most
// actions do nothing, which lets a derived fake override just the calls its test depends on. The
// free functions build the other inputs: a video profile, the timing data of a frame, an
// initialised frame source, and a cast from the frame interface to a concrete type.
class fake_sensor : public liborvix::sensor_interface,
                    public liborvix::options_container,
                    public liborvix::info_container {
public:
    liborvix::stream_profiles get_stream_profiles() const override { return {}; }
    liborvix::stream_profiles get_active_streams() const override { return {}; }
    void open(const liborvix::stream_profiles&) override {}
    void close() override {}
    std::shared_ptr<ox2_notifications_callback> get_notifications_callback() const override { return nullptr; }
    void register_notifications_callback(std::shared_ptr<ox2_notifications_callback>) override {}
    // The callback is dropped and each registration gets the same token, 0, so tokens can't tell
    // registrations apart.
    int register_before_streaming_changes_callback(std::function<void(bool)>) override { return 0; }
    void unregister_before_start_callback(int) override {}
    void start(std::shared_ptr<ox2_frame_callback>) override {}
    void stop() override {}
    // Stays null even after set_frames_callback() or start(), because neither stores its argument.
    std::shared_ptr<ox2_frame_callback> get_frames_callback() const override { return nullptr; }
    void set_frames_callback(std::shared_ptr<ox2_frame_callback>) override {}
    bool is_streaming() const override { return false; }
    // The return type is a reference, so having no device can't be reported as null and has to be
    // an exception.
    liborvix::device_interface& get_device() override { throw std::logic_error("no device"); }
};

// A depth sensor that counts how often its depth units are asked for.
class fake_depth_sensor : public fake_sensor, public liborvix::depth_sensor {
public:
    explicit fake_depth_sensor(float units) : units_(units) {}
    float get_depth_scale() const override {
        // Counted on each call, so a test can tell a reused scale from a fresh query.
        ++queries;
        return units_;
    }
    // The options and info snapshots stay visible beside the depth ones.
    using liborvix::info_container::create_snapshot;
    using liborvix::info_container::enable_recording;
    using liborvix::options_container::create_snapshot;
    using liborvix::options_container::enable_recording;
    // Leaves the caller's pointer as it was; no snapshot is made.
    void create_snapshot(std::shared_ptr<liborvix::depth_sensor>&) const override {}
    void enable_recording(std::function<void(const liborvix::depth_sensor&)>) override {}

    // Mutable because the const getter increments it, atomic so that calls from several threads
    // are all counted.
    mutable std::atomic<int> queries{0};

private:
    float units_;
};

class fake_device : public liborvix::device_interface, public liborvix::info_container {
public:
    // Throws for index 0 too, in line with the sensor count of 0.
    liborvix::sensor_interface& get_sensor(size_t) override { throw std::out_of_range("no sensor"); }
    const liborvix::sensor_interface& get_sensor(size_t) const override { throw std::out_of_range("no sensor"); }
    uint32_t get_sensors_count() const override { return 0; }
    void hardware_reset() override {}
    std::shared_ptr<liborvix::matcher> create_matcher(const liborvix::frame_holder&) const override {
        return nullptr;
    }
    std::shared_ptr<liborvix::context> get_context() const override { return nullptr; }
    liborvix::platform::backend_device_group get_device_data() const override { return {}; }
    // The empty braces give group 0 and zeroed extrinsics, which is not an identity transform.
    std::pair<uint32_t, ox2_extrinsics> get_extrinsics(const liborvix::stream_interface&) const override {
        return {};
    }
    bool is_valid() const override { return true; }
};

inline std::shared_ptr<liborvix::video_stream_profile> make_video_profile(ox2_stream type, ox2_format format,
                                                                         uint32_t width, uint32_t height,
                                                                         uint32_t fps = 30) {
    auto profile = std::make_shared<liborvix::video_stream_profile>();
    profile->set_stream_type(type);
    profile->set_format(format);
    profile->set_stream_index(0);
    profile->set_dims(width, height);
    profile->set_framerate(fps);
    return profile;
}

// Frames stamped with a timestamp alone all share number 0; pass numbers where order or gaps
// matter.
inline liborvix::frame_additional_data stamped(double timestamp, unsigned long long number = 0) {
    liborvix::frame_additional_data data;
    data.timestamp = timestamp;
    data.frame_number = number;
    return data;
}

// A frame source with its archives, holding at most `cap` frames of a kind.
inline std::unique_ptr<liborvix::frame_source> make_source(uint32_t cap = 16) {
    auto source = std::make_unique<liborvix::frame_source>(cap);
    // The parser map is empty, so no metadata parsers are registered.
    source->init(std::make_shared<liborvix::md_parser_map>());
    return source;
}

// The cast is unchecked and leaves ownership alone: T must be the frame's real type or a base of
// it.
template <class T = liborvix::frame>
T* as(liborvix::frame_interface* f) {
    return static_cast<T*>(f);
}

}  // namespace ox2_test
