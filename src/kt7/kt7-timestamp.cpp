/*
 * Stamps and numbers frames without reading anything from the frame object: the time comes from
 * the time service, the number from a counter chosen by the pixel format of the mode. One mutex
 * covers clock reads, counting and reset. Asking for a number advances its counter, so it must be
 * asked for once per frame.
 */
#include "kt7/kt7-timestamp.h"

namespace liborvix {

kt7_timestamp_reader::kt7_timestamp_reader(std::shared_ptr<platform::time_service> ts)
    : kt7_timestamp_reader(std::move(ts), {z16_fourcc}) {}

// counters_ is sized from counted_fourccs_, which therefore has to stay declared before it in the
// class; the extra slot is the shared counter.
kt7_timestamp_reader::kt7_timestamp_reader(std::shared_ptr<platform::time_service> ts,
                                           std::vector<uint32_t> counted_fourccs)
    : counted_fourccs_(std::move(counted_fourccs)), counters_(counted_fourccs_.size() + 1, 0),
      time_service_(std::move(ts)) {}

// With the default list, a Z16 mode gives 1 and any other format, or a mode without a format,
// gives 0.
size_t kt7_timestamp_reader::pin_of(const request_mapping& mode) const {
    if (!mode.pf) return 0;
    for (size_t i = 0; i < counted_fourccs_.size(); ++i)
        if (mode.pf->fourcc == counted_fourccs_[i]) return i + 1;
    return 0;
}

double kt7_timestamp_reader::get_frame_timestamp(const request_mapping&, const platform::frame_object&) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return time_service_->get_time();
}

unsigned long long kt7_timestamp_reader::get_frame_counter(const request_mapping& mode,
                                                           const platform::frame_object&) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Incremented before it is returned, so the first frame after construction or reset is number
    // 1.
    return ++counters_[pin_of(mode)];
}

ox2_timestamp_domain kt7_timestamp_reader::get_frame_timestamp_domain(const request_mapping&,
                                                                      const platform::frame_object&) const {
    return OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME;
}

void kt7_timestamp_reader::reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& counter : counters_) counter = 0;
}

}  // namespace liborvix
