// The frame object model: the common frame class and its seven kinds.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/streaming.h"
#include "frame-additional-data.h"
#include "frame-continuation.h"
#include "frame-holder.h"
#include "metadata-parser.h"

namespace liborvix {

class archive_interface;

// A frame lives in its archive: a pool slot, a heap object or a recycled buffer. Moving one (the
// archive does, between those places) carries bytes, owner, count, kept flag, continuation and the
// per-frame facts; stream, sensor and the pool mark stay with the object.
class frame : public frame_interface {
public:
    frame() = default;
    frame(frame&& other) noexcept;
    frame& operator=(frame&& other) noexcept;
    frame(const frame&) = delete;
    frame& operator=(const frame&) = delete;
    // Drops a pending continuation unrun: only release() gives a lent buffer back.
    ~frame() override;

    std::shared_ptr<sensor_interface> get_sensor() const override;
    void set_sensor(std::shared_ptr<sensor_interface> sensor) override { sensor_ = sensor; }

    long long get_frame_metadata(const ox2_frame_metadata_value& id) const override;
    bool supports_frame_metadata(const ox2_frame_metadata_value& id) const override;
    // The lent bytes while a continuation guards them, else the frame's own.
    const uint8_t* get_frame_data() const override;
    ox2_time_t get_frame_timestamp() const override { return additional_data.timestamp; }
    ox2_timestamp_domain get_frame_timestamp_domain() const override { return additional_data.timestamp_domain; }
    void set_timestamp(ox2_time_t timestamp) override { additional_data.timestamp = timestamp; }
    unsigned long long get_frame_number() const override { return additional_data.frame_number; }
    void set_timestamp_domain(ox2_timestamp_domain domain) override { additional_data.timestamp_domain = domain; }
    ox2_time_t get_frame_system_time() const override { return additional_data.system_time; }
    std::shared_ptr<stream_profile_interface> get_stream() const override { return stream_; }
    stream_profile_interface* peek_stream() const override { return stream_.get(); }
    void set_stream(std::shared_ptr<stream_profile_interface> stream) override { stream_ = std::move(stream); }
    ox2_time_t get_frame_callback_start_time_point() const override { return additional_data.callback_start_time; }
    void update_frame_callback_start_ts(ox2_time_t time) override { additional_data.callback_start_time = time; }

    void acquire() override { ref_count_.fetch_add(1); }
    // The release that takes the count from 1 to 0 runs the continuation and hands the frame back
    // to its archive; the frame must not be touched afterwards.
    void release() override;
    frame_interface* publish(std::shared_ptr<archive_interface> archive) override;
    // Publication of a fresh frame object in place: `archive` becomes its owner, and the caller
    // holds its one reference. Nothing else can reach the frame yet.
    void adopt(std::shared_ptr<archive_interface> archive) {
        owner_ = std::move(archive);
        ref_count_.store(1, std::memory_order_relaxed);
    }
    // The action held before runs at once.
    void attach_continuation(frame_continuation&& continuation) override { on_release_ = std::move(continuation); }
    void disable_continuation() override { on_release_.reset(); }

    void log_callback_start(ox2_time_t time) override;
    void log_callback_end(ox2_time_t time) const override;

    archive_interface* get_owner() const override { return owner_.get(); }
    // Hands the owner reference to the caller (an archive keeping a released frame's bytes).
    std::shared_ptr<archive_interface> detach_owner() { return std::move(owner_); }
    void mark_fixed() override { fixed_ = true; }
    bool is_fixed() const override { return fixed_; }
    void keep() override;

    // Puts a handed-back frame object in the state of a new one, for the next frame of its pool
    // slot, without destroying and rebuilding it. The per-frame facts stay: every publication
    // writes them whole. Each kind with fields of its own resets them too (called through the
    // kind's own type, by its archive).
    void recycle_in_place();

    // The display name of the stream type, "UNKNOWN" for a frame without a stream.
    const char* stream_type_name() const;

    std::vector<uint8_t> data;
    frame_additional_data additional_data;

private:
    std::atomic<int> ref_count_{0};
    std::shared_ptr<archive_interface> owner_;
    std::weak_ptr<sensor_interface> sensor_;
    frame_continuation on_release_;
    bool fixed_ = false;
    std::atomic<bool> kept_{false};
    std::shared_ptr<stream_profile_interface> stream_;
};

class video_frame : public frame {
public:
    video_frame() = default;
    video_frame(video_frame&& other) noexcept;
    video_frame& operator=(video_frame&& other) noexcept;

    int get_width() const { return width_; }
    int get_height() const { return height_; }
    int get_stride() const { return stride_; }
    int get_bpp() const { return bpp_; }  // bits per pixel
    // Bytes that can be read from get_frame_data(): the frame's own buffer, or for lent bytes the
    // stride times the height their producer promised.
    size_t get_readable_size() const;

