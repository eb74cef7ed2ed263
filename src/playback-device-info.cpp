#include "playback-device-info.h"

#include "exceptions.h"

namespace liborvix {

platform::backend_device_group playback_device_info::get_device_data() const {
    return platform::backend_device_group({platform::playback_device_info{file_name_}});
}

std::shared_ptr<playback_device_info> open_recorded_file(const std::string& file, std::shared_ptr<context>) {
    throw not_implemented_exception("Playing recorded files is not available in this build: \"" + file + "\"");
}

}  // namespace liborvix
