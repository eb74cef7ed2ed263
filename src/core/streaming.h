// The interfaces of streams, stream profiles, frames, sensors and devices, as the frame layer and
// the exported API see them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/extension.h"
#include "core/info.h"
#include "backend-records.h"
#include "core/options.h"
#include "liborvix2/h/ox2_geometry.h"
#include "liborvix2/h/ox2_types.h"

struct ox2_frame_callback;
struct ox2_notifications_callback;

namespace liborvix {

class archive_interface;
class device_interface;
class frame_continuation;
class frame_holder;
class matcher;
class context;
class sensor_interface;

// The identity of one stream: type, index and a process-wide unique id. Streams and profiles are
// owned by shared pointers and hand out references to themselves (the extrinsics graph holds them
// weakly).
class stream_interface : public std::enable_shared_from_this<stream_interface> {
public:
    virtual ~stream_interface() = default;
    virtual int get_stream_index() const = 0;
    virtual void set_stream_index(int index) = 0;
    virtual int get_unique_id() const = 0;
    virtual void set_unique_id(int id) = 0;
    virtual ox2_stream get_stream_type() const = 0;
    virtual void set_stream_type(ox2_stream stream) = 0;
};

// One way a stream can run: format, frame rate, and (in derived interfaces) size and intrinsics.
class stream_profile_interface : public stream_interface, public recordable<stream_profile_interface> {
public:
    virtual ox2_format get_format() const = 0;
    virtual void set_format(ox2_format format) = 0;
    virtual uint32_t get_framerate() const = 0;
    virtual void set_framerate(uint32_t fps) = 0;
    virtual bool is_default() const = 0;
    virtual void make_default() = 0;
    // A new profile owned by one shared pointer, with a fresh unique id and this frame rate.
    virtual std::shared_ptr<stream_profile_interface> clone() const = 0;
    // The exported handle record of this profile (borrowed by the application).
    virtual ox2_stream_profile* get_c_wrapper() const = 0;
    virtual void set_c_wrapper(ox2_stream_profile* wrapper) = 0;
};

using stream_profiles = std::vector<std::shared_ptr<stream_profile_interface>>;

// A requested profile as a plain record.
struct stream_profile {
    ox2_stream stream;
    int index;
    uint32_t width;
    uint32_t height;
    uint32_t fps;
    ox2_format format;
};

inline bool operator==(const stream_profile& a, const stream_profile& b) {
    return a.stream == b.stream && a.index == b.index && a.width == b.width && a.height == b.height &&
           a.fps == b.fps && a.format == b.format;
}

class sensor_part {
public:
    virtual std::shared_ptr<sensor_interface> get_sensor() const = 0;
    virtual void set_sensor(std::shared_ptr<sensor_interface> sensor) = 0;
    virtual ~sensor_part() = default;
};

// A reference-counted frame. Its last release runs its continuation and hands it back to the
// archive that published it.
class frame_interface : public sensor_part {
public:
    virtual long long get_frame_metadata(const ox2_frame_metadata_value& id) const = 0;
    virtual bool supports_frame_metadata(const ox2_frame_metadata_value& id) const = 0;
    virtual const uint8_t* get_frame_data() const = 0;
    virtual ox2_time_t get_frame_timestamp() const = 0;
    virtual ox2_timestamp_domain get_frame_timestamp_domain() const = 0;
    virtual void set_timestamp(ox2_time_t timestamp) = 0;
    virtual unsigned long long get_frame_number() const = 0;
    virtual void set_timestamp_domain(ox2_timestamp_domain domain) = 0;
    virtual ox2_time_t get_frame_system_time() const = 0;
    virtual std::shared_ptr<stream_profile_interface> get_stream() const = 0;
    // The same profile, borrowed for as long as the frame holds it: no reference count touched
    // (matchers ask for it several times per frame).
    virtual stream_profile_interface* peek_stream() const = 0;
    virtual void set_stream(std::shared_ptr<stream_profile_interface> stream) = 0;
    virtual ox2_time_t get_frame_callback_start_time_point() const = 0;
    virtual void update_frame_callback_start_ts(ox2_time_t time) = 0;
    virtual void acquire() = 0;
    virtual void release() = 0;
    // Hands the frame to `archive`; returns the object that now represents it, or null when the
    // archive refuses it.
    virtual frame_interface* publish(std::shared_ptr<archive_interface> archive) = 0;
    virtual void attach_continuation(frame_continuation&& continuation) = 0;
    virtual void disable_continuation() = 0;
    virtual void log_callback_start(ox2_time_t time) = 0;
    virtual void log_callback_end(ox2_time_t time) const = 0;
    virtual archive_interface* get_owner() const = 0;
    virtual void mark_fixed() = 0;
    virtual bool is_fixed() const = 0;
    // Takes the frame out of its archive's count of frames the user holds (once per publication).
    virtual void keep() = 0;
    // True for a frame set only: asked for every part of every set, cheaper than a cast.
    virtual bool is_frame_set() const { return false; }
};

inline ox2_frame* to_handle(frame_interface* frame) { return reinterpret_cast<ox2_frame*>(frame); }
inline frame_interface* from_handle(ox2_frame* frame) { return reinterpret_cast<frame_interface*>(frame); }
inline const frame_interface* from_handle(const ox2_frame* frame) {
    return reinterpret_cast<const frame_interface*>(frame);
}

// The face of every sensor.
class sensor_interface : public virtual info_interface, public virtual options_interface {
public:
    virtual stream_profiles get_stream_profiles() const = 0;
    virtual stream_profiles get_active_streams() const = 0;
    virtual void open(const stream_profiles& requests) = 0;
    virtual void close() = 0;
    virtual std::shared_ptr<ox2_notifications_callback> get_notifications_callback() const = 0;
    virtual void register_notifications_callback(std::shared_ptr<ox2_notifications_callback> callback) = 0;
    virtual int register_before_streaming_changes_callback(std::function<void(bool)> callback) = 0;
    virtual void unregister_before_start_callback(int token) = 0;
    virtual void start(std::shared_ptr<ox2_frame_callback> callback) = 0;
    virtual void stop() = 0;
    virtual std::shared_ptr<ox2_frame_callback> get_frames_callback() const = 0;
    virtual void set_frames_callback(std::shared_ptr<ox2_frame_callback> callback) = 0;
    virtual bool is_streaming() const = 0;
    virtual device_interface& get_device() = 0;
};

// The face of every device.
class device_interface : public virtual info_interface, public std::enable_shared_from_this<device_interface> {
public:
    virtual sensor_interface& get_sensor(size_t index) = 0;
    virtual const sensor_interface& get_sensor(size_t index) const = 0;
    virtual uint32_t get_sensors_count() const = 0;
    virtual void hardware_reset() = 0;
    virtual std::shared_ptr<matcher> create_matcher(const frame_holder& frame) const = 0;
    virtual std::shared_ptr<context> get_context() const = 0;
    // The interfaces the device was made from (empty for devices not built from the bus).
    virtual platform::backend_device_group get_device_data() const = 0;
    // The group index in which `stream` was registered and the transform from that group's
    // reference stream to it.
    virtual std::pair<uint32_t, ox2_extrinsics> get_extrinsics(const stream_interface& stream) const = 0;
    // False once the device was disconnected.
    virtual bool is_valid() const = 0;
};

}  // namespace liborvix
