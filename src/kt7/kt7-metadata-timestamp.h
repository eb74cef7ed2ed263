// Timestamps and frame numbers of stereo UVC frames from the camera's own metadata: the payload
// header's presentation time (a 32-bit microsecond clock, unwrapped) and the capture-timing
// block's frame counter, per pin (depth, and every other format). A pin that has not shown
// metadata since the last reset asks the wrapped reader instead.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>

#include "timestamp-reader.h"
#include "unwrapped-clock.h"

namespace liborvix {

class kt7_timestamp_reader_from_metadata : public frame_timestamp_reader {
public:
    explicit kt7_timestamp_reader_from_metadata(std::unique_ptr<frame_timestamp_reader> backup_timestamp_reader);

    // Some byte of the first `size` metadata bytes is not zero.
    bool has_metadata(const request_mapping& mode, const void* metadata, size_t metadata_size) const;

    double get_frame_timestamp(const request_mapping& mode, const platform::frame_object& fo) override;
    unsigned long long get_frame_counter(const request_mapping& mode, const platform::frame_object& fo) const override;
    ox2_timestamp_domain get_frame_timestamp_domain(const request_mapping& mode,
                                                    const platform::frame_object& fo) const override;
    // Forgets the metadata seen, the clocks and the numbers handed out, and re-arms the
    // missing-metadata warning; the wrapped reader keeps its counts.
    void reset() override;

private:
    static constexpr size_t pin_count = 2;
    static size_t pin_of(const request_mapping& mode);
    static bool has_capture_timing(const platform::frame_object& fo);

    // What each pin has handed out since the last reset. Once a pin has taken frame numbers from
    // the camera, a frame without the capture-timing block continues them: falling back to the
    // wrapped reader's own count would repeat numbers.
    struct pin_state {
        unwrapped_clock presentation_time;
        bool numbered_by_camera = false;
        unsigned long long last_number = 0;
    };

    // The flags are atomic and read without a lock; the pins' state takes the lock (the streams
    // of one pin may be delivered on threads of their own). The wrapped reader guards its counts
    // itself.
    std::unique_ptr<frame_timestamp_reader> backup_timestamp_reader_;
    std::atomic<bool> has_metadata_[pin_count];
    std::atomic<bool> one_time_note_{false};
    mutable std::mutex pins_mutex_;
    mutable pin_state pins_[pin_count];
};

}  // namespace liborvix
