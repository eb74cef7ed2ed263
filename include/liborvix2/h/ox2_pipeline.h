/* The pipeline: a configuration (streams, a device by serial number, a file to play or to record
 * to) resolved to a device and its streams, started, and handing out synchronised frame sets. */
#ifndef LIBORVIX2_OX2_PIPELINE_H
#define LIBORVIX2_OX2_PIPELINE_H

#include "ox2_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ox2_pipeline ox2_pipeline;
typedef struct ox2_config ox2_config;
typedef struct ox2_pipeline_profile ox2_pipeline_profile;

/* The pipeline takes the context's devices-changed callback slot for its device hub. */
OX2_API ox2_pipeline* ox2_create_pipeline(ox2_context* ctx, ox2_error** error);
/* Deleting the last handle of a started pipeline stops it and closes its sensors. */
OX2_API void ox2_delete_pipeline(ox2_pipeline* pipe);

/* Start the default streams of a maker camera (or a configuration's); a profile handle, freed with
 * ox2_delete_pipeline_profile. Each start waits up to 5000 ms for a device, three times.
 * A played file delivers its frames to one pipeline: while a pipeline plays a file, the start of
 * another pipeline of the same context on that file is refused (WRONG_API_CALL_SEQUENCE, "File
 * \"<path>\" is already playing in another pipeline") until the first stops. */
OX2_API ox2_pipeline_profile* ox2_pipeline_start(ox2_pipeline* pipe, ox2_error** error);
OX2_API ox2_pipeline_profile* ox2_pipeline_start_with_config(ox2_pipeline* pipe, ox2_config* config, ox2_error** error);
OX2_API void ox2_pipeline_stop(ox2_pipeline* pipe, ox2_error** error);
/* The newest frame set (free it with ox2_release_frame). The call holds the pipeline for its
 * whole wait: ox2_pipeline_stop on another thread returns only once the wait has ended. A lost
 * device is looked for again before a second wait. */
OX2_API ox2_frame* ox2_pipeline_wait_for_frames(ox2_pipeline* pipe, unsigned int timeout_ms, ox2_error** error);
/* 1 and the frame set through `output_frame` when one waits, else 0. */
OX2_API int ox2_pipeline_poll_for_frames(ox2_pipeline* pipe, ox2_frame** output_frame, ox2_error** error);
OX2_API ox2_pipeline_profile* ox2_pipeline_get_active_profile(ox2_pipeline* pipe, ox2_error** error);

/* The profile's device (free with ox2_delete_device) and streams (ox2_delete_stream_profiles_list);
 * a profile keeps its device usable after the pipeline stopped. */
OX2_API ox2_device* ox2_pipeline_profile_get_device(ox2_pipeline_profile* profile, ox2_error** error);
OX2_API ox2_stream_profile_list* ox2_pipeline_profile_get_streams(ox2_pipeline_profile* profile, ox2_error** error);
OX2_API void ox2_delete_pipeline_profile(ox2_pipeline_profile* profile);

OX2_API ox2_config* ox2_create_config(ox2_error** error);
OX2_API void ox2_delete_config(ox2_config* config);
/* 0 (-1 for the index) leaves a value to the pipeline. */
OX2_API void ox2_config_enable_stream(ox2_config* config, ox2_stream stream, int index, int width, int height,
                                      ox2_format format, int framerate, ox2_error** error);
OX2_API void ox2_config_enable_all_stream(ox2_config* config, ox2_error** error);
OX2_API void ox2_config_enable_device(ox2_config* config, const char* serial, ox2_error** error);
/* Plays the file, repeating it; a configuration either plays or records, never both. Each
 * repetition synchronises its streams afresh: no frame set joins frames of two passes. */
OX2_API void ox2_config_enable_device_from_file(ox2_config* config, const char* file, ox2_error** error);
OX2_API void ox2_config_enable_device_from_file_repeat_option(ox2_config* config, const char* file, int repeat_playback,
                                                              ox2_error** error);
/* Records what a start streams into the file. An existing file is replaced only once a start has
 * started every sensor: a resolve or a start that fails leaves it as it was. ox2_pipeline_stop
 * completes the file, so it plays while the configuration and the profile are still held; the next
 * start with this configuration resolves again and records the file anew. */
OX2_API void ox2_config_enable_record_to_file(ox2_config* config, const char* file, ox2_error** error);
/* Every request of that kind, whatever its index. */
OX2_API void ox2_config_disable_stream(ox2_config* config, ox2_stream stream, ox2_error** error);
OX2_API void ox2_config_disable_indexed_stream(ox2_config* config, ox2_stream stream, int index, ox2_error** error);
OX2_API void ox2_config_disable_all_streams(ox2_config* config, ox2_error** error);
/* Resolves without waiting for a device. */
OX2_API ox2_pipeline_profile* ox2_config_resolve(ox2_config* config, ox2_pipeline* pipe, ox2_error** error);
/* 1 when the configuration would resolve; a record file is neither created nor touched. */
OX2_API int ox2_config_can_resolve(ox2_config* config, ox2_pipeline* pipe, ox2_error** error);

#ifdef __cplusplus
}
#endif
#endif
