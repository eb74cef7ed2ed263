// Camera information of a device or sensor.
#pragma once
#include <map>
#include <string>

#include "core/info.h"

namespace liborvix {

// Registered while the owner is built; takes no lock.
class info_container : public virtual info_interface, public extension_snapshot {
public:
    // A different text under an id already present is appended after a line feed.
    void register_info(ox2_camera_info info, const std::string& value);
    // Replaces the text of an id already present; an absent id stays absent.
    void update_info(ox2_camera_info info, const std::string& value);

    std::string get_info(ox2_camera_info info) const override;
    bool supports_info(ox2_camera_info info) const override;

    // Registers every text the source supports, in id order.
    void update(std::shared_ptr<extension_snapshot> source) override;
    void create_snapshot(std::shared_ptr<info_interface>& snapshot) const override;
    // Camera information is not recorded through this hook.
    void enable_recording(std::function<void(const info_interface&)>) override {}

private:
    std::map<ox2_camera_info, std::string> info_;
};

}  // namespace liborvix
