#include "media/played-files.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace liborvix {

namespace {

std::mutex& table_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Claims per file; one file may be played by several devices (of different contexts).
std::map<std::string, int>& table() {
    static std::map<std::string, int> claims;
    return claims;
}

// One name per file however it is spelt.
std::string key_of(const std::string& file) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(file, error), error);
    return error ? file : canonical.string();
}

}  // namespace

played_file_claim::played_file_claim(const std::string& file) : key_(key_of(file)) {
    std::lock_guard<std::mutex> lock(table_mutex());
    ++table()[key_];
}

played_file_claim::~played_file_claim() {
    std::lock_guard<std::mutex> lock(table_mutex());
    auto found = table().find(key_);
    if (found != table().end() && --found->second == 0) table().erase(found);
}

bool is_played_file(const std::string& file) {
    const auto key = key_of(file);
    std::lock_guard<std::mutex> lock(table_mutex());
    return table().count(key) > 0;
}

}  // namespace liborvix
