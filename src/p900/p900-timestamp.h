// Host-clock timestamps for the lidar-type camera, with one frame counter per kind of image.
#pragma once
#include <memory>
#include <mutex>

#include "timestamp-reader.h"

namespace liborvix {

class p900_timestamp_reader : public frame_timestamp_reader {
public:
    explicit p900_timestamp_reader(std::shared_ptr<platform::time_service> ts);

    double get_frame_timestamp(const request_mapping& mode, const platform::frame_object& fo) override;
    unsigned long long get_frame_counter(const request_mapping& mode, const platform::frame_object& fo) const override;
    ox2_timestamp_domain get_frame_timestamp_domain(const request_mapping& mode,
                                                    const platform::frame_object& fo) const override;
    void reset() override;

private:
    // Infrared (and anything unknown) 0, depth 1, confidence 2.
    static size_t pin_of(const request_mapping& mode);

    // Counters advance in const reads: each call numbers one frame.
    mutable unsigned long long counters_[3] = {};
    std::shared_ptr<platform::time_service> time_source_;
    mutable std::recursive_mutex mutex_;
};

}  // namespace liborvix
