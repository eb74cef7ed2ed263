#include "p900/p900-timestamp.h"

#include "image.h"

namespace liborvix {

p900_timestamp_reader::p900_timestamp_reader(std::shared_ptr<platform::time_service> ts) : time_source_(std::move(ts)) {}

size_t p900_timestamp_reader::pin_of(const request_mapping& mode) {
    if (!mode.pf) return 0;
    if (mode.pf->fourcc == pf_z16_p900.fourcc) return 1;
    if (mode.pf->fourcc == pf_confidence_p900.fourcc) return 2;
    return 0;
}

double p900_timestamp_reader::get_frame_timestamp(const request_mapping&, const platform::frame_object&) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return time_source_->get_time();
}

unsigned long long p900_timestamp_reader::get_frame_counter(const request_mapping& mode,
                                                            const platform::frame_object&) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return ++counters_[pin_of(mode)];
}

ox2_timestamp_domain p900_timestamp_reader::get_frame_timestamp_domain(const request_mapping&,
                                                                       const platform::frame_object&) const {
    return OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME;
}

void p900_timestamp_reader::reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& counter : counters_) counter = 0;
}

}  // namespace liborvix
