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
// Opens for writing, as open_bag, and returns the descriptor the bag library writes the file
// through (-1 when it cannot be told), for take_over_bag_file.
int open_bag_for_writing(rosbag::Bag& bag, const std::string& file);

// Takes the file away from the bag library after a failed write, so that it can be cut back
// and completed by the caller: returns a descriptor of the caller's own on the file (-1 when
// none could be made) and leaves the library's descriptor on the null device, where whatever
// the library still writes, buffered data at exit included, is lost harmlessly.
int take_over_bag_file(int bag_descriptor);

// Closes and destroys a bag that failed and must not be reused. A bag whose close fails is kept,
// unclosed, for the life of the process: its destructor would close again and end the process.
void discard_bag(bag_ptr bag);

}  // namespace liborvix
