// How frames read in the matchers' debug lines. Each formatter is streamed straight into a log
// statement, so nothing is composed while debug output is off.
#pragma once
#include <ostream>
#include <vector>

#include "frame-holder.h"

namespace liborvix {

// Every frame the holder covers (each part of a frame set, in order; the frame itself otherwise),
// each as "<stream type> <frame number><between><timestamp, six decimals><after>".
struct frame_facts {
    const frame_interface* f;
    const char* between;
    const char* after;
};
std::ostream& operator<<(std::ostream& out, const frame_facts& facts);

// "Depth 12 40.500000 " per frame covered: the form of frame_to_string.
inline frame_facts frame_parts(const frame_holder& f) { return {f.frame, " ", " "}; }
// "Depth 12, 40.500000" for a single frame.
inline frame_facts frame_line(const frame_holder& f) { return {f.frame, ", ", ""}; }
// "Depth 12, 40.500000 " per frame covered: the form of a finished set.
inline frame_facts set_parts(const frame_holder& f) { return {f.frame, ", ", " "}; }

// Each stream type followed by a blank; a type out of range as its number.
struct stream_types_text {
    const std::vector<ox2_stream>& types;
};
std::ostream& operator<<(std::ostream& out, const stream_types_text& text);

}  // namespace liborvix
