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

// The bags the process keeps. The first bag made keeps the plugins loaded; neither it nor the
// idle bags are ever destroyed, not even at exit, so no unload can run after the plugin
// libraries' own static destructors (or while a thread still reads a file at exit). All of them
// stay reachable from here, so that leak checkers see memory kept, not memory lost.
struct kept_bags {
    std::mutex mutex;  // held while a bag is made, opened, closed or destroyed
    rosbag::Bag* plugin_keeper = nullptr;
    std::vector<rosbag::Bag*> idle;
};

kept_bags& kept() {
    static kept_bags* const bags = new kept_bags();
    return *bags;
}

std::unique_lock<std::mutex> lock_bag_plugins() {
    auto& bags = kept();
    std::unique_lock<std::mutex> lock(bags.mutex);
    if (!bags.plugin_keeper) bags.plugin_keeper = new rosbag::Bag();
    return lock;
}

}  // namespace

void bag_deleter::operator()(rosbag::Bag* bag) const {
    auto lock = lock_bag_plugins();
    auto& idle = kept().idle;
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
    auto& idle = kept().idle;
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
