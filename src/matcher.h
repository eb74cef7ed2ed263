// Frame matchers group frames of several streams into frame sets. A tree of them does the work:
// one leaf (identity_matcher) per stream and composite matchers that own children and emit sets.
// A frame enters a matcher through dispatch(); whatever the matcher emits leaves through sync(),
// which hands it to the output callback. A child's output callback is its parent's sync(), so
// frames climb the tree; the root's callback belongs to whoever owns the tree. Matchers start no
// thread: everything runs on the thread that delivers the frame.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "calls-in-flight.h"
#include "concurrency.h"
#include "frame-holder.h"

namespace liborvix {

class synthetic_source_interface;

// Travels by value with every frame from the tree's owner down to the leaves and back up. It owns
// nothing: both pointees belong to the owner and outlive one dispatch.
struct syncronization_environment {
    synthetic_source_interface* source = nullptr;         // builds the composite frame of a set
    single_consumer_queue<frame_holder>* matches = nullptr;  // where the root's callback puts sets
};

using sync_callback = std::function<void(frame_holder, syncronization_environment)>;

class matcher_interface {
public:
    virtual void dispatch(frame_holder f, syncronization_environment env) = 0;
    virtual void sync(frame_holder f, syncronization_environment env) = 0;
    virtual void set_callback(sync_callback f) = 0;
    virtual const std::vector<int>& get_streams() const = 0;
    virtual const std::vector<ox2_stream>& get_streams_types() const = 0;
    virtual std::string get_name() const = 0;
    virtual ~matcher_interface() = default;
};

class matcher : public matcher_interface {
public:
    explicit matcher(std::vector<int> streams_id = {});
    // Waits for every output callback still running on another thread.
    ~matcher() override;

    // Hands the frame to the output callback. An empty callback raises std::bad_function_call.
    void sync(frame_holder f, syncronization_environment env) override;
    // Wiring is not locked: set callbacks before frames flow, or under the owner's serialisation.
    void set_callback(sync_callback f) override { _callback = std::move(f); }
    const std::vector<int>& get_streams() const override { return _streams_id; }
    const std::vector<ox2_stream>& get_streams_types() const override { return _streams_type; }
    std::string get_name() const override { return _name; }

    // Plain flag; composite parents change it under their owner's serialisation.
    bool get_active() const { return _active; }
    void set_active(bool active) { _active = active; }

    // Marks a call of the output callback in flight until the mark ends.
    calls_in_flight::mark begin_callback() { return _callback_inflight.begin(); }

protected:
    // Stops marking new calls and waits until every marked call has ended, so a matcher must not
    // be destroyed from inside its own output callback. The most derived destructor calls it
    // first, while the whole object is still intact; the base destructor calls it again, which
    // then returns at once.
    void wait_for_callbacks() noexcept;

    std::vector<int> _streams_id;
    std::vector<ox2_stream> _streams_type;
    sync_callback _callback;
    calls_in_flight _callback_inflight;
    std::string _name;
    bool _active = true;
};

// The leaf of a matcher tree: serves one stream and passes every frame straight on.
class identity_matcher : public matcher {
public:
    identity_matcher(int stream_id, ox2_stream stream_type);
    ~identity_matcher() override { wait_for_callbacks(); }

    void dispatch(frame_holder f, syncronization_environment env) override;
};

// "<stream> <number> <timestamp> " for each frame a holder covers (every part of a frame set),
// for the matchers' debug lines.
std::string frame_to_string(const frame_holder& f);

}  // namespace liborvix
