/*
 * Implements what the matchers share, namely passing a frame to the output callback under an
 * in-flight mark and waiting for marked calls before destruction, plus the leaf that forwards
 * frames unchanged.
 */
#include "matcher.h"

#include "frame-text.h"
#include "log.h"
#include "to-string.h"

namespace liborvix {

matcher::matcher(std::vector<int> streams_id) : _streams_id(std::move(streams_id)) {}

matcher::~matcher() { wait_for_callbacks(); }

void matcher::wait_for_callbacks() noexcept {
    const int running = _callback_inflight.stop();
    if (running <= 0) return;
    try {
        LOG_WARNING(running << " callbacks are still running on some other threads. Waiting until all callbacks return...");
    } catch (...) {
        // The line is lost; the wait still protects what the callbacks use.
    }
    _callback_inflight.wait();
}

void matcher::sync(frame_holder f, syncronization_environment env) {
    // Named so that the mark lasts until the callback has returned or thrown; an unnamed temporary
    // would end before the call.
    auto in_flight = begin_callback();
    _callback(std::move(f), env);
}

identity_matcher::identity_matcher(int stream_id, ox2_stream stream_type) : matcher({stream_id}) {
    _streams_type.push_back(stream_type);
    _name = std::string("I ") + get_string(stream_type);
}

void identity_matcher::dispatch(frame_holder f, syncronization_environment env) {
    // Logged before the move, while `f` still holds the frame.
    LOG_DEBUG(_name << "--> " << frame_line(f) << "\n");
    sync(std::move(f), env);
}

std::string frame_to_string(const frame_holder& f) { return to_string() << frame_parts(f); }

}  // namespace liborvix
