/* Records of a software device: the application declares video streams and pushes frames whose
 * pixels it owns. */
#ifndef LIBORVIX2_OX2_SOFTWARE_DEVICE_H
#define LIBORVIX2_OX2_SOFTWARE_DEVICE_H

#include "ox2_geometry.h"
#include "ox2_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One video stream of a software sensor; `uid` must be new within the sensor. */
typedef struct ox2_video_stream {
    ox2_stream type;
    int index;
    int uid;
    int width;
    int height;
    int fps;
    int bpp; /* not read by the software sensor: each frame gives its own */
    ox2_format fmt;
    ox2_intrinsics intrinsics;
} ox2_video_stream;

/* One pushed frame. The library never copies `pixels`. Who owns them after a push:
 * - a push that reports an error (through `error`) leaves them the caller's: `deleter` is never
 *   called for them, and the caller frees them as it sees fit;
 * - a push that succeeds hands them over: the library calls `deleter` (when not null) with `pixels`
 *   exactly once, after the frame's last release, or before the push returns when the frame is
 *   dropped because the application holds as many frames as the sensor's frames-queue size (still
 *   a success).
 * `profile` is a profile returned for the sensor's stream. */
typedef struct ox2_software_video_frame {
    void* pixels;
    void (*deleter)(void*);
    int stride;
    int bpp; /* bytes per pixel */
    ox2_time_t timestamp;
    ox2_timestamp_domain domain;
    int frame_number;
    const ox2_stream_profile* profile;
} ox2_software_video_frame;

/* A device fed by the application: add sensors, declare their video streams, push frames. Its
 * camera information NAME is "Software-Device". */
OX2_API ox2_device* ox2_create_software_device(ox2_error** error);
/* The kind of frame synchronisation the device's streams get. */
OX2_API void ox2_software_device_create_matcher(ox2_device* dev, ox2_matchers m, ox2_error** error);
OX2_API ox2_sensor* ox2_software_device_add_sensor(ox2_device* dev, const char* sensor_name, ox2_error** error);
/* The profile returned is borrowed from the sensor. */
OX2_API ox2_stream_profile* ox2_software_sensor_add_video_stream(ox2_sensor* sensor, ox2_video_stream video_stream,
                                                                 ox2_error** error);
/* Delivers the frame to the sensor's frame callback on this thread, without copying the pixels.
 * Refused, the pixels staying the caller's: a null sensor, pixels or profile, a profile of another
 * sensor, a stride shorter than a row, bytes per pixel other than the format's, a push before the
 * sensor's first start or after its stop. */
OX2_API void ox2_software_sensor_on_video_frame(ox2_sensor* sensor, ox2_software_video_frame frame,
                                                ox2_error** error);
OX2_API void ox2_software_sensor_add_read_only_option(ox2_sensor* sensor, ox2_option option, float val,
                                                      ox2_error** error);
OX2_API void ox2_software_sensor_update_read_only_option(ox2_sensor* sensor, ox2_option option, float val,
                                                         ox2_error** error);

#ifdef __cplusplus
}
#endif

#endif
