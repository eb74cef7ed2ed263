// Which stream an unpacker output belongs to: the stream type and which instance of it.
#pragma once
#include "liborvix2/h/ox2_types.h"

namespace liborvix {

struct stream_descriptor {
    ox2_stream type = OX2_STREAM_ANY;
    int index = 0;
};

inline bool operator==(const stream_descriptor& a, const stream_descriptor& b) {
    return a.type == b.type && a.index == b.index;
}

}  // namespace liborvix
