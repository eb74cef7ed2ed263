/*
 * Opens a recorded file, builds a playback device over its reader and links that device with its
 * description in both directions.
 */
#include "playback-device-info.h"

#include "media/playback/playback_device.h"
#include "media/recording-file.h"

namespace liborvix {

platform::backend_device_group playback_device_info::get_device_data() const {
    return platform::backend_device_group({platform::playback_device_info{file_name_}});
}

std::shared_ptr<playback_device_info> make_playback_device_info(std::shared_ptr<context> ctx,
                                                                std::shared_ptr<device_serializer::reader> reader) {
    // The reader is copied, not moved, because its file name is still read in the next statement.
    auto device = std::make_shared<playback_device>(std::move(ctx), reader);
    auto info = std::make_shared<playback_device_info>(device, reader->get_file_name());
    // Until the first get_device call takes the opener's reference, device and description keep
    // each other alive.
    device->set_context_entry(info);
    return info;
}

std::shared_ptr<playback_device_info> open_recorded_file(const std::string& file, std::shared_ptr<context> ctx) {
    auto reader = open_recording_reader(file, ctx);
    return make_playback_device_info(std::move(ctx), std::move(reader));
}

}  // namespace liborvix
