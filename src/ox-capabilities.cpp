// Exported capability queries: whether a sensor, device, frame or profile offers a capability.
#include "api.h"
#include "core/advanced_mode.h"
#include "core/debug.h"
#include "core/motion.h"
#include "core/roi.h"
#include "core/tq9.h"
#include "core/video.h"
#include "frame.h"
#include "handles.h"
#include "liborvix2/h/ox2_extensions.h"
#include "media/playback/playback_device.h"
#include "media/record/record_device.h"
#include "points.h"
#include "software-device.h"

using namespace liborvix;

namespace {

// Reduces the result of try_extend to the 1 or 0 that the exported functions return. T is the
// interface asked about and P is deduced from the pointer, so one template serves sensors,
// devices, frames and profiles.
template <class T, class P>
int offers(const P* object) {
    // The cast only drops const to make the call; the resulting pointer is tested and then
    // discarded, so nothing is changed through it.
    return try_extend<T>(const_cast<P*>(object)) ? 1 : 0;
}

// Maps each extension id to the interface that stands for it on a sensor. The four switches differ
// in the ids they accept, so a new extension has to be added to the switch of every kind of object
// that can offer it.
int sensor_offers(const sensor_interface* sensor, ox2_extension extension) {
    switch (extension) {
    case OX2_EXTENSION_DEBUG: return offers<debug_interface>(sensor);
    case OX2_EXTENSION_INFO: return offers<info_interface>(sensor);
    case OX2_EXTENSION_OPTIONS: return offers<options_interface>(sensor);
    case OX2_EXTENSION_VIDEO: return offers<video_sensor_interface>(sensor);
    case OX2_EXTENSION_ROI: return offers<roi_sensor_interface>(sensor);
    case OX2_EXTENSION_DEPTH_SENSOR: return offers<depth_sensor>(sensor);
    case OX2_EXTENSION_DEPTH_STEREO_SENSOR: return offers<depth_stereo_sensor>(sensor);
    case OX2_EXTENSION_SOFTWARE_SENSOR: return offers<software_sensor>(sensor);
    // An id that belongs to another kind of object ends here. Asking a sensor about
    // OX2_EXTENSION_VIDEO_FRAME, for example, is answered with 0 and is not an error.
    default: return 0;
    }
}

// Tests the device object itself. Nothing here goes through the device's sensors, so a capability
// that only a sensor has must be asked of that sensor.
int device_offers(const device_interface* device, ox2_extension extension) {
    switch (extension) {
    case OX2_EXTENSION_DEBUG: return offers<debug_interface>(device);
    case OX2_EXTENSION_INFO: return offers<info_interface>(device);
    case OX2_EXTENSION_OPTIONS: return offers<options_interface>(device);
    case OX2_EXTENSION_VIDEO: return offers<video_sensor_interface>(device);
    case OX2_EXTENSION_ROI: return offers<roi_sensor_interface>(device);
    case OX2_EXTENSION_DEPTH_SENSOR: return offers<depth_sensor>(device);
    // The same interface that the exported advanced-mode functions look up, so this query tells
    // beforehand whether a device offers it.
    case OX2_EXTENSION_ADVANCED_MODE: return offers<kt7_advanced_mode_interface>(device);
    case OX2_EXTENSION_RECORD: return offers<record_device>(device);
    case OX2_EXTENSION_PLAYBACK: return offers<playback_device>(device);
    case OX2_EXTENSION_DEPTH_STEREO_SENSOR: return offers<depth_stereo_sensor>(device);
    case OX2_EXTENSION_TQ9: return offers<tq9_extensions>(device);
    case OX2_EXTENSION_SOFTWARE_DEVICE: return offers<software_device>(device);
    default: return 0;
    }
}

// Each case is tested independently, so a frame whose class fits several of these types answers 1
// for each of them.
int frame_offers(const frame_interface* frame, ox2_extension extension) {
    switch (extension) {
    case OX2_EXTENSION_VIDEO_FRAME: return offers<video_frame>(frame);
    case OX2_EXTENSION_MOTION_FRAME: return offers<motion_frame>(frame);
    case OX2_EXTENSION_COMPOSITE_FRAME: return offers<composite_frame>(frame);
    case OX2_EXTENSION_POINTS: return offers<points>(frame);
    case OX2_EXTENSION_DEPTH_FRAME: return offers<depth_frame>(frame);
    case OX2_EXTENSION_DISPARITY_FRAME: return offers<disparity_frame>(frame);
    case OX2_EXTENSION_POSE_FRAME: return offers<pose_frame>(frame);
    default: return 0;
    }
}

int profile_offers(const stream_profile_interface* profile, ox2_extension extension) {
    switch (extension) {
    case OX2_EXTENSION_VIDEO_PROFILE: return offers<video_stream_profile_interface>(profile);
    case OX2_EXTENSION_MOTION_PROFILE: return offers<motion_stream_profile_interface>(profile);
    case OX2_EXTENSION_POSE_PROFILE: return offers<pose_stream_profile_interface>(profile);
    default: return 0;
    }
}

}  // namespace

int ox2_is_sensor_extendable_to(const ox2_sensor* sensor, ox2_extension extension_type, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    VALIDATE_ENUM(extension_type);
    // A handle without a sensor offers nothing and gives 0, whereas a null handle is rejected
    // above as an error.
    return sensor->sensor ? sensor_offers(sensor->sensor, extension_type) : 0;
}
// The fallback 0 is also the ordinary "no", so only the error tells a failed query from a missing
// capability.
HANDLE_EXCEPTIONS_AND_RETURN(0, sensor, extension_type)

int ox2_is_device_extendable_to(const ox2_device* dev, ox2_extension extension, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(dev);
    VALIDATE_ENUM(extension);
    return dev->device ? device_offers(dev->device.get(), extension) : 0;
}
HANDLE_EXCEPTIONS_AND_RETURN(0, dev, extension)

int ox2_is_frame_extendable_to(const ox2_frame* f, ox2_extension extension_type, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(f);
    VALIDATE_ENUM(extension_type);
    // The handle converts straight to the frame, so there is no inner pointer to test as in the
    // other three queries.
    return frame_offers(from_handle(f), extension_type);
}
HANDLE_EXCEPTIONS_AND_RETURN(0, f, extension_type)

int ox2_stream_profile_is(const ox2_stream_profile* f, ox2_extension extension_type, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(f);
    VALIDATE_ENUM(extension_type);
    return f->profile ? profile_offers(f->profile, extension_type) : 0;
}
HANDLE_EXCEPTIONS_AND_RETURN(0, f, extension_type)
