#include "composite-matcher.h"

#include <algorithm>
#include <iomanip>
#include <iterator>
#include <sstream>

#include "core/processing.h"
#include "enum-names.h"
#include "exceptions.h"
#include "frame-text.h"
#include "log.h"

namespace liborvix {

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void refuse_frame(const char* message) { throw invalid_value_exception(message); }

// Asked several times for every frame: the refusals stay out of its way.
inline const stream_profile_interface& profile_of(const frame_holder& f) {
    if (!f) refuse_frame("Frame matchers cannot take an empty frame");
    auto* profile = f->peek_stream();
    if (!profile) refuse_frame("Frame matchers cannot take a frame without a stream profile");
    return *profile;
}

bool serves(const matcher& m, int stream_id) {
    const auto& ids = m.get_streams();
    return std::find(ids.begin(), ids.end(), stream_id) != ids.end();
}

// The debug text of the next expected values of a child's streams.
struct next_expected_text {
    const matcher& m;
    double value;
    const char* after;
};
std::ostream& operator<<(std::ostream& out, const next_expected_text& t) {
    const auto flags = out.flags();
    const auto precision = out.precision();
    out << std::fixed << std::setprecision(6);
    for (int id : t.m.get_streams()) out << id << " next expected " << t.value << t.after;
    out.flags(flags);
    out.precision(precision);
    return out;
}

// "--> <frame>\n" for each frame of a set that leaves ahead of the others.
struct old_frames_text {
    const std::vector<frame_holder>& frames;
};
std::ostream& operator<<(std::ostream& out, const old_frames_text& t) {
    for (const auto& f : t.frames) out << "--> " << frame_parts(f) << "\n";
    return out;
}

}  // namespace

composite_matcher::composite_matcher(const std::vector<std::shared_ptr<matcher>>& matchers, const std::string& name) {
    for (const auto& child : matchers) {
        for (int id : child->get_streams()) {
            child->set_callback([this](frame_holder f, syncronization_environment env) { sync(std::move(f), env); });
            _matchers[id] = child;
            _streams_id.push_back(id);
        }
        const auto& types = child->get_streams_types();
        _streams_type.insert(_streams_type.end(), types.begin(), types.end());
    }
    _name = create_composite_name(matchers, name);
}

std::string composite_matcher::create_composite_name(const std::vector<std::shared_ptr<matcher>>& matchers,
                                                     const std::string& name) {
    std::string text = "(" + name;
    for (const auto& child : matchers) text += child->get_name() + " ";
    return text + ")";
}

struct composite_matcher::forget_look_up {
    composite_matcher& m;
    ~forget_look_up() { m._last_look_up = {}; }
};

void composite_matcher::dispatch(frame_holder f, syncronization_environment env) {
    forget_look_up forget{*this};
    LOG_DEBUG("DISPATCH " << _name << "--> " << frame_parts(f) << "\n");
    clean_inactive_streams(f);
    auto* child = child_for(f);
    update_last_arrived(f, child);
    child->dispatch(std::move(f), env);
}

std::shared_ptr<matcher> composite_matcher::find_matcher(const frame_holder& f) {
    forget_look_up forget{*this};
    child_for(f);
    return _matchers[profile_of(f).get_unique_id()];
}

matcher* composite_matcher::look_up_child(const frame_holder& f) {
    const auto& profile = profile_of(f);
    const int stream_id = profile.get_unique_id();
    matcher* known = _matchers[stream_id].get();
    if (!known) known = add_child(f, stream_id, profile.get_stream_type());
    _last_look_up = {f.frame, &profile, known};
    // Whether the child came from a device or not: a leaf made without one would otherwise stay
    // inactive for good once its stream paused.
    if (!known->get_active()) reactivate(*known);
    return known;
}

matcher* composite_matcher::add_child(const frame_holder& f, int stream_id, ox2_stream stream_type) {
    // Making the child enters it under its streams' ids, which moves the entries of `_matchers`.
    auto child = make_child(f, stream_id, stream_type);
    _matchers[stream_id] = child;
    return child.get();
}

// Only a stream without a child needs the frame's device.
std::shared_ptr<matcher> composite_matcher::make_child(const frame_holder& f, int stream_id, ox2_stream stream_type) {
    std::shared_ptr<device_interface> device;
    if (auto sensor = f->get_sensor()) {
        try {
            device = sensor->get_device().shared_from_this();
        } catch (const std::bad_weak_ptr&) {
            LOG_WARNING("Device destroyed");
        }
    }
    return device ? ask_device(f, *device, stream_id, stream_type) : leaf_for(stream_id, stream_type);
}

std::shared_ptr<matcher> composite_matcher::ask_device(const frame_holder& f, const device_interface& device,
                                                      int stream_id, ox2_stream stream_type) {
    auto child = device.create_matcher(f);
    if (!child || !serves(*child, stream_id)) {
        // Handing the frame to a child that does not serve its stream would make that child ask
        // the device again, level after level, without end.
        LOG_ERROR("Stream matcher not found! stream=" << get_string(stream_type));
        return leaf_for(stream_id, stream_type);
    }
    for (int id : child->get_streams()) {
        auto previous = _matchers.find(id);
        if (previous != _matchers.end() && previous->second && previous->second != child)
            _frames_queue.erase(previous->second.get());
    }
    adopt(child);
    return child;
}

