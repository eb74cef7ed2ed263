// The pool and publisher of one frame kind for one frame source.
#pragma once
#include <algorithm>
#include <mutex>
#include <vector>

#include "archive.h"
#include "callback-invocation.h"
#include "enum-names.h"
#include "frame-counters.h"
#include "frame.h"
#include "log.h"
#include "small-heap.h"

namespace liborvix {

// Recycles byte buffers of released frames, places published frames in a pool of 128 objects
// where it can (on the heap otherwise), refuses new frames while the user holds as many unkept
// frames as the cap allows (0: no limit and no pool), and tracks the user callbacks in flight.
// Owned by shared pointers: every published frame holds its archive.
template <class T>
class frame_archive : public std::enable_shared_from_this<frame_archive<T>>, public archive_interface {
public:
    static constexpr int pool_size = 128;
    // Free frames more than this many milliseconds of frame time older than a new frame are dropped.
    static constexpr ox2_time_t recycling_age_limit_ms = 1000;

    frame_archive(std::atomic<uint32_t>* max_frame_queue_size, std::shared_ptr<platform::time_service> time_service,
                  std::shared_ptr<md_parser_map> parsers)
        : max_frame_queue_size_(max_frame_queue_size), time_service_(std::move(time_service)),
          md_parsers_(std::move(parsers)) {}

    ~frame_archive() override {
        if (frames_held_at_flush_ > 0)
            LOG_INFO("All frames from stream 0x" << static_cast<const void*>(this) << " are now released by the user");
    }

    std::shared_ptr<sensor_interface> get_sensor() const override { return sensor_.lock(); }
    void set_sensor(std::shared_ptr<sensor_interface> sensor) override { sensor_ = sensor; }

    callback_invocation_holder begin_callback() override { return callbacks_.begin(); }

    frame_interface* alloc_and_track(size_t size, const frame_additional_data& additional_data,
                                     bool requires_memory) override {
        // A frame without bytes of its own, while no free bytes wait to be dropped, is made where
        // it is published: no back buffer to build, move into the slot and destroy.
        if (!requires_memory && recycled_count_.load(std::memory_order_relaxed) == 0)
            return publish_in_place(additional_data);
        T back_buffer = alloc_frame(size, additional_data, requires_memory);
        return track_frame(back_buffer);
    }

    std::shared_ptr<md_parser_map> get_md_parsers() const override { return md_parsers_; }

    void flush() override {
        frame_pool_.stop_allocating();
        callbacks_.stop_allocating();
        recycling_on_ = false;

        const int own = callbacks_.in_flight_on_this_thread();
        const int others = callbacks_.in_flight() - own;
        if (others > 0)
            LOG_WARNING(others << " callbacks are still running on some other threads. Waiting until all callbacks return...");
        if (own > 0)
            LOG_WARNING("Flushing frames from inside " << own
                                                       << " of their own callbacks: not waiting for the callbacks of this thread");
        callbacks_.wait_for_other_threads();

        drop_recycled_frames();

        frames_held_at_flush_ = frame_pool_.get_size();
        if (frames_held_at_flush_ > 0)
            LOG_INFO("The user was holding on to " << frames_held_at_flush_ << " frames after stream 0x"
                                                   << static_cast<const void*>(this) << " stopped");
    }

    frame_interface* publish_frame(frame_interface* published) override {
        T* slot = take_slot();
        if (slot) *slot = std::move(*static_cast<T*>(published));
        return slot;
    }

    void unpublish_frame(frame_interface* released) override {
        if (!released) return;
        auto f = static_cast<T*>(released);
        frame_counters::frames_in_use.fetch_sub(1, std::memory_order_relaxed);
        if (is_logged(OX2_LOG_SEVERITY_DEBUG)) log_frame_callback_end(f);
        f->keep();  // counts through the owner, so before the owner reference leaves the frame
        // The frame's reference to this archive may be the last one, so it goes only when nothing
        // here is touched any more (the pool slot is given back before).
        std::shared_ptr<archive_interface> last_reference = f->detach_owner();
        // Only bytes of the frame's own can serve a later allocation; a frame that lent a
        // backend buffer has none and would only lengthen the list every allocation scans (and
        // needs no lock).
        if (recycling_on_ && !f->data.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            recycled_frames_.push_back({std::move(f->data), f->additional_data.timestamp});
            recycled_count_.store(recycled_frames_.size(), std::memory_order_relaxed);
        }
        if (f->is_fixed()) {
            f->recycle_in_place();
            frame_pool_.deallocate_reset(f);
        } else {
            delete f;
        }
    }

    void keep_frame(frame_interface*) override { --published_count_; }

    void stop_recycling() override {
        recycling_on_ = false;
        drop_recycled_frames();
    }

