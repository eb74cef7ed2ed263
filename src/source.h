// What a frame producer owns to make frames and hand them to its user: one archive per frame kind,
// the user's callback, the clock, and the cap on frames of one kind the user may hold.
#pragma once
#include <atomic>
#include <array>
#include <memory>
#include <mutex>

#include "archive.h"
#include "frame-holder.h"
#include "metadata-parser.h"
#include "option.h"
#include "time-service.h"

struct ox2_frame_callback;

namespace liborvix {

class frame_source {
public:
    // `max_publish_list_size`: frames of one kind the user may hold (0: no limit).
    explicit frame_source(uint32_t max_publish_list_size = 16);
    virtual ~frame_source();

    frame_source(const frame_source&) = delete;
    frame_source& operator=(const frame_source&) = delete;

    // Fresh archives of every kind, sharing the parsers; archives made before are let go (frames
    // in the user's hands keep theirs).
    void init(std::shared_ptr<md_parser_map> parsers);

    // A published frame with one reference, or null when the user already holds the cap's number
    // of frames of that kind. Fails with wrong_api_call_sequence_exception for a kind without an
    // archive (before init, after reset, or unknown).
    frame_interface* alloc_frame(ox2_extension kind, size_t size, const frame_additional_data& additional_data,
                                 bool requires_memory) const;

    void set_sensor(const std::shared_ptr<sensor_interface>& sensor);
    void set_callback(std::shared_ptr<ox2_frame_callback> callback);
    std::shared_ptr<ox2_frame_callback> get_callback() const;

    // Marks a callback in flight on the video archive (nothing without one).
    callback_invocation_holder begin_callback();
    // Hands the frame to the user callback; whatever that throws is logged and swallowed. A frame
    // of one of this source's archives that was flushed since is dropped: its stop no longer waits
    // for callbacks.
    void invoke_callback(frame_holder frame) const;

    // Every archive waits for its callbacks in flight and drops its recycled frames.
    void flush() const;
    // Drops the callback and every archive; init makes new ones.
    void reset();

    // A new option object on this source's cap (each with its own recording function).
    std::shared_ptr<option> get_published_size_option();

private:
    mutable std::mutex callback_mutex_;
    // The archive of each frame kind, by the kind's slot (ascending kind values); asked for on
    // every frame, so without a tree walk.
    static constexpr size_t kind_count = 7;
    static int slot_of(ox2_extension kind);
    std::array<std::shared_ptr<archive_interface>, kind_count> archives_;
    std::atomic<uint32_t> max_publish_list_size_;
    std::shared_ptr<ox2_frame_callback> callback_;  // read on delivery threads: atomic access only
    std::shared_ptr<platform::time_service> time_service_;
};

}  // namespace liborvix
