/* Sensors of a device, their stream profiles, opening and streaming, notifications, depth
 * quantities, the auto-exposure region and the transforms between streams.
 *
 * Every function with an error parameter leaves it untouched on success; on failure it stores a
 * new record there (free it with ox2_free_error) and returns 0 or null. */
#ifndef LIBORVIX2_OX2_SENSOR_H
#define LIBORVIX2_OX2_SENSOR_H

#include "ox2_callbacks.h"
#include "ox2_geometry.h"
#include "ox2_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sensors. A sensor handle keeps its whole device alive: it stays usable after ox2_delete_device. */
OX2_API ox2_sensor_list* ox2_query_sensors(const ox2_device* device, ox2_error** error);
/* 0 for a null list, without an error. */
OX2_API int ox2_get_sensors_count(const ox2_sensor_list* list, ox2_error** error);
OX2_API void ox2_delete_sensor_list(ox2_sensor_list* list);
OX2_API ox2_sensor* ox2_create_sensor(const ox2_sensor_list* list, int index, ox2_error** error);
OX2_API void ox2_delete_sensor(ox2_sensor* device);
/* The device the sensor belongs to, as a new handle (free with ox2_delete_device). */
OX2_API ox2_device* ox2_create_device_from_sensor(const ox2_sensor* sensor, ox2_error** error);

OX2_API const char* ox2_get_sensor_info(const ox2_sensor* sensor, ox2_camera_info info, ox2_error** error);
OX2_API int ox2_supports_sensor_info(const ox2_sensor* sensor, ox2_camera_info info, ox2_error** error);

/* Stream profiles. Profiles handed out by ox2_get_stream_profile and by frames are borrowed: never
 * free them. Only a profile made by ox2_clone_stream_profile is freed, with ox2_delete_stream_profile. */
OX2_API ox2_stream_profile_list* ox2_get_stream_profiles(ox2_sensor* sensor, ox2_error** error);
OX2_API const ox2_stream_profile* ox2_get_stream_profile(const ox2_stream_profile_list* list, int index,
                                                         ox2_error** error);
OX2_API int ox2_get_stream_profiles_count(const ox2_stream_profile_list* list, ox2_error** error);
OX2_API void ox2_delete_stream_profiles_list(ox2_stream_profile_list* list);

OX2_API void ox2_get_stream_profile_data(const ox2_stream_profile* mode, ox2_stream* stream, ox2_format* format,
                                         int* index, int* unique_id, int* framerate, ox2_error** error);
OX2_API void ox2_set_stream_profile_data(ox2_stream_profile* mode, ox2_stream stream, int index,
                                         ox2_format format, ox2_error** error);
OX2_API int ox2_is_stream_profile_default(const ox2_stream_profile* profile, ox2_error** error);
/* Both outputs are optional. */
OX2_API void ox2_get_video_stream_resolution(const ox2_stream_profile* from, int* width, int* height,
                                             ox2_error** error);
OX2_API void ox2_get_video_stream_intrinsics(const ox2_stream_profile* from, ox2_intrinsics* intr,
                                             ox2_error** error);
OX2_API void ox2_get_motion_intrinsics(const ox2_stream_profile* mode, ox2_motion_device_intrinsic* intrinsics,
                                       ox2_error** error);
/* A copy of the profile with a new unique id and the given stream, index and format. */
OX2_API ox2_stream_profile* ox2_clone_stream_profile(const ox2_stream_profile* mode, ox2_stream stream,
                                                     int stream_idx, ox2_format fmt, ox2_error** error);
OX2_API void ox2_delete_stream_profile(ox2_stream_profile* p);

/* Transforms between the streams of two profiles; the same stream gives the identity. */
OX2_API void ox2_get_extrinsics(const ox2_stream_profile* from, const ox2_stream_profile* to,
                                ox2_extrinsics* extrin, ox2_error** error);
OX2_API void ox2_register_extrinsics(const ox2_stream_profile* from, const ox2_stream_profile* to,
                                     ox2_extrinsics extrin, ox2_error** error);

/* Opening commits the profiles with the device (a sensor that is open or streaming refuses). */
OX2_API void ox2_open(ox2_sensor* sensor, const ox2_stream_profile* profile, ox2_error** error);
OX2_API void ox2_open_multiple(ox2_sensor* sensor, const ox2_stream_profile** profiles, int count,
                               ox2_error** error);
OX2_API void ox2_close(const ox2_sensor* sensor, ox2_error** error);

/* Streaming. Frame callbacks run on the streaming thread and own the frame they get. */
OX2_API void ox2_start(const ox2_sensor* sensor, ox2_frame_callback_ptr on_frame, void* user, ox2_error** error);
OX2_API void ox2_start_queue(const ox2_sensor* sensor, ox2_frame_queue* queue, ox2_error** error);
OX2_API void ox2_stop(const ox2_sensor* sensor, ox2_error** error);

/* Notifications run one at a time on a thread of the sensor; a notification is valid only during
 * the callback. */
OX2_API void ox2_set_notifications_callback(const ox2_sensor* sensor, ox2_notification_callback_ptr on_notification,
                                            void* user, ox2_error** error);
OX2_API const char* ox2_get_notification_description(ox2_notification* notification, ox2_error** error);
OX2_API ox2_time_t ox2_get_notification_timestamp(ox2_notification* notification, ox2_error** error);
/* NONE on failure. */
OX2_API ox2_log_severity ox2_get_notification_severity(ox2_notification* notification, ox2_error** error);
/* UNKNOWN_ERROR on failure. */
OX2_API ox2_notification_category ox2_get_notification_category(ox2_notification* notification,
                                                                 ox2_error** error);
OX2_API const char* ox2_get_notification_serialized_data(ox2_notification* notification, ox2_error** error);

/* Depth quantities of depth and stereo depth sensors. */
OX2_API float ox2_get_depth_scale(ox2_sensor* sensor, ox2_error** error);
/* Millimetres. */
OX2_API float ox2_get_stereo_baseline(ox2_sensor* sensor, ox2_error** error);

/* The auto-exposure region of interest; minimums must not exceed maximums nor be negative, and the
 * stereo depth sensor takes no bound above 65535. */
OX2_API void ox2_set_region_of_interest(const ox2_sensor* sensor, int min_x, int min_y, int max_x, int max_y,
                                        ox2_error** error);
OX2_API void ox2_get_region_of_interest(const ox2_sensor* sensor, int* min_x, int* min_y, int* max_x, int* max_y,
                                        ox2_error** error);

/* Callback objects (their interfaces are C++): the library calls release() once it no longer needs
 * the object, also when the call fails after its argument checks. */
OX2_API void ox2_start_cpp(const ox2_sensor* sensor, ox2_frame_callback* callback, ox2_error** error);
OX2_API void ox2_set_notifications_callback_cpp(const ox2_sensor* sensor, ox2_notifications_callback* callback,
                                                ox2_error** error);

#ifdef __cplusplus
}
#endif

#endif
