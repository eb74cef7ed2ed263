/* Devices: camera information, raw firmware commands, hardware reset and the tracking-module
 * extension. */
#ifndef LIBORVIX2_OX2_DEVICE_H
#define LIBORVIX2_OX2_DEVICE_H

#include "ox2_types.h"

#ifdef __cplusplus
extern "C" {
#endif

OX2_API void ox2_delete_device(ox2_device* device);

/* The text stays valid while the process runs. */
OX2_API const char* ox2_get_device_info(const ox2_device* dev, ox2_camera_info info, ox2_error** error);
OX2_API int ox2_supports_device_info(const ox2_device* dev, ox2_camera_info info, ox2_error** error);

/* Sends a firmware command and returns the reply (free it with ox2_delete_raw_data). */
OX2_API ox2_raw_data_buffer* ox2_send_and_receive_raw_data(ox2_device* device, void* raw_data_to_send,
                                                           unsigned size_of_raw_data_to_send, ox2_error** error);
OX2_API const unsigned char* ox2_get_raw_data(const ox2_raw_data_buffer* buffer, ox2_error** error);
OX2_API int ox2_get_raw_data_size(const ox2_raw_data_buffer* buffer, ox2_error** error);
OX2_API void ox2_delete_raw_data(const ox2_raw_data_buffer* buffer);

OX2_API void ox2_hardware_reset(const ox2_device* device, ox2_error** error);

/* Tracking-module extension (no device of this library offers it). */
OX2_API void ox2_loopback_enable(const ox2_device* device, const char* from_file, ox2_error** error);
OX2_API void ox2_loopback_disable(const ox2_device* device, ox2_error** error);
OX2_API int ox2_loopback_is_enabled(const ox2_device* device, ox2_error** error);
OX2_API void ox2_connect_tq9_controller(const ox2_device* device, const unsigned char* mac, ox2_error** error);
OX2_API void ox2_disconnect_tq9_controller(const ox2_device* device, int id, ox2_error** error);

#ifdef __cplusplus
}
#endif
#endif
