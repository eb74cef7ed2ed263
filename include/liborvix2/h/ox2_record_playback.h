/* Recording a device to a file while it streams, and playing a recorded file as a device. Times
 * are nanoseconds on the recording's own time line. */
#ifndef LIBORVIX2_OX2_RECORD_PLAYBACK_H
#define LIBORVIX2_OX2_RECORD_PLAYBACK_H

#include <stdint.h>

#include "ox2_callbacks.h"
#include "ox2_types.h"

#ifdef __cplusplus
extern "C" {
#endif


/* Opens a recorded file as a device of the context (listed by ox2_query_devices until the handle
 * and every device made from it are gone, or until ox2_context_remove_device). A file can be
 * added once while its device lives. Free the handle with ox2_delete_device. */
OX2_API ox2_device* ox2_context_add_device(ox2_context* ctx, const char* file, ox2_error** error);
/* Reports the file's device as removed; a file never added is ignored. */
OX2_API void ox2_context_remove_device(ox2_context* ctx, const char* file, ox2_error** error);

/* The path of the played file, valid while the device lives. */
OX2_API const char* ox2_playback_device_get_file_path(const ox2_device* device, ox2_error** error);
OX2_API uint64_t ox2_playback_get_duration(const ox2_device* device, ox2_error** error);
/* Waits until the seek took effect; a negative time is refused, and so is a time past the file's
 * last record (an invalid-value error; playback goes on as it was). Any position the device
 * reported is a valid time. While paused, the last frame of every enabled stream at or before the
 * time is delivered again. */
OX2_API void ox2_playback_seek(const ox2_device* device, long long int time, ox2_error** error);
OX2_API uint64_t ox2_playback_get_position(const ox2_device* device, ox2_error** error);
/* Pause, resume, seek and stop wait until they took effect, except when called from a callback of
 * the played device (a frame or status callback): there they return at once and act as soon as
 * the device's read thread is free, a pause once the frame callback has returned; a seek refused
 * then reports no error. */
OX2_API void ox2_playback_device_resume(const ox2_device* device, ox2_error** error);
OX2_API void ox2_playback_device_pause(const ox2_device* device, ox2_error** error);
/* With real time on (any non-zero value) reading waits until each frame reached its callback. */
OX2_API void ox2_playback_device_set_real_time(const ox2_device* device, int real_time, ox2_error** error);
OX2_API int ox2_playback_device_is_real_time(const ox2_device* device, ox2_error** error);
/* Adds a subscriber; every subscriber is called on the device's read thread at every change and
 * released when the device is destroyed. */
OX2_API void ox2_playback_device_set_status_changed_callback(const ox2_device* device,
                                                             ox2_playback_status_changed_callback* callback,
                                                             ox2_error** error);
/* PLAYING, PAUSED or STOPPED. A start (of a sensor, or of the pipeline playing the file) is taken
 * up by the device's read thread: the status reads STOPPED until that thread has started and
 * reads the first record, so a status of STOPPED right after a start says nothing. A file played
 * without repetition has ended when, after the first frame (or frame set) has arrived, the status
 * reads STOPPED again; a status callback hears it as STOPPED after PLAYING. With repetition on, a
 * pipeline starts the file again at once (STOPPED, then PLAYING). */
OX2_API ox2_playback_status ox2_playback_device_get_current_status(const ox2_device* device, ox2_error** error);
/* 1 plays at the recorded pace, 2 twice as fast, 0 as fast as the file is read; below 0 refused. */
OX2_API void ox2_playback_device_set_playback_speed(const ox2_device* device, float speed, ox2_error** error);
OX2_API void ox2_playback_device_stop(const ox2_device* device, ox2_error** error);

/* A device that records `device` to `file` while it streams through the new handle's sensors.
 * An existing file is replaced only when the call succeeds; a file this process plays is refused.
 * The file is complete once the returned handle and every object made from it are gone. */
OX2_API ox2_device* ox2_create_record_device(const ox2_device* device, const char* file, ox2_error** error);
/* Waits until the pause took effect: frames arriving while paused are not recorded, and the time
 * spent paused is cut from the recording. */
OX2_API void ox2_record_device_pause(const ox2_device* device, ox2_error** error);
OX2_API void ox2_record_device_resume(const ox2_device* device, ox2_error** error);
/* The recorded file's path, valid while the device lives. */
OX2_API const char* ox2_record_device_filename(const ox2_device* device, ox2_error** error);

#ifdef __cplusplus
}
#endif

#endif
