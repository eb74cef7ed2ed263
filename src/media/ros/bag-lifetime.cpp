#include "media/ros/bag-lifetime.h"

#include <mutex>
#include <vector>

#include <rosbag/bag.h>

namespace liborvix {

namespace {

// Bags closed and kept for the next make_bag: a new bag crawls the installed packages for its
// plugin descriptions, allocates its compression streams and loads the encryption plugin again,
// costs that dwarf opening a small file. A closed bag is as a new one (closing resets it).
constexpr size_t max_idle_bags = 4;

// Held while a bag is made, opened, closed or destroyed. The first holder makes the bag that keeps
// the plugins loaded; it is never destroyed, not even at exit, so no unload can run after it. The
// idle bags are never destroyed either, for the same reason.
std::unique_lock<std::mutex> lock_bag_plugins() {
    static std::mutex mutex;
    std::unique_lock<std::mutex> lock(mutex);
    static const rosbag::Bag* const plugin_keeper = new rosbag::Bag();
    (void)plugin_keeper;
    return lock;
}

std::vector<rosbag::Bag*>& idle_bags() {
    static auto* bags = new std::vector<rosbag::Bag*>();
    return *bags;
}

}  // namespace

void bag_deleter::operator()(rosbag::Bag* bag) const {
    auto lock = lock_bag_plugins();
    auto& idle = idle_bags();
    if (idle.size() < max_idle_bags) {
        try {
            bag->close();  // a bag whose open failed half way is still open
            idle.push_back(bag);
            return;
        } catch (const std::exception&) {  // not known to be reset: not kept
        }
    }
    delete bag;
}

bag_ptr make_bag() {
    auto lock = lock_bag_plugins();
    auto& idle = idle_bags();
    if (idle.empty()) return bag_ptr(new rosbag::Bag());
    rosbag::Bag* bag = idle.back();
    idle.pop_back();
    return bag_ptr(bag);
}

void open_bag(rosbag::Bag& bag, const std::string& file, uint32_t mode) {
    auto lock = lock_bag_plugins();
    bag.open(file, mode);
}

void close_bag(rosbag::Bag& bag) {
    auto lock = lock_bag_plugins();
    bag.close();
}

}  // namespace liborvix
