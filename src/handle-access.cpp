/*
 * Turns short-lived things into ones a caller may keep: a borrowed profile record into a shared
 * pointer, a string into a permanent C string.
 */
#include "handle-access.h"

#include <mutex>
#include <set>

namespace liborvix {

std::shared_ptr<stream_profile_interface> owning_profile(const ox2_stream_profile* record) {
    if (!record || !record->profile) return nullptr;
    auto self = std::const_pointer_cast<stream_interface>(record->profile->shared_from_this());
    return std::dynamic_pointer_cast<stream_profile_interface>(self);
}

const char* lasting_text(const std::string& text) {
    static std::mutex mutex;
    static std::set<std::string> texts;
    std::lock_guard<std::mutex> lock(mutex);
    // A std::set never moves its elements, so pointers handed out earlier survive later inserts.
    return texts.insert(text).first->c_str();
}

}  // namespace liborvix
