// The face of every frame-metadata parser.
#pragma once
#include <map>
#include <memory>

#include "liborvix2/h/ox2_types.h"

namespace liborvix {

class frame;

class md_attribute_parser_base {
public:
    // Fails when the frame does not carry the value.
    virtual long long get(const frame& frm) const = 0;
    virtual bool supports(const frame& frm) const = 0;
    virtual ~md_attribute_parser_base() = default;
};

// The parsers of one frame source, shared by its archives; not changed while frames flow.
using md_parser_map = std::map<ox2_frame_metadata_value, std::shared_ptr<md_attribute_parser_base>>;

}  // namespace liborvix
