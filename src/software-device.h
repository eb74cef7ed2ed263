// A device the application fills by hand: named software sensors with declared video streams, fed
// with frames whose pixels the application owns. Everything runs on the caller's thread.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/extension.h"
#include "device.h"
#include "liborvix2/h/ox2_software_device.h"
#include "sensor.h"

namespace liborvix {

class software_sensor;
class video_stream_profile_interface;

class software_device : public device {
public:
    software_device();
    ~software_device() override;

    software_sensor& add_software_sensor(const std::string& name);
    // std::runtime_error "Requested index is out of range!" for a negative index or one past the end.
    software_sensor& get_software_sensor(int index);
    // Every stream of the device's software sensors is one extrinsics group (0) whose reference is
    // the first stream added, so the extrinsics the application registers between its streams
    // are the device's: recordings carry them, align and point clouds find them.
    void add_to_extrinsics_group(const stream_interface& stream) { register_stream_to_extrinsic_group(stream, 0); }
    // Takes effect at the next create_matcher.
    void set_matcher_type(ox2_matchers matcher);
    // The matcher tree of the chosen kind over the streams of every software sensor.
    std::shared_ptr<matcher> create_matcher(const frame_holder& frame) const override;

private:
    std::vector<std::shared_ptr<software_sensor>> software_sensors_;
    ox2_matchers matcher_ = OX2_MATCHER_DEFAULT;
};
MAP_EXTENSION(OX2_EXTENSION_SOFTWARE_DEVICE, software_device);

class software_sensor : public sensor_base {
public:
    software_sensor(std::string name, software_device* owner);

    // std::runtime_error "Stream unique ID already exist!" when a stream of this sensor has `uid`.
    std::shared_ptr<stream_profile_interface> add_video_stream(ox2_video_stream video_stream);

    stream_profiles init_stream_profiles() override;
    void open(const stream_profiles& requests) override;
    void close() override;
    void start(std::shared_ptr<ox2_frame_callback> callback) override;
    void stop() override;

    // Hands the pixels to the user callback as a frame, without copying them. A push that throws
    // leaves the pixels with the application: the record's deleter is not called. One that returns
    // hands them over, and the deleter runs exactly once: after the frame's last release when it is
    // delivered, before returning when it is dropped (the application lowered the cap and holds
    // that many frames, or the stream stopped meanwhile). Refused: a profile that is not a video
    // stream of this sensor, a stride shorter than a row, or bytes per pixel other than the
    // stream format's (invalid_value_exception); a push before the first start or after a stop
    // (wrong_api_call_sequence_exception).
    void on_video_frame(ox2_software_video_frame frame);

    void add_read_only_option(ox2_option option, float val);
    void update_read_only_option(ox2_option option, float val);

private:
    // Adds `profile` unless a stream of the sensor has its unique id.
    bool add_unless_taken(const std::shared_ptr<stream_profile_interface>& profile);
    // The sensor's own video profile a frame record names; invalid_value_exception otherwise.
    // Under the push lock.
    std::shared_ptr<video_stream_profile_interface> profile_of(const ox2_software_video_frame& frame) const;
    static void check_geometry(const ox2_software_video_frame& frame, const video_stream_profile_interface& profile);

    software_device* const owner_;
    stream_profiles profiles_;
    // What a push reads while other threads change it: the profile list, which may grow while
    // frames flow, and the frame source's archives, which a stop on another thread replaces only
    // while no push is allocating from them. Never held while the user callback runs.
    std::mutex push_mutex_;
};
MAP_EXTENSION(OX2_EXTENSION_SOFTWARE_SENSOR, software_sensor);

}  // namespace liborvix
