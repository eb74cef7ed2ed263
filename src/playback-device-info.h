// A recorded file opened as a device of a context: the context lists it, adds and removes it, and
// reports the changes; the opener of this build plays the file with a playback device.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "device-info.h"

namespace liborvix {

namespace device_serializer {
class reader;
}

// The description of one recorded file: the device that plays it, built once when the file is
// added; `create` hands out that same device while it lives. The device keeps its description
// (the context holds descriptions weakly), so the file is listed exactly as long as its device
// lives.
class playback_device_info : public device_info {
public:
    playback_device_info(std::shared_ptr<device_interface> device, std::string file_name)
        : device_info(nullptr), device_(device), opened_(std::move(device)), file_name_(std::move(file_name)) {}

    std::shared_ptr<device_interface> create_device(bool) const override { return device_.lock(); }
    platform::backend_device_group get_device_data() const override;
    // The first call hands over the reference the opener made; later ones share the device while
    // it lives.
    std::shared_ptr<device_interface> get_device() {
        if (opened_) return std::move(opened_);
        return device_.lock();
    }

protected:
    std::shared_ptr<device_interface> create(std::shared_ptr<context>, bool) const override {
        return device_.lock();
    }

private:
    std::weak_ptr<device_interface> device_;
    std::shared_ptr<device_interface> opened_;
    std::string file_name_;
};

// Opens a recorded file as a device description of the context; failures propagate unchanged.
using recorded_file_opener =
        std::function<std::shared_ptr<playback_device_info>(const std::string& file, std::shared_ptr<context> ctx)>;

// The opener of this build: a playback device over the file's reader.
std::shared_ptr<playback_device_info> open_recorded_file(const std::string& file, std::shared_ptr<context> ctx);
// The context's description of a playback device over `reader`.
std::shared_ptr<playback_device_info> make_playback_device_info(std::shared_ptr<context> ctx,
                                                                std::shared_ptr<device_serializer::reader> reader);

}  // namespace liborvix
