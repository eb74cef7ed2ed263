// The inner node of a matcher tree. It keeps a queue of waiting frames per child, repeatedly takes
// the oldest compatible front frame of every child, decides whether a child with nothing to offer
// is worth waiting for, and emits what it gathered as one composite frame. What makes frames
// belong together, which is older, when to wait and when a stream has stopped is up to the
// subclasses (by frame number, by timestamp).
//
// A composite takes no lock of its own: every call into one tree must be serialised by the tree's
// owner. Its per-child books are small sorted vectors, walked in the order of ordered maps.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "flat-map.h"
#include "matcher.h"
#include "waiting-frames.h"

namespace liborvix {

class composite_matcher : public matcher {
public:
    composite_matcher(const std::vector<std::shared_ptr<matcher>>& matchers, const std::string& name);

    void dispatch(frame_holder f, syncronization_environment env) override;
    void sync(frame_holder f, syncronization_environment env) override;

    // The child serving the frame's stream; adds one for a stream it has not seen, and makes a
    // stopped child active again.
    std::shared_ptr<matcher> find_matcher(const frame_holder& f);

    // The debug text of the front frame of each given child's queue.
    std::string frames_to_string(const std::vector<matcher*>& matchers);

    // "(<prefix><child name> <child name> ... )".
    static std::string create_composite_name(const std::vector<std::shared_ptr<matcher>>& matchers,
                                             const std::string& name);

    virtual bool are_equivalent(frame_holder& a, frame_holder& b) = 0;
    // a is older than b.
    virtual bool is_smaller_than(frame_holder& a, frame_holder& b) = 0;
    // True: emit the set without the missing child; false: wait for it.
    virtual bool skip_missing_stream(const std::vector<matcher*>& synced, matcher* missing) = 0;
    // Marks children that stopped delivering as inactive and empties their queues.
    virtual void clean_inactive_streams(frame_holder& f) = 0;
    virtual void update_last_arrived(frame_holder& f, matcher* m) = 0;
    virtual void update_next_expected(const frame_holder& f) = 0;

protected:
    // find_matcher without handing out a reference. The frame just looked up is answered here;
    // any other goes through the books.
    matcher* child_for(const frame_holder& f) {
        const auto* profile = f ? f->peek_stream() : nullptr;
        if (!profile || f.frame != _last_look_up.frame || profile != _last_look_up.profile) return look_up_child(f);
        if (!_last_look_up.child->get_active()) reactivate(*_last_look_up.child);
        return _last_look_up.child;
    }

    // Calls `look(frame_holder&)` with the front frame of the child's queue. False when the
    // child has no queue or it is empty. During a matching round the fronts seen at its start
    // are used: nothing else takes frames from these queues meanwhile.
    template <class Look>
    bool peek_front(matcher* m, Look&& look) {
        for (size_t i = 0; i < _round.arrived_matchers.size(); ++i)
            if (_round.arrived_matchers[i] == m) {
                look(*_round.arrived[i]);
                return true;
            }
        auto queue = _frames_queue.find(m);
        if (queue == _frames_queue.end() || queue->second.empty()) return false;
        look(*queue->second.front());
        return true;
    }

    // Marks the child serving the stream inactive and notes the stream in `inactive`.
    void mark_inactive(int stream_id, matcher& m, std::vector<int>& inactive);
    // Empties the queues of the children serving these streams; they take no frames until the
    // child is active again.
    void clear_queues_of(const std::vector<int>& stream_ids);

    flat_map<matcher*, waiting_frames> _frames_queue;
    flat_map<int, std::shared_ptr<matcher>> _matchers;
    flat_map<matcher*, double> _next_expected;
    flat_map<matcher*, ox2_timestamp_domain> _next_expected_domain;

private:
    // The first frame of a stream without a child; kept out of child_for, which every frame
    // passes three times.
    [[gnu::cold]] matcher* add_child(const frame_holder& f, int stream_id, ox2_stream stream_type);
    matcher* look_up_child(const frame_holder& f);
    std::shared_ptr<matcher> make_child(const frame_holder& f, int stream_id, ox2_stream stream_type);
    waiting_frames& queue_of(matcher* m);
    void adopt(const std::shared_ptr<matcher>& child);
    std::shared_ptr<matcher> leaf_for(int stream_id, ox2_stream stream_type);
    std::shared_ptr<matcher> ask_device(const frame_holder& f, const device_interface& device, int stream_id,
                                        ox2_stream stream_type);
    void reactivate(matcher& m);

    // Forgets the last look-up of child_for when the call that made it returns.
    struct forget_look_up;

    // One round of matching: false when nothing can be emitted now.
    bool emit_next_set(syncronization_environment env);

    // Scratch lists of a matching round, kept so that steady-state rounds allocate nothing.
    struct matching_round {
        std::vector<frame_holder*> arrived;
        std::vector<matcher*> arrived_matchers;
        std::vector<matcher*> synced;
        std::vector<matcher*> missing;
        std::vector<frame_holder> match;
        std::vector<int> match_ids;  // stream ids of `match`, for ordering the set
    } _round;

    // The child that child_for found last, for the frame and profile it was found for. A frame is
    // looked up again as it climbs back through sync and in the subclasses' books; while the call
    // that looked it up runs, the frame and its profile are alive, so the pair still names the
    // same stream. Forgotten when dispatch, sync or find_matcher returns.
    struct {
        const frame_interface* frame = nullptr;
        const stream_profile_interface* profile = nullptr;
        matcher* child = nullptr;
    } _last_look_up;
};

}  // namespace liborvix
