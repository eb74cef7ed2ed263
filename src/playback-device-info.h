// A recorded file opened as a device of a context. Playing files is not part of this build yet:
// opening one reports that; the context's handling of recorded files (listing, adding, removing,
// change reports) is complete and takes the opener it is given.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "device-info.h"

namespace liborvix {

// The description of one recorded file: the device that plays it, built once when the file is
// added; `create` hands out that same device.
class playback_device_info : public device_info {
public:
    playback_device_info(std::shared_ptr<device_interface> device, std::string file_name)
        : device_info(nullptr), device_(std::move(device)), file_name_(std::move(file_name)) {}

    std::shared_ptr<device_interface> create_device(bool) const override { return device_; }
    platform::backend_device_group get_device_data() const override;
    std::shared_ptr<device_interface> get_device() const { return device_; }

protected:
    std::shared_ptr<device_interface> create(std::shared_ptr<context>, bool) const override { return device_; }

private:
    std::shared_ptr<device_interface> device_;
    std::string file_name_;
};

// Opens a recorded file as a device description of the context; failures propagate unchanged.
using recorded_file_opener =
        std::function<std::shared_ptr<playback_device_info>(const std::string& file, std::shared_ptr<context> ctx)>;

// The opener of this build: recorded files are not supported yet (not_implemented_exception).
std::shared_ptr<playback_device_info> open_recorded_file(const std::string& file, std::shared_ptr<context> ctx);

}  // namespace liborvix
