#include "proc/syncer-processing-block.h"

#include <array>

#include "callback-adapters.h"
#include "frame-text.h"
#include "handles.h"
#include "log.h"

namespace liborvix {

syncer_process_unit::syncer_process_unit()
    : _matcher(std::make_unique<timestamp_composite_matcher>(std::vector<std::shared_ptr<matcher>>())) {
    _matcher->set_callback([this](frame_holder set, syncronization_environment env) { collect(std::move(set), env); });
    set_processing_callback(make_frame_processor_callback([this](ox2_frame* f, ox2_source* source) {
        process(frame_holder(from_handle(f)), *source->source);
    }));
}

syncer_process_unit::~syncer_process_unit() {
    // Feeds still running on other threads use the matcher tree and the lock: wait for them
    // before either goes.
    source_.flush();
    _matcher.reset();
}

void syncer_process_unit::process(frame_holder f, synthetic_source_interface& source) {
    std::array<frame_holder, max_sets_per_frame> sets;
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        try {
            _matcher->dispatch(std::move(f), {&source, &_matches});
        } catch (...) {
            frame_holder dropped;  // sets of a failed feed go with it
            while (_matches.try_dequeue(&dropped)) dropped.reset();
            throw;
        }
        while (count < sets.size() && _matches.try_dequeue(&sets[count])) ++count;
    }
    // Outside the lock, so a slow consumer of sets does not hold up the other feeding threads.
    for (size_t i = 0; i < count; ++i) source.frame_ready(std::move(sets[i]));
}

void syncer_process_unit::collect(frame_holder set, syncronization_environment env) {
    LOG_DEBUG("SYNCED: " << set_parts(set));
    env.matches->enqueue(std::move(set));
}

}  // namespace liborvix
