// A recorded file opened as a device of a context: the context lists it, adds and removes it, and
// reports the changes; the opener of this build plays the file with a playback device.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "device-info.h"

namespace liborvix {

// The description of one recorded file: the device that plays it, built once when the file is
// added; `create` hands out that same device while it lives. The device keeps its description
// (the context holds descriptions weakly), so the file is listed exactly as long as its device
// lives.
class playback_device_info : public device_info {
public:
    playback_device_info(std::shared_ptr<device_interface> device, std::string file_name)
        : device_info(nullptr), device_(std::move(device)), file_name_(std::move(file_name)) {}

    std::shared_ptr<device_interface> create_device(bool) const override { return device_.lock(); }
    platform::backend_device_group get_device_data() const override;
    std::shared_ptr<device_interface> get_device() const { return device_.lock(); }

protected:
    std::shared_ptr<device_interface> create(std::shared_ptr<context>, bool) const override {
        return device_.lock();
    }

private:
    std::weak_ptr<device_interface> device_;
    std::string file_name_;
};

// Opens a recorded file as a device description of the context; failures propagate unchanged.
using recorded_file_opener =
        std::function<std::shared_ptr<playback_device_info>(const std::string& file, std::shared_ptr<context> ctx)>;

// The opener of this build: a playback device over the file's reader.
std::shared_ptr<playback_device_info> open_recorded_file(const std::string& file, std::shared_ptr<context> ctx);

}  // namespace liborvix