std::shared_ptr<matcher> composite_matcher::leaf_for(int stream_id, ox2_stream stream_type) {
    auto leaf = std::make_shared<identity_matcher>(stream_id, stream_type);
    adopt(leaf);
    return leaf;
}

void composite_matcher::adopt(const std::shared_ptr<matcher>& child) {
    child->set_callback([this](frame_holder f, syncronization_environment env) { sync(std::move(f), env); });
    for (int id : child->get_streams()) {
        _matchers[id] = child;
        _streams_id.push_back(id);
    }
    const auto& types = child->get_streams_types();
    _streams_type.insert(_streams_type.end(), types.begin(), types.end());
}

void composite_matcher::reactivate(matcher& m) {
    m.set_active(true);
    queue_of(&m).start();
}

waiting_frames& composite_matcher::queue_of(matcher* m) { return _frames_queue[m]; }

void composite_matcher::mark_inactive(int stream_id, matcher& m, std::vector<int>& inactive) {
    LOG_DEBUG("clean inactive stream in " << _name << stream_types_text{m.get_streams_types()});
    inactive.push_back(stream_id);
    m.set_active(false);
}

void composite_matcher::clear_queues_of(const std::vector<int>& stream_ids) {
    for (int id : stream_ids) {
        auto child = _matchers.find(id);
        if (child != _matchers.end() && child->second) queue_of(child->second.get()).clear();
    }
}

std::string composite_matcher::frames_to_string(const std::vector<matcher*>& matchers) {
    std::ostringstream text;
    for (auto* m : matchers) peek_front(m, [&](frame_holder& front) { text << frame_parts(front); });
    return text.str();
}

void composite_matcher::sync(frame_holder f, syncronization_environment env) {
    // Marked for the whole call, not only around the output callback: the matching rounds after a
    // callback returns still use this matcher's queues.
    auto in_flight = begin_callback();
    forget_look_up forget{*this};
    LOG_DEBUG("SYNC " << _name << "--> " << frame_parts(f) << "\n");
    update_next_expected(f);
    auto* child = child_for(f);
    queue_of(child).enqueue(std::move(f));  // a cleared queue refuses it; it is released here
    while (emit_next_set(env)) {
    }
}

bool composite_matcher::emit_next_set(syncronization_environment env) {
    auto& r = _round;
    // The fronts noted below are valid only while this round looks at them.
    struct forget_fronts {
        matching_round& r;
        ~forget_fronts() {
            r.arrived.clear();
            r.arrived_matchers.clear();
        }
    } forget{r};
    r.synced.clear();
    r.missing.clear();

    for (auto& entry : _frames_queue) {
        if (frame_holder* front = entry.second.front()) {
            r.arrived.push_back(front);
            r.arrived_matchers.push_back(entry.first);
        } else {
            r.missing.push_back(entry.first);
        }
    }
    if (r.arrived.empty()) return false;

    frame_holder* current = r.arrived[0];
    r.synced.push_back(r.arrived_matchers[0]);
    bool old_frames = false;
    for (size_t i = 1; i < r.arrived.size(); ++i) {
        if (are_equivalent(*current, *r.arrived[i])) {
            r.synced.push_back(r.arrived_matchers[i]);
        } else {
            old_frames = true;
            if (is_smaller_than(*r.arrived[i], *current)) {
                r.synced.clear();
                r.synced.push_back(r.arrived_matchers[i]);
                current = r.arrived[i];
            }
        }
    }

    // Older frames than the rest leave at once; only a set of equals waits for missing streams.
    if (!old_frames) {
        for (auto* missing : r.missing) {
            if (skip_missing_stream(r.synced, missing)) {
                LOG_DEBUG(_name << " " << frames_to_string(r.synced) << " Skipped missing stream: "
                                << (next_expected_text{*missing, _next_expected[missing], " "}));
                continue;
            }
            LOG_DEBUG(_name << " " << frames_to_string(r.synced) << " Wait for missing stream: "
                            << (next_expected_text{*missing, _next_expected[missing], ""}));
            return false;
        }
    }

    if (!env.source) throw wrong_api_call_sequence_exception("Frame matchers need a frame source to build frame sets");
    r.match.clear();
    r.match_ids.clear();
    for (auto* m : r.synced) {
        frame_holder f = queue_of(m).take_front();
        r.match_ids.push_back(profile_of(f).get_unique_id());
        r.match.push_back(std::move(f));
    }
    r.arrived.clear();  // their fronts have left
    r.arrived_matchers.clear();
    if (old_frames) LOG_DEBUG(_name << " old frames: " << old_frames_text{r.match});

    // Larger stream ids first. A set is a handful of frames: insertion sort, no allocation.
    for (size_t i = 1; i < r.match.size(); ++i)
        for (size_t j = i; j > 0 && r.match_ids[j - 1] < r.match_ids[j]; --j) {
            std::swap(r.match_ids[j - 1], r.match_ids[j]);
            std::swap(r.match[j - 1], r.match[j]);
        }

    // The set takes the frames from the scratch list in place; the list keeps its capacity.
    frame_holder set(env.source->allocate_composite_frame(r.match.data(), r.match.size()));
    r.match.clear();
    if (!set) return true;  // the frame pool refused; the frames were released, matching goes on

    _callback(std::move(set), env);
    return true;
}

}  // namespace liborvix
