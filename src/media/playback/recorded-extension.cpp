/*
 * Maps an extension kind to its interface type and looks for that interface in a recorded snapshot
 * by dynamic cast.
 */
#include "media/playback/recorded-extension.h"

#include "core/debug.h"
#include "core/options.h"
#include "core/roi.h"
#include "core/video.h"
#include "log.h"

namespace liborvix {

namespace {
template <class T>
bool extend_as(const std::shared_ptr<extension_snapshot>& snapshot, void** out) {
    // The cast may yield another address than the snapshot's own, so the caller must read the void
    // pointer back as exactly the T listed for its kind.
    auto* ext = dynamic_cast<T*>(snapshot.get());
    if (!ext) return false;
    *out = ext;
    return true;
}
}  // namespace

bool try_extend_recorded_snapshot(const std::shared_ptr<extension_snapshot>& snapshot, ox2_extension kind,
                                  void** out) {
    // Tested before the kind, so an empty snapshot gives false without the warning, even for an
    // unsupported kind.
    if (!snapshot) return false;
    switch (kind) {
    case OX2_EXTENSION_DEBUG: return extend_as<debug_interface>(snapshot, out);
    case OX2_EXTENSION_INFO: return extend_as<info_interface>(snapshot, out);
    case OX2_EXTENSION_OPTIONS: return extend_as<options_interface>(snapshot, out);
    case OX2_EXTENSION_VIDEO: return extend_as<video_sensor_interface>(snapshot, out);
    case OX2_EXTENSION_ROI: return extend_as<roi_sensor_interface>(snapshot, out);
    case OX2_EXTENSION_DEPTH_SENSOR: return extend_as<depth_sensor>(snapshot, out);
    case OX2_EXTENSION_DEPTH_STEREO_SENSOR: return extend_as<depth_stereo_sensor>(snapshot, out);
    default:
        LOG_WARNING("Unsupported extension type: " << static_cast<int>(kind));
        return false;
    }
}

}  // namespace liborvix
