#include "frame-number-matcher.h"


#include "log.h"

namespace liborvix {

frame_number_composite_matcher::frame_number_composite_matcher(const std::vector<std::shared_ptr<matcher>>& matchers)
    : composite_matcher(matchers, "FN: ") {}

bool frame_number_composite_matcher::are_equivalent(frame_holder& a, frame_holder& b) {
    return a->get_frame_number() == b->get_frame_number();
}

bool frame_number_composite_matcher::is_smaller_than(frame_holder& a, frame_holder& b) {
    return a->get_frame_number() < b->get_frame_number();
}

void frame_number_composite_matcher::update_last_arrived(frame_holder& f, matcher* m) {
    _last_arrived[m] = f->get_frame_number();
}

void frame_number_composite_matcher::update_next_expected(const frame_holder& f) {
    auto* m = child_for(f);
    _next_expected[m] = static_cast<double>(f->get_frame_number()) + 1.0;
}

namespace {
// Whether a child whose last number is `last` has stopped, seen from a frame numbered `number`.
bool has_stopped(uint64_t number, uint64_t last, int64_t max_gap) {
    // Read as signed so that a number below the last one counts as far away too.
    const auto gap = static_cast<int64_t>(number - last);
    return last != 0 && (gap > max_gap || gap < -max_gap);
}
}  // namespace

void frame_number_composite_matcher::clean_inactive_streams(frame_holder& f) {
    const uint64_t number = f->get_frame_number();
    // Mostly no child has stopped: one pass over the last numbers tells, without a look-up per stream.
    bool any_stopped = false;
    for (const auto& entry : _last_arrived) any_stopped |= has_stopped(number, entry.second, max_number_gap);
    if (!any_stopped) return;
    std::vector<int> inactive;
    for (auto& entry : _matchers) {
        auto* m = entry.second.get();
        if (m && has_stopped(number, _last_arrived[m], max_number_gap)) mark_inactive(entry.first, *m, inactive);
    }
    if (!inactive.empty()) clear_queues_of(inactive);
}

bool frame_number_composite_matcher::skip_missing_stream(const std::vector<matcher*>& synced, matcher* missing) {
    if (!missing->get_active()) return true;
    double number = 0;
    peek_front(synced[0], [&](frame_holder& front) { number = static_cast<double>(front->get_frame_number()); });
    const double next_expected = _next_expected[missing];
    if (number - next_expected > max_wait_behind) return true;
    return next_expected > number;  // the missing child already delivered this number
}

}  // namespace liborvix
