/*
 * Stores metadata values in a frame as a plain run of id and value records and finds them again by
 * a linear search. append() fills the area while a frame is being prepared; get() and supports()
 * share one search, so they agree on what a frame holds.
 */
#include "media/ros/md-constant-parser.h"

#include <cstring>

#include "exceptions.h"
#include "frame.h"

namespace liborvix {

namespace {
// The first record of an id wins, so appending an id again does not replace its value. An
// incomplete record at the end is ignored: with 30 bytes used, records at 0 and 12 are read, and
// one at 24 would need 36.
bool find_record(const frame_additional_data& data, ox2_frame_metadata_value type, long long& value) {
    const uint32_t used = std::min<uint32_t>(data.metadata_size, frame_additional_data::max_metadata_size);
    for (uint32_t at = 0; at + md_constant_parser::record_size <= used; at += md_constant_parser::record_size) {
        uint32_t id;
        // Copied bytewise because a record's value starts 4 bytes in, where an int64 may not be
        // aligned.
        std::memcpy(&id, data.metadata_blob.data() + at, sizeof(id));
        if (id != static_cast<uint32_t>(type)) continue;
        int64_t v;
        std::memcpy(&v, data.metadata_blob.data() + at + sizeof(id), sizeof(v));
        value = v;
        return true;
    }
    return false;
}
}  // namespace

long long md_constant_parser::get(const frame& frm) const {
    long long value = 0;
    if (!find_record(frm.additional_data, type_, value))
        throw invalid_value_exception("Frame does not support this type of metadata");
    return value;
}

bool md_constant_parser::supports(const frame& frm) const {
    long long value;
    return find_record(frm.additional_data, type_, value);
}

bool md_constant_parser::append(frame_additional_data& data, ox2_frame_metadata_value type, long long value) {
    // A record that ends exactly at the limit still fits. On false the area is unchanged.
    if (data.metadata_size + record_size > frame_additional_data::max_metadata_size) return false;
    const uint32_t id = static_cast<uint32_t>(type);
    const int64_t v = value;
    std::memcpy(data.metadata_blob.data() + data.metadata_size, &id, sizeof(id));
    std::memcpy(data.metadata_blob.data() + data.metadata_size + sizeof(id), &v, sizeof(v));
    data.metadata_size += record_size;
    return true;
}

// Callers share the one map, so a change made through the returned pointer is seen by all of them.
std::shared_ptr<md_parser_map> md_constant_parser::metadata_parser_map() {
    static const std::shared_ptr<md_parser_map> map = [] {
        auto parsers = std::make_shared<md_parser_map>();
        for (int i = 0; i < OX2_FRAME_METADATA_COUNT; ++i) {
            const auto id = static_cast<ox2_frame_metadata_value>(i);
            (*parsers)[id] = std::make_shared<md_constant_parser>(id);
        }
        return parsers;
    }();
    return map;
}

}  // namespace liborvix
