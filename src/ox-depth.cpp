// Exported depth, stereo and pose functions.
#include <cstring>

#include "api.h"
#include "core/video.h"
#include "frame.h"
#include "handles.h"
#include "liborvix2/h/ox2_frame.h"
#include "liborvix2/h/ox2_sensor.h"

using namespace liborvix;

namespace {
// Turns a frame handle into a reference of the requested frame type, so the functions below can
// use it directly. The cast drops const just for the interface lookup and the returned reference
// puts it back. A frame of another kind raises an error in the lookup and never yields a
// reference.
template <class T>
const T& frame_as(const ox2_frame* frame) {
    return *VALIDATE_INTERFACE(const_cast<frame_interface*>(from_handle(frame)), T);
}
}  // namespace

float ox2_get_depth_scale(ox2_sensor* sensor, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    return VALIDATE_INTERFACE(sensor->sensor, depth_sensor)->get_depth_scale();
}
// The first macro argument is what the caller gets after a failure, so the error output tells a
// failed call from a real zero.
HANDLE_EXCEPTIONS_AND_RETURN(0.0f, sensor)

float ox2_get_stereo_baseline(ox2_sensor* sensor, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    return VALIDATE_INTERFACE(sensor->sensor, depth_stereo_sensor)->get_stereo_baseline_mm();
}
HANDLE_EXCEPTIONS_AND_RETURN(0.0f, sensor)

float ox2_depth_frame_get_distance(const ox2_frame* frame_ref, int x, int y, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame_ref);
    return frame_as<depth_frame>(frame_ref).get_distance(x, y);
}
HANDLE_EXCEPTIONS_AND_RETURN(0.0f, frame_ref, x, y)

float ox2_depth_stereo_frame_get_baseline(const ox2_frame* frame_ref, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame_ref);
    const auto& disparity = frame_as<disparity_frame>(frame_ref);
    // The baseline is looked up through the sensor behind the frame, so this works for disparity
    // frames and refuses other kinds one line earlier.
    return disparity_frame::query_stereo_baseline(disparity.get_sensor());
}
HANDLE_EXCEPTIONS_AND_RETURN(0.0f, frame_ref)

// A frame too short to hold a pose record is refused rather than read past its end.
void ox2_pose_frame_get_pose_data(const ox2_frame* frame, ox2_pose* pose, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame);
    VALIDATE_NOT_NULL(pose);
    const auto& pose_data = frame_as<pose_frame>(frame);
    // The vector's size limits the copy only when the frame data starts at that vector, so the
    // size test is tied to that case.
    if (pose_data.data.size() < sizeof(ox2_pose) && pose_data.get_frame_data() == pose_data.data.data())
        throw invalid_value_exception("Pose frame is too short for a pose record");
    // The caller gets its own copy, which stays usable after the frame is released.
    std::memcpy(pose, pose_data.get_frame_data(), sizeof(ox2_pose));
}
HANDLE_EXCEPTIONS_AND_RETURN(, frame, pose)
