// Capabilities of motion and pose streams.
#pragma once
#include <functional>

#include "core/streaming.h"

namespace liborvix {

class motion_stream_profile_interface : public virtual stream_profile_interface {
public:
    virtual ox2_motion_device_intrinsic get_intrinsics() const = 0;
    // Taking a function rather than a value lets an implementation put off working out the
    // intrinsics until they are asked for.
    virtual void set_intrinsics(std::function<ox2_motion_device_intrinsic()> intrinsics) = 0;
};
MAP_EXTENSION(OX2_EXTENSION_MOTION_PROFILE, motion_stream_profile_interface);

// Adds no members; being a distinct type is what lets a cast or a capability code single out pose
// profiles.
class pose_stream_profile_interface : public virtual stream_profile_interface {};
MAP_EXTENSION(OX2_EXTENSION_POSE_PROFILE, pose_stream_profile_interface);

}  // namespace liborvix
