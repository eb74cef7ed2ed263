// Timestamps and frame numbers of the coded-light camera: from the presentation time and the
// frame counter of the frame's metadata, or, when a frame lacks them, from the 32-bit tick the
// camera writes into the first image bytes and a running count.
#pragma once
#include <cstdint>
#include <mutex>

#include "timestamp-reader.h"
#include "unwrapped-clock.h"

namespace liborvix {

// The image tick.
class mq210_timestamp_reader : public frame_timestamp_reader {
public:
    mq210_timestamp_reader() = default;

    double get_frame_timestamp(const request_mapping& mode, const platform::frame_object& fo) override;
    unsigned long long get_frame_counter(const request_mapping& mode, const platform::frame_object& fo) const override;
    ox2_timestamp_domain get_frame_timestamp_domain(const request_mapping& mode,
                                                    const platform::frame_object& fo) const override;
    void reset() override;

private:
    unwrapped_clock ticks_;
    mutable uint64_t counter_ = 0;
    mutable std::recursive_mutex mutex_;
};

// The metadata's presentation time. Frames without a usable UVC header go to the image tick,
// with one warning per open.
class mq210_timestamp_reader_from_metadata : public frame_timestamp_reader {
public:
    mq210_timestamp_reader_from_metadata();

    double get_frame_timestamp(const request_mapping& mode, const platform::frame_object& fo) override;
    unsigned long long get_frame_counter(const request_mapping& mode, const platform::frame_object& fo) const override;
    ox2_timestamp_domain get_frame_timestamp_domain(const request_mapping& mode,
                                                    const platform::frame_object& fo) const override;
    void reset() override;

private:
    static bool has_uvc_header(const platform::frame_object& fo);
    static bool has_frame_counter(const platform::frame_object& fo);

    mq210_timestamp_reader backup_;
    bool warned_ = false;
    mutable std::recursive_mutex mutex_;
    unwrapped_clock presentation_time_;
};

}  // namespace liborvix
