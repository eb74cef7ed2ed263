/*
 * Keeps camera information as one text per id, where registering gathers differing texts, updating
 * replaces a text already there, and merging another container goes through the same registering
 * path.
 */
#include "info-container.h"

#include "exceptions.h"

namespace liborvix {

void info_container::register_info(ox2_camera_info info, const std::string& value) {
    auto it = info_.find(info);
    // Registering "a" and then "b" leaves "a", a line feed and "b"; a text equal to the whole
    // stored one takes the assignment below and changes nothing.
    if (it != info_.end() && it->second != value)
        it->second += "\n" + value;
    else
        info_[info] = value;
}

void info_container::update_info(ox2_camera_info info, const std::string& value) {
    auto it = info_.find(info);
    if (it != info_.end()) it->second = value;
}

std::string info_container::get_info(ox2_camera_info info) const {
    auto it = info_.find(info);
    if (it == info_.end()) throw invalid_value_exception("Selected camera info is not supported for this camera!");
    return it->second;
}

bool info_container::supports_info(ox2_camera_info info) const { return info_.count(info) > 0; }

void info_container::update(std::shared_ptr<extension_snapshot> source) {
    auto other = std::dynamic_pointer_cast<info_interface>(source);
    // A null source, or a snapshot of another kind, gives a null cast and adds nothing.
    if (!other) return;
    for (int i = 0; i < OX2_CAMERA_INFO_COUNT; ++i) {
        const auto info = static_cast<ox2_camera_info>(i);
        if (other->supports_info(info)) register_info(info, other->get_info(info));
    }
}

void info_container::create_snapshot(std::shared_ptr<info_interface>& snapshot) const {
    snapshot = std::make_shared<info_container>(*this);
}

}  // namespace liborvix
