/* Capability queries: whether a sensor, device, frame or stream profile offers the capability named
 * by an ox2_extension code. Each answers 1 or 0; only a null handle or a code outside the
 * enumeration is an error. */
#ifndef LIBORVIX2_OX2_EXTENSIONS_H
#define LIBORVIX2_OX2_EXTENSIONS_H

#include "ox2_types.h"

#ifdef __cplusplus
extern "C" {
#endif

OX2_API int ox2_is_sensor_extendable_to(const ox2_sensor* sensor, ox2_extension extension_type, ox2_error** error);
OX2_API int ox2_is_device_extendable_to(const ox2_device* dev, ox2_extension extension, ox2_error** error);
OX2_API int ox2_is_frame_extendable_to(const ox2_frame* f, ox2_extension extension_type, ox2_error** error);
OX2_API int ox2_stream_profile_is(const ox2_stream_profile* f, ox2_extension extension_type, ox2_error** error);

#ifdef __cplusplus
}
#endif
#endif
