/*
 * Writes frames as short text straight into a stream: a frame set is unrolled into its parts,
 * another frame is written by itself, and both go through one helper so that the pieces share one
 * form.
 */
#include "frame-text.h"

#include <iomanip>

#include "enum-names.h"
#include "frame.h"

namespace liborvix {

namespace {

void write_one(std::ostream& out, const frame_interface& f, const char* between, const char* after) {
    auto profile = f.get_stream();
    if (profile)
        out << profile->get_stream_type();  // its number when out of range
    else
        out << "UNKNOWN";
    out << ' ' << f.get_frame_number() << between;
    // Fixed notation and precision stick to a stream, so both are put back for whatever is written
    // next.
    const auto flags = out.flags();
    const auto precision = out.precision();
    out << std::fixed << std::setprecision(6) << f.get_frame_timestamp();
    out.flags(flags);
    out.precision(precision);
    out << after;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const frame_facts& facts) {
    // An empty holder adds nothing to the line.
    if (!facts.f) return out;
    if (auto set = dynamic_cast<const composite_frame*>(facts.f)) {
        for (size_t i = 0; i < set->get_embedded_frames_count(); ++i)
            if (auto part = set->get_frame(i)) write_one(out, *part, facts.between, facts.after);
        return out;
    }
    write_one(out, *facts.f, facts.between, facts.after);
    return out;
}

std::ostream& operator<<(std::ostream& out, const stream_types_text& text) {
    for (auto type : text.types) out << type << ' ';
    return out;
}

}  // namespace liborvix
