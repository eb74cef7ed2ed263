#include "media/ros/bag-lifetime.h"

#include <mutex>

#include <rosbag/bag.h>

namespace liborvix {

namespace {

// Held while a bag is made, opened, closed or destroyed. The first holder makes the bag that keeps
// the plugins loaded; it is never destroyed, not even at exit, so no unload can run after it.
std::unique_lock<std::mutex> lock_bag_plugins() {
    static std::mutex mutex;
    std::unique_lock<std::mutex> lock(mutex);
    static const rosbag::Bag* const plugin_keeper = new rosbag::Bag();
    (void)plugin_keeper;
    return lock;
}

}  // namespace

void bag_deleter::operator()(rosbag::Bag* bag) const {
    auto lock = lock_bag_plugins();
    delete bag;
}

bag_ptr make_bag() {
    auto lock = lock_bag_plugins();
    return bag_ptr(new rosbag::Bag());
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
