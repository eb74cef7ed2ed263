// Stream identities and the stream profiles every sensor hands out and every frame carries.
#pragma once
#include <functional>
#include <memory>

#include "core/motion.h"
#include "core/streaming.h"
#include "core/video.h"
#include "handles.h"
#include "lazy.h"
#include "platform-stream-profile.h"

namespace liborvix {

// A stream of a device (depth, infrared 2, ...) with a unique id drawn at construction.
class stream : public stream_interface {
public:
    stream(ox2_stream type, int index);

    int get_stream_index() const override { return index_; }
    void set_stream_index(int index) override { index_ = index; }
    int get_unique_id() const override { return uid_; }
    void set_unique_id(int uid) override { uid_ = uid; }
    ox2_stream get_stream_type() const override { return type_; }
    void set_stream_type(ox2_stream type) override { type_ = type; }

private:
    int index_;
    int uid_;
    ox2_stream type_;
};

// Keeps the native mode a profile was made from, for request resolution.
class backend_stream_profile {
public:
    explicit backend_stream_profile(platform::stream_profile sp) : backend_profile_(sp) {}
    virtual ~backend_stream_profile() = default;
    platform::stream_profile get_backend_profile() const { return backend_profile_; }

private:
    platform::stream_profile backend_profile_;
};

// Profiles are configured by the thread that builds them before they are shared, and only read
// afterwards; they take no lock.
class stream_profile_base : public virtual stream_profile_interface, public backend_stream_profile {
public:
    explicit stream_profile_base(platform::stream_profile sp = {});
    stream_profile_base(const stream_profile_base&) = delete;
    stream_profile_base& operator=(const stream_profile_base&) = delete;

    int get_stream_index() const override { return index_; }
    void set_stream_index(int index) override { index_ = index; }
    int get_unique_id() const override { return uid_; }
    void set_unique_id(int uid) override { uid_ = uid; }
    ox2_stream get_stream_type() const override { return type_; }
    void set_stream_type(ox2_stream type) override { type_ = type; }
    ox2_format get_format() const override { return format_; }
    void set_format(ox2_format format) override { format_ = format; }
    uint32_t get_framerate() const override { return framerate_; }
    void set_framerate(uint32_t fps) override { framerate_ = fps; }
    bool is_default() const override { return is_default_; }
    void make_default() override { is_default_ = true; }

    // Identity, format and the default flag are not copied: the caller sets what it wants.
    std::shared_ptr<stream_profile_interface> clone() const override;

    ox2_stream_profile* get_c_wrapper() const override { return c_wrapper_; }
    void set_c_wrapper(ox2_stream_profile* wrapper) override { c_wrapper_ = wrapper; }

    // The profile itself, not a copy.
    void create_snapshot(std::shared_ptr<stream_profile_interface>& snapshot) const override;
    // Profiles are not recorded on their own: always fails.
    void enable_recording(std::function<void(const stream_profile_interface&)> recording_function) override;

private:
    int index_ = 1;
    int uid_ = 0;
    ox2_stream type_ = OX2_STREAM_ANY;
    ox2_format format_ = OX2_FORMAT_ANY;
    uint32_t framerate_ = 0;
    bool is_default_ = false;
    ox2_stream_profile embedded_wrapper_;
    ox2_stream_profile* c_wrapper_;
};

class video_stream_profile : public virtual video_stream_profile_interface,
                             public stream_profile_base,
                             public extension_snapshot {
public:
    explicit video_stream_profile(platform::stream_profile sp = {});

    ox2_intrinsics get_intrinsics() const override { return intrinsics_(); }
    void set_intrinsics(std::function<ox2_intrinsics()> intrinsics) override { intrinsics_ = std::move(intrinsics); }
    uint32_t get_width() const override { return width_; }
    uint32_t get_height() const override { return height_; }
    void set_dims(uint32_t width, uint32_t height) override {
        width_ = width;
        height_ = height;
    }

    // Keeps the size, and the intrinsics function as it is now (computed late, like the source's).
    std::shared_ptr<stream_profile_interface> clone() const override;

    void update(std::shared_ptr<extension_snapshot>) override {}

    // Size, frame rate, index, type, unique id and format; the default flag and intrinsics take no part.
    bool operator==(const video_stream_profile& other) const;

private:
    std::function<ox2_intrinsics()> intrinsics_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

// Cloning a motion profile yields a plain profile (stream_profile_base::clone).
class motion_stream_profile : public motion_stream_profile_interface,
                              public stream_profile_base,
                              public extension_snapshot {
public:
    explicit motion_stream_profile(platform::stream_profile sp = {});

    ox2_motion_device_intrinsic get_intrinsics() const override { return intrinsics_(); }
    void set_intrinsics(std::function<ox2_motion_device_intrinsic()> intrinsics) override {
        intrinsics_ = std::move(intrinsics);
    }

    void update(std::shared_ptr<extension_snapshot>) override {}

private:
    std::function<ox2_motion_device_intrinsic()> intrinsics_;
};

}  // namespace liborvix
