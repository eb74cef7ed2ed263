// The processing block that turns frames of any number of streams, fed one by one, into frame
// sets. Its matcher tree starts as a timestamp matcher without children and grows a child for
// each stream as its first frame arrives, asking the frame's device for that stream's matchers.
// Every set leaves the block as one composite frame through its output callback.
#pragma once
#include <memory>
#include <mutex>

#include "proc/processing-block.h"
#include "timestamp-matcher.h"

namespace liborvix {

// Frames may come from several threads at once: one lock makes the whole matcher tree
// single-threaded, and finished sets leave after it is released, still on the feeding thread.
// The block must not be fed while it is being destroyed; its destruction waits for feeds in flight.
class syncer_process_unit : public processing_block {
public:
    syncer_process_unit();
    ~syncer_process_unit() override;

private:
    // Sets one feed can release before the oldest of them are dropped.
    static constexpr unsigned int max_sets_per_frame = 10;

    void process(frame_holder f, synthetic_source_interface& source);
    void collect(frame_holder set, syncronization_environment env);

    std::unique_ptr<timestamp_composite_matcher> _matcher;
    std::mutex _mutex;
    // Sets finished by the feed holding _mutex; emptied before it lets go of the lock.
    single_consumer_queue<frame_holder> _matches{max_sets_per_frame};
};

}  // namespace liborvix
