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

/* One pushed frame. The library never copies `pixels`; it calls `deleter` (when not null) once
 * with `pixels` after the frame's last release. `profile` is a profile returned for the sensor's
 * stream. */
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

#ifdef __cplusplus
}
#endif

#endif
