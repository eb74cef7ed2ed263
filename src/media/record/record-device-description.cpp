// The description a record device writes before its first frame: a snapshot of each recordable
// capability of the live device and of each live sensor.
#include "core/advanced_mode.h"
#include "core/debug.h"
#include "core/roi.h"
#include "core/tq9.h"
#include "core/video.h"
#include "log.h"
#include "media/record/record_device.h"

namespace liborvix {

namespace {

enum class treatment { skip, snapshot, warn_if_offered };

// What a description does with each capability kind, for the device and for each sensor alike.
// Kinds of frames and profiles, the record and playback devices themselves and a software
// device's feeding interfaces are nothing a recording of a device misses: skipped quietly.
treatment treatment_of(int kind) {
    switch (kind) {
    case OX2_EXTENSION_DEBUG:
    case OX2_EXTENSION_INFO:
    case OX2_EXTENSION_OPTIONS:
    case OX2_EXTENSION_DEPTH_SENSOR:
    case OX2_EXTENSION_DEPTH_STEREO_SENSOR: return treatment::snapshot;
    case OX2_EXTENSION_VIDEO:
    case OX2_EXTENSION_ROI:
    case OX2_EXTENSION_ADVANCED_MODE:
    case OX2_EXTENSION_TQ9: return treatment::warn_if_offered;
    default: return treatment::skip;
    }
}

// Whether the target has a capability that the recording will not carry.
template <class Target>
bool offers_unrecorded(Target* target, int kind) {
    switch (kind) {
    case OX2_EXTENSION_VIDEO: return try_extend<video_sensor_interface>(target) != nullptr;
    case OX2_EXTENSION_ROI: return try_extend<roi_sensor_interface>(target) != nullptr;
    case OX2_EXTENSION_ADVANCED_MODE: return try_extend<kt7_advanced_mode_interface>(target) != nullptr;
    case OX2_EXTENSION_TQ9: return try_extend<tq9_extensions>(target) != nullptr;
    default: return false;
    }
}

}  // namespace

template <class Ext, class Target>
void record_device::try_add_snapshot(Target* target, device_serializer::snapshot_collection& collection) {
    if (!target) return;
    auto* source = dynamic_cast<recordable<Ext>*>(target);
    if (!source) return;
    const char* name = ExtensionToType<Ext>::to_string();
    try {
        std::shared_ptr<Ext> snapshot;
        source->create_snapshot(snapshot);
        auto as_extension = std::dynamic_pointer_cast<extension_snapshot>(snapshot);
        if (!as_extension) {
            LOG_ERROR("Failed to downcast snapshot of type " << name);
            return;
        }
        collection.insert(ExtensionToType<Ext>::value, as_extension);
        LOG_INFO("Added snapshot of type: " << name);
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to add snapshot of type " << name << ". Exception: " << e.what());
    }
}

template <class Target>
device_serializer::snapshot_collection record_device::get_extensions_snapshots(Target* target) {
    device_serializer::snapshot_collection collection;
    for (int kind = 0; kind < OX2_EXTENSION_COUNT; ++kind) {
        switch (treatment_of(kind)) {
        case treatment::skip: break;
        case treatment::warn_if_offered:
            if (offers_unrecorded(target, kind)) LOG_WARNING("Extensions type is unhandled: " << kind);
            break;
        case treatment::snapshot:
            switch (kind) {
            case OX2_EXTENSION_DEBUG: try_add_snapshot<debug_interface>(target, collection); break;
            case OX2_EXTENSION_INFO: try_add_snapshot<info_interface>(target, collection); break;
            case OX2_EXTENSION_OPTIONS: try_add_snapshot<options_interface>(target, collection); break;
            case OX2_EXTENSION_DEPTH_SENSOR: try_add_snapshot<depth_sensor>(target, collection); break;
            default: try_add_snapshot<depth_stereo_sensor>(target, collection); break;
            }
            break;
        }
    }
    return collection;
}

void record_device::write_header() {
    auto device_snapshots = get_extensions_snapshots(device_.get());
    LOG_DEBUG("Created device snapshot with " << device_snapshots.get_snapshots().size() << " snapshots");
    std::vector<device_serializer::sensor_snapshot> sensors;
    for (uint32_t i = 0; i < device_->get_sensors_count(); ++i) {
        auto snapshots = get_extensions_snapshots(&device_->get_sensor(i));
        LOG_DEBUG("Created sensor " << i << " snapshot with " << snapshots.get_snapshots().size() << " snapshots");
        sensors.emplace_back(i, snapshots, std::vector<std::shared_ptr<stream_profile_interface>>{});
    }
    writer_->write_device_description({device_snapshots, sensors, {}});
}

}  // namespace liborvix
