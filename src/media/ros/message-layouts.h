// Walks a serialised message body against its type's field layout, so that no count or length in
// a file is trusted before the body is decoded (decoding sizes vectors from the counts first).
#pragma once
#include <cstddef>
#include <cstdint>

namespace liborvix {

enum class message_layout {
    uint32,
    float32,
    string,
    key_value,
    image,
    camera_info,
    imu,
    transform,
    accel,
    twist,
    stream_info,
    imu_intrinsic,
    notification,
    legacy_vendor_data,
    legacy_stream_info,
    legacy_motion_stream_info,
    legacy_frame_info,
    legacy_pose,
};

// True when the body holds every field of the layout, each count and length within the body.
// Bytes after the last field are allowed, as the decoder ignores them.
bool body_fits(message_layout layout, const uint8_t* body, size_t size);

}  // namespace liborvix
