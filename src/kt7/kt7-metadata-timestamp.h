// Timestamps and frame numbers of stereo UVC frames from the camera's own metadata: the payload
// header's presentation time and the capture-timing block's frame counter, per pin (depth, and
// every other format). A pin that has not shown metadata since the last reset asks the wrapped
// reader instead.
#pragma once
#include <atomic>
#include <memory>

#include "timestamp-reader.h"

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
    // Forgets the metadata seen and re-arms the missing-metadata warning; the wrapped reader keeps
    // its counts.
    void reset() override;

private:
    static size_t pin_of(const request_mapping& mode);

    // The state is three flags, each atomic, so no call takes a lock of its own (the frame path
    // asks three questions per frame); the wrapped reader guards its counts itself.
    std::unique_ptr<frame_timestamp_reader> backup_timestamp_reader_;
    std::atomic<bool> has_metadata_[2];
    std::atomic<bool> one_time_note_{false};
};

}  // namespace liborvix
