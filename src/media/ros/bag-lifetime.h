// Bags are made, opened, closed and destroyed only through these, one at a time in the process.
// The bag library builds a plugin loader into every bag and loads its encryption plugins through
// it when the bag is made and unloads them when it is destroyed; that loader is not safe on several
// threads, and every load and unload leaves memory behind. A bag kept for the life of the process
// holds the plugins loaded, so later bags neither load nor unload them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace rosbag {
class Bag;
}

namespace liborvix {

struct bag_deleter {
    void operator()(rosbag::Bag* bag) const;
};
using bag_ptr = std::unique_ptr<rosbag::Bag, bag_deleter>;

bag_ptr make_bag();
// The bag library's open (mode: rosbag::BagMode) and close, exceptions as the bag library's.
void open_bag(rosbag::Bag& bag, const std::string& file, uint32_t mode);
void close_bag(rosbag::Bag& bag);

}  // namespace liborvix
