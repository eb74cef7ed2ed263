// Completing a bag file whose writing stopped part way (a full disk): the file is cut back to
// the end of its last whole chunk and the index of what is left is written after it, so that it
// reads as a complete bag holding every message of those chunks.
#pragma once
#include <cstdint>
#include <string>

namespace liborvix {

struct salvaged_bag {
    bool completed = false;  // the file reads as a bag; otherwise `failure` says why not
    std::string failure;
    uint32_t chunks = 0;
    uint64_t messages = 0;
    uint64_t last_time_ns = 0;  // the latest bag time of a kept message, 0 when none is kept
    uint64_t size = 0;          // of the file as left
};

// Works on the file open for reading and writing at `fd` (not closed here). Where the index does
// not fit on the disk, the last chunks are given up until it does.
salvaged_bag salvage_bag(int fd);

}  // namespace liborvix