    // A back buffer: a frame not yet published, with the bytes of a free frame of the same size
    // when there is one (their old content stays until the producer writes).
    T alloc_frame(size_t size, const frame_additional_data& additional_data, bool requires_memory) {
        T back_buffer;
        // Frames of lent bytes skip the lock while nothing waits for recycling.
        if (requires_memory || recycled_count_.load(std::memory_order_relaxed) > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (requires_memory) {
                auto same_size = std::find_if(recycled_frames_.begin(), recycled_frames_.end(),
                                              [size](const recycled_bytes& r) { return r.data.size() == size; });
                if (same_size != recycled_frames_.end()) {
                    back_buffer.data = std::move(same_size->data);
                    recycled_frames_.erase(same_size);
                }
            }
            const ox2_time_t now = additional_data.timestamp;
            recycled_frames_.erase(std::remove_if(recycled_frames_.begin(), recycled_frames_.end(),
                                                  [now](const recycled_bytes& r) {
                                                      return r.timestamp + recycling_age_limit_ms < now;
                                                  }),
                                   recycled_frames_.end());
            recycled_count_.store(recycled_frames_.size(), std::memory_order_relaxed);
        }
        if (requires_memory) back_buffer.data.resize(size, 0);
        back_buffer.additional_data = additional_data;
        return back_buffer;
    }

    // Publishing touches only the pool (locked on its own) and atomic counts.
    frame_interface* track_frame(T& f) {
        std::shared_ptr<archive_interface> self = this->shared_from_this();
        auto published = f.publish(std::move(self));
        if (published) {
            published->acquire();
            return published;
        }
        LOG_DEBUG("publish(...) failed");
        return nullptr;
    }

    // What publish_frame followed by track_frame's acquire give, for a frame that has nothing
    // but its per-frame facts yet: they are written straight into the slot it is published in.
    frame_interface* publish_in_place(const frame_additional_data& additional_data) {
        std::shared_ptr<archive_interface> self = this->shared_from_this();
        T* slot = take_slot();
        if (!slot) {
            LOG_DEBUG("publish(...) failed");
            return nullptr;
        }
        slot->additional_data = additional_data;
        slot->adopt(std::move(self));
        return slot;
    }

    // For tests and diagnostics.
    size_t recycled_frames_count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return recycled_frames_.size();
    }
    uint32_t published_count() const { return published_count_.load(); }

private:
    // A fresh frame object for a publication, counted as published: a pool slot while the cap
    // allows one, a heap object otherwise; null when the user holds as many frames as the cap.
    T* take_slot() {
        const uint32_t max = max_frame_queue_size_->load();
        if (max && published_count_.load() >= max) {
            LOG_DEBUG("User didn't release frame resource.");
            return nullptr;
        }
        T* slot = max ? frame_pool_.allocate() : nullptr;
        if (slot)
            slot->mark_fixed();
        else
            slot = new T();
        ++published_count_;
        frame_counters::frames_in_use.fetch_add(1, std::memory_order_relaxed);
        return slot;
    }

    void drop_recycled_frames() {
        std::vector<recycled_bytes> dropped;  // freed after the lock is released
        std::lock_guard<std::mutex> lock(mutex_);
        recycled_frames_.swap(dropped);
        recycled_count_.store(0, std::memory_order_relaxed);
    }

    void log_frame_callback_end(T* f) const {
        auto profile = f->get_stream();
        if (!profile) return;
        const ox2_time_t end = time_service_ ? time_service_->get_time() : 0;
        const uint32_t fps = profile->get_framerate();
        const uint64_t limit = 1000 / (static_cast<uint64_t>(fps) + 1);
        const ox2_time_t start = f->get_frame_callback_start_time_point();
        const char* type = get_string(profile->get_stream_type());
        LOG_DEBUG("CallbackFinished," << type << "," << f->get_frame_number() << ",DispatchedAt," << end);
        // A frame handed on without a user callback (a played one) has no start: no duration.
        if (start == 0) return;
        const double duration = end - start;
        if (duration > static_cast<double>(limit))
            LOG_DEBUG("Frame Callback [" << type << "#" << f->get_frame_number() << "] overdue. (Duration: " << duration
                                         << "ms, FPS: " << fps << ", Max Duration: " << limit << "ms)");
    }

    std::atomic<uint32_t>* max_frame_queue_size_;
    // Frames published and neither kept nor released.
    std::atomic<uint32_t> published_count_{0};
    small_heap<T, pool_size> frame_pool_;
    callback_tracker callbacks_;
    // What a released frame leaves for recycling: its bytes, and its timestamp for dropping them
    // once stale. Only bytes, so that neither a frame's other state nor this archive is kept.
    struct recycled_bytes {
        std::vector<uint8_t> data;
        ox2_time_t timestamp;
    };
    std::vector<recycled_bytes> recycled_frames_;  // oldest first
    std::atomic<size_t> recycled_count_{0};  // its size, read without the lock
    std::atomic<bool> recycling_on_{true};
    int frames_held_at_flush_ = 0;
    std::mutex mutex_;  // guards recycled_frames_; nothing but bytes is freed under it
    std::shared_ptr<platform::time_service> time_service_;
    std::shared_ptr<md_parser_map> md_parsers_;
    std::weak_ptr<sensor_interface> sensor_;
};

}  // namespace liborvix