    void recycle_in_place() {
        frame::recycle_in_place();
        assign(0, 0, 0, 0);
    }

    void assign(int width, int height, int stride, int bpp) {
        width_ = width;
        height_ = height;
        stride_ = stride;
        bpp_ = bpp;
    }

private:
    int width_ = 0;
    int height_ = 0;
    int bpp_ = 0;
    int stride_ = 0;
};
MAP_EXTENSION(OX2_EXTENSION_VIDEO_FRAME, video_frame);

class depth_frame : public video_frame {
public:
    depth_frame() = default;
    depth_frame(depth_frame&& other) noexcept;
    depth_frame& operator=(depth_frame&& other) noexcept;

    frame_interface* publish(std::shared_ptr<archive_interface> archive) override;
    // Keeps the frame it was derived from too.
    void keep() override;

    // Metres at pixel (x, y): the sample there times the depth units. A frame derived from another
    // depth frame that is not Z16 itself answers from that frame. Pixels outside the frame are
    // refused with invalid_value_exception.
    float get_distance(int x, int y) const;

    // Metres per depth unit, asked from the sensor once per publication.
    float get_units() const;
    static float query_units(const std::shared_ptr<sensor_interface>& sensor);

    void recycle_in_place();

    // Holds the frame this one was derived from until this one is finally released.
    void set_original(frame_holder original);
    const frame_holder& get_original() const { return original_; }

private:
    frame_holder original_;
    // Read by any thread holding the frame, so cached atomically.
    mutable std::atomic<bool> units_known_{false};
    mutable std::atomic<float> depth_units_{0};
};
MAP_EXTENSION(OX2_EXTENSION_DEPTH_FRAME, depth_frame);

class disparity_frame : public depth_frame {
public:
    // Millimetres, asked anew on every call; 0 (and a log line) when the sensor is gone, is not a
    // stereo depth sensor or fails.
    static float query_stereo_baseline(const std::shared_ptr<sensor_interface>& sensor);
};
MAP_EXTENSION(OX2_EXTENSION_DISPARITY_FRAME, disparity_frame);

// A frame set. Each part is one frame pointer, a reference the composite owns (released by the
// continuation its builder attaches). A set of up to `inline_parts` parts keeps them in the frame
// object itself, so a pooled set needs no byte buffer; a larger one (or one given bytes by its
// builder) keeps them in its bytes, one pointer per part. Getters answer from the first part; an
// empty composite answers zeros and empties.
class composite_frame final : public frame {
public:
    static constexpr size_t inline_parts = 8;

    composite_frame() = default;
    composite_frame(composite_frame&& other) noexcept;
    composite_frame& operator=(composite_frame&& other) noexcept;

    size_t get_embedded_frames_count() const {
        return inline_count_ ? inline_count_ : data.size() / sizeof(frame_interface*);
    }
    // Borrowed; null outside the parts or for an empty slot.
    frame_interface* get_frame(size_t index) const;
    void set_frame(size_t index, frame_interface* part);
    // Makes `count` empty part slots in the frame object: at most `inline_parts`, and only in a
    // frame without bytes.
    void make_inline_slots(size_t count);
    void recycle_in_place() {
        frame::recycle_in_place();
        inline_count_ = 0;
    }

    std::shared_ptr<sensor_interface> get_sensor() const override;
    long long get_frame_metadata(const ox2_frame_metadata_value& id) const override;
    bool supports_frame_metadata(const ox2_frame_metadata_value& id) const override;
    const uint8_t* get_frame_data() const override;
    ox2_time_t get_frame_timestamp() const override;
    ox2_timestamp_domain get_frame_timestamp_domain() const override;
    unsigned long long get_frame_number() const override;
    ox2_time_t get_frame_system_time() const override;
    void keep() override;
    bool is_frame_set() const override { return true; }

private:
    frame_interface* first() const { return get_frame(0); }

    std::array<frame_interface*, inline_parts> inline_slots_{};
    size_t inline_count_ = 0;  // 0: the parts, if any, are in the bytes
};
MAP_EXTENSION(OX2_EXTENSION_COMPOSITE_FRAME, composite_frame);

// The frame as a set, or null: what a dynamic_cast answers, without walking the hierarchy for
// every part of every set (only composite_frame, which is final, says it is a set).
inline composite_frame* as_composite(frame_interface* f) {
    return f && f->is_frame_set() ? static_cast<composite_frame*>(f) : nullptr;
}

// Bytes: the motion sample its producer wrote.
class motion_frame : public frame {};
MAP_EXTENSION(OX2_EXTENSION_MOTION_FRAME, motion_frame);

// Bytes: one ox2_pose.
class pose_frame : public frame {};
MAP_EXTENSION(OX2_EXTENSION_POSE_FRAME, pose_frame);

}  // namespace liborvix
