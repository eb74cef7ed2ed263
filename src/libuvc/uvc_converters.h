// Converting packed YUV frames into RGB, BGR, luma-only or chroma-only frames. Inputs shorter
// than width x height x 2 bytes are refused with -2.
#pragma once
#include "libuvc/uvc_types.h"

namespace liborvix::libuvc {

int uvc_yuyv2rgb(uvc_frame* in, uvc_frame* out);
int uvc_yuyv2bgr(uvc_frame* in, uvc_frame* out);
int uvc_uyvy2rgb(uvc_frame* in, uvc_frame* out);
int uvc_uyvy2bgr(uvc_frame* in, uvc_frame* out);
int uvc_yuyv2y(uvc_frame* in, uvc_frame* out);
int uvc_yuyv2uv(uvc_frame* in, uvc_frame* out);
// RGB (or BGR) frames are duplicated, YUYV and UYVY converted, anything else is -12.
int uvc_any2rgb(uvc_frame* in, uvc_frame* out);
int uvc_any2bgr(uvc_frame* in, uvc_frame* out);

}  // namespace liborvix::libuvc
