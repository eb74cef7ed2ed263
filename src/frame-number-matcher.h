// Puts frames into one set when they carry the same frame number: for streams one sensor numbers
// alike, such as depth and its infrared streams.
#pragma once
#include <cstdint>

#include "composite-matcher.h"

namespace liborvix {

class frame_number_composite_matcher : public composite_matcher {
public:
    explicit frame_number_composite_matcher(const std::vector<std::shared_ptr<matcher>>& matchers);
    ~frame_number_composite_matcher() override { wait_for_callbacks(); }

    bool are_equivalent(frame_holder& a, frame_holder& b) override;
    bool is_smaller_than(frame_holder& a, frame_holder& b) override;
    bool skip_missing_stream(const std::vector<matcher*>& synced, matcher* missing) override;
    void clean_inactive_streams(frame_holder& f) override;
    void update_last_arrived(frame_holder& f, matcher* m) override;
    void update_next_expected(const frame_holder& f) override;

private:
    // A child whose last number is further than this from an entering frame's has stopped.
    static constexpr int64_t max_number_gap = 5;
    // A set more than this many numbers beyond a missing child's next one does not wait for it.
    static constexpr double max_wait_behind = 4.0;

    flat_map<matcher*, uint64_t> _last_arrived;  // frame number of the last frame each child took
};

}  // namespace liborvix
