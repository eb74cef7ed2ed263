#include "timestamp-matcher.h"

#include <algorithm>
#include <cmath>

#include "environment.h"
#include "frame-text.h"
#include "log.h"

// A frame rate of 0 gives an infinite half period, which matches every frame; that needs IEEE
// arithmetic.
#if defined(__FAST_MATH__)
#error "Frame matching relies on IEEE infinities: do not build it with -ffast-math"
#endif

namespace liborvix {

namespace {

// Frames that carry no arrival-time metadata (made by a processing block, say) still hold the
// host time of arrival that the metadata would report.
double arrival_time(const frame_interface& f) {
    if (f.supports_frame_metadata(OX2_FRAME_METADATA_TIME_OF_ARRIVAL))
        return static_cast<double>(f.get_frame_metadata(OX2_FRAME_METADATA_TIME_OF_ARRIVAL));
    return f.get_frame_system_time();
}

unsigned int profile_fps(const frame_interface& f) {
    auto* profile = f.peek_stream();
    return profile ? profile->get_framerate() : 0;
}

double now() {
    auto clock = environment::get_instance().get_time_service();
    return clock ? clock->get_time() : 0.0;
}

// Single precision on purpose: the matching tolerances are defined in it.
float period_ms(unsigned int fps) { return 1000.0f / static_cast<float>(fps); }

// A child silent for longer than five of its frame periods (500 ms without a rate) has stopped.
double silence_limit_ms(unsigned int fps) { return fps == 0 ? 500u : (1000u / fps) * 5u; }

}  // namespace

timestamp_composite_matcher::timestamp_composite_matcher(const std::vector<std::shared_ptr<matcher>>& matchers)
    : composite_matcher(matchers, "TS: ") {}

void timestamp_composite_matcher::dispatch(frame_holder f, syncronization_environment env) {
    _dispatch_time = now();
    composite_matcher::dispatch(std::move(f), env);
}

unsigned int timestamp_composite_matcher::get_fps(const frame_holder& f) {
    unsigned int fps = 0;
    if (f->supports_frame_metadata(OX2_FRAME_METADATA_ACTUAL_FPS))
        fps = static_cast<unsigned int>(f->get_frame_metadata(OX2_FRAME_METADATA_ACTUAL_FPS));
    LOG_DEBUG("fps " << fps << " " << frame_parts(f));
    return fps != 0 ? fps : profile_fps(*f.frame);
}

bool timestamp_composite_matcher::are_equivalent(frame_holder& a, frame_holder& b) {
    const unsigned int fps = std::min(get_fps(a), get_fps(b));
    const auto times = extract_timestamps(a, b);
    return are_equivalent(times.first, times.second, static_cast<int>(fps));
}

bool timestamp_composite_matcher::are_equivalent(double a, double b, int fps) {
    // A rate of 0 gives an infinite half period: such frames match everything.
    const double half_period = 1000.0f / static_cast<float>(fps) * 0.5f;
    return half_period > std::abs(a - b);
}

bool timestamp_composite_matcher::is_smaller_than(frame_holder& a, frame_holder& b) {
    if (!a || !b) return false;
    const auto times = extract_timestamps(a, b);
    return times.first < times.second;
}

std::pair<double, double> extract_timestamps(frame_holder& a, frame_holder& b) {
    if (a->get_frame_timestamp_domain() == b->get_frame_timestamp_domain())
        return {a->get_frame_timestamp(), b->get_frame_timestamp()};
    return {arrival_time(*a.frame), arrival_time(*b.frame)};
}

void timestamp_composite_matcher::update_last_arrived(frame_holder& f, matcher* m) {
    // The metadata rate counts even when it reads 0.
    _fps[m] = f->supports_frame_metadata(OX2_FRAME_METADATA_ACTUAL_FPS)
                  ? static_cast<unsigned int>(f->get_frame_metadata(OX2_FRAME_METADATA_ACTUAL_FPS))
                  : profile_fps(*f.frame);
    _last_arrived[m] = _dispatch_time;
}

void timestamp_composite_matcher::update_next_expected(const frame_holder& f) {
    const unsigned int fps = get_fps(f);
    auto* m = child_for(f);
    const float gap = period_ms(fps);
    const double next = f->get_frame_timestamp() + static_cast<double>(gap);
    _next_expected[m] = next;
    _next_expected_domain[m] = f->get_frame_timestamp_domain();
    LOG_DEBUG(_name << frame_parts(f) << "fps " << fps << " gap " << gap << " next_expected: " << next);
}

void timestamp_composite_matcher::clean_inactive_streams(frame_holder&) {
    const double time = _dispatch_time;
    std::vector<int> inactive;
    for (auto& entry : _matchers) {
        auto* m = entry.second.get();
        if (!m) continue;
        const double last = _last_arrived[m];
        if (last != 0.0 && time - last > silence_limit_ms(_fps[m])) mark_inactive(entry.first, *m, inactive);
    }
    if (!inactive.empty()) clear_queues_of(inactive);
}

bool timestamp_composite_matcher::skip_missing_stream(const std::vector<matcher*>& synced, matcher* missing) {
    if (!missing->get_active()) return true;

    double timestamp = 0;
    ox2_timestamp_domain domain = OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK;
    unsigned int fps = 0;
    peek_front(synced[0], [&](frame_holder& front) {
        timestamp = front->get_frame_timestamp();
        domain = front->get_frame_timestamp_domain();
        fps = get_fps(front);
    });

    const double next_expected = _next_expected[missing];
    auto expected_domain = _next_expected_domain.find(missing);
    if (expected_domain != _next_expected_domain.end() && expected_domain->second != domain) return false;

    const double lateness = std::abs(timestamp - next_expected);
    if (timestamp > next_expected && static_cast<double>(period_ms(fps) * 10.0f) > lateness) {
        LOG_DEBUG("next expected of the missing stream didn't updated yet");
        return false;  // less than ten periods late: its frame may still be on the way
    }
    return !are_equivalent(timestamp, next_expected, static_cast<int>(fps));
}

}  // namespace liborvix
