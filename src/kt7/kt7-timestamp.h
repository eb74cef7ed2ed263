// The plain timestamp reader: host clock at processing time, and frame numbers from counters of
// its own: one per counted format (by default depth, Z16) and one shared by every other format.
#pragma once
#include <memory>
#include <mutex>
#include <vector>

#include "timestamp-reader.h"

namespace liborvix {

class kt7_timestamp_reader : public frame_timestamp_reader {
public:
    explicit kt7_timestamp_reader(std::shared_ptr<platform::time_service> ts);
    // Counts the frames of each of `counted_fourccs` apart (other formats share one counter).
    kt7_timestamp_reader(std::shared_ptr<platform::time_service> ts, std::vector<uint32_t> counted_fourccs);

    double get_frame_timestamp(const request_mapping& mode, const platform::frame_object& fo) override;
    unsigned long long get_frame_counter(const request_mapping& mode, const platform::frame_object& fo) const override;
    ox2_timestamp_domain get_frame_timestamp_domain(const request_mapping& mode,
                                                    const platform::frame_object& fo) const override;
    void reset() override;

private:
    static constexpr uint32_t z16_fourcc = 0x5A313620;  // "Z16 "
    // 0 for the shared counter, i + 1 for counted_fourccs_[i].
    size_t pin_of(const request_mapping& mode) const;

    std::vector<uint32_t> counted_fourccs_;

    // Counters advance in const reads: each call numbers one frame.
    mutable std::vector<unsigned long long> counters_;
    std::shared_ptr<platform::time_service> time_service_;
    mutable std::recursive_mutex mutex_;
};

}  // namespace liborvix
