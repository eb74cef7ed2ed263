// Metadata of played frames: the values a recording holds for a frame, packed into the frame's
// metadata area as 12-byte records (uint32 id, int64 value, little-endian, unaligned).
#pragma once
#include <memory>

#include "frame-additional-data.h"
#include "metadata-parser.h"

namespace liborvix {

class md_constant_parser : public md_attribute_parser_base {
public:
    static constexpr uint32_t record_size = 12;

    explicit md_constant_parser(ox2_frame_metadata_value type) : type_(type) {}
    long long get(const frame& frm) const override;
    bool supports(const frame& frm) const override;

    // Appends a record when it fits whole; false when the area is full.
    static bool append(frame_additional_data& data, ox2_frame_metadata_value type, long long value);
    // A parser for every metadata id, one map for the process: parsers keep nothing of a frame,
    // and every reader opening a file would otherwise build its own.
    static std::shared_ptr<md_parser_map> metadata_parser_map();

private:
    ox2_frame_metadata_value type_;
};

}  // namespace liborvix
