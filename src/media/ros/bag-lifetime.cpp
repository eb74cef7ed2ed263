#include "media/ros/bag-lifetime.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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
    std::vector<rosbag::Bag*> abandoned;  // bags whose close failed (see abandon)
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

// The descriptors open in the process, ascending.
std::vector<int> open_descriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/dev/fd");
    if (!dir) return fds;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd != own) fds.push_back(static_cast<int>(fd));
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

bool same_file(int fd, const struct stat& file) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
}

// A bag whose close failed: its destructor would close again, throw again and end the process,
// so it is kept for the life of the process. Called under the plugin lock.
void abandon(rosbag::Bag* bag) {
    kept().abandoned.push_back(bag);
}

// Closes a bag no longer used (a bag whose open failed half way is still open); true when it is
// reset, false when its close failed and it was abandoned. Called under the plugin lock.
bool closed_or_abandoned(rosbag::Bag* bag) {
    try {
        bag->close();
        return true;
    } catch (const std::exception&) {  // not known to be reset: not kept, and not destroyed
        abandon(bag);
        return false;
    }
}

}  // namespace

void bag_deleter::operator()(rosbag::Bag* bag) const {
    auto lock = lock_bag_plugins();
    if (!closed_or_abandoned(bag)) return;
    auto& idle = kept().idle;
    if (idle.size() < max_idle_bags) {
        idle.push_back(bag);
        return;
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

// The descriptor is the one that the open added on the file: other threads may open and close
// descriptors meanwhile, but not on this file.
int open_bag_for_writing(rosbag::Bag& bag, const std::string& file) {
    auto lock = lock_bag_plugins();
    const std::vector<int> before = open_descriptors();
    bag.open(file, rosbag::BagMode::Write);
    struct stat opened {};
    if (::stat(file.c_str(), &opened) != 0) return -1;
    int found = -1;
    for (int fd : open_descriptors()) {
        if (std::binary_search(before.begin(), before.end(), fd) || !same_file(fd, opened)) continue;
        if (found >= 0) return -1;  // not one: cannot be told
        found = fd;
    }
    return found;
}

int take_over_bag_file(int bag_descriptor) {
    if (bag_descriptor < 0) return -1;
    const int own = ::fcntl(bag_descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return -1;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const bool taken = null >= 0 && ::dup2(null, bag_descriptor) >= 0;
    if (null >= 0) ::close(null);
    if (!taken) {  // the library could still write over what the caller makes of the file
        ::close(own);
        return -1;
    }
    return own;
}

void discard_bag(bag_ptr bag) {
    if (!bag) return;
    auto lock = lock_bag_plugins();
    rosbag::Bag* raw = bag.release();
    if (closed_or_abandoned(raw)) delete raw;
}

}  // namespace liborvix
