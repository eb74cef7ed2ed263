// Puts frames into one set when their timestamps lie within half a frame period of each other;
// frames stamped in different clock domains are compared by their arrival times instead. Joins
// streams of different sensors, or groups already matched by frame number.
#pragma once
#include <cstdint>
#include <utility>

#include "composite-matcher.h"

namespace liborvix {

class timestamp_composite_matcher : public composite_matcher {
public:
    explicit timestamp_composite_matcher(const std::vector<std::shared_ptr<matcher>>& matchers);
    ~timestamp_composite_matcher() override { wait_for_callbacks(); }

    // Reads the clock once for the whole entry of a frame: silence check and arrival note.
    void dispatch(frame_holder f, syncronization_environment env) override;

    bool are_equivalent(frame_holder& a, frame_holder& b) override;
    // Within half a period of the given frame rate (a rate of 0 matches everything).
    bool are_equivalent(double a, double b, int fps);
    bool is_smaller_than(frame_holder& a, frame_holder& b) override;
    bool skip_missing_stream(const std::vector<matcher*>& synced, matcher* missing) override;
    void clean_inactive_streams(frame_holder& f) override;
    void update_last_arrived(frame_holder& f, matcher* m) override;
    void update_next_expected(const frame_holder& f) override;

    // The frame's actual rate from its metadata, else its profile's (0 when neither has one).
    unsigned int get_fps(const frame_holder& f);

private:
    double _dispatch_time = 0;  // clock time at which the frame being dispatched entered
    flat_map<matcher*, double> _last_arrived;  // clock time at which each child last took a frame
    flat_map<matcher*, unsigned int> _fps;
};

// The two frames' timestamps when they share a clock domain, else their arrival times.
std::pair<double, double> extract_timestamps(frame_holder& a, frame_holder& b);

}  // namespace liborvix
