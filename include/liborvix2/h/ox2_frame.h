/* Frames, frame queues, frame sets, point clouds and the allocation service of processing blocks.
 *
 * A frame handed to the application carries one reference, given back with ox2_release_frame.
 * Functions that take a frame over (ox2_process_frame, ox2_synthetic_frame_ready,
 * ox2_allocate_composite_frame, the texture of ox2_export_to_ply) consume that reference once
 * their argument checks pass. */
#ifndef LIBORVIX2_OX2_FRAME_H
#define LIBORVIX2_OX2_FRAME_H

#include "ox2_geometry.h"
#include "ox2_types.h"

#ifdef __cplusplus
extern "C" {
#endif

OX2_API int ox2_supports_frame_metadata(const ox2_frame* frame, ox2_frame_metadata_value frame_metadata,
                                        ox2_error** error);
OX2_API long long ox2_get_frame_metadata(const ox2_frame* frame, ox2_frame_metadata_value frame_metadata,
                                         ox2_error** error);
/* Milliseconds. */
OX2_API ox2_time_t ox2_get_frame_timestamp(const ox2_frame* frame_ref, ox2_error** error);
/* OX2_TIMESTAMP_DOMAIN_COUNT on failure. */
OX2_API ox2_timestamp_domain ox2_get_frame_timestamp_domain(const ox2_frame* frame_ref, ox2_error** error);
OX2_API unsigned long long ox2_get_frame_number(const ox2_frame* frame, ox2_error** error);
/* Valid while the frame is held. */
OX2_API const void* ox2_get_frame_data(const ox2_frame* frame_ref, ox2_error** error);
/* Video, depth and disparity frames only. */
OX2_API int ox2_get_frame_width(const ox2_frame* frame_ref, ox2_error** error);
OX2_API int ox2_get_frame_height(const ox2_frame* frame_ref, ox2_error** error);
OX2_API int ox2_get_frame_stride_in_bytes(const ox2_frame* frame_ref, ox2_error** error);
OX2_API int ox2_get_frame_bits_per_pixel(const ox2_frame* frame_ref, ox2_error** error);
/* Borrowed: valid while the frame is held; never free it. */
OX2_API const ox2_stream_profile* ox2_get_frame_stream_profile(const ox2_frame* frame_ref, ox2_error** error);

/* References: each ox2_frame_add_ref is matched by one more ox2_release_frame. */
OX2_API void ox2_frame_add_ref(ox2_frame* frame, ox2_error** error);
OX2_API void ox2_release_frame(ox2_frame* frame);
/* Lets the application hold the frame for long without starving its stream; adds no reference. */
OX2_API void ox2_keep_frame(ox2_frame* frame);

/* Depth frames: metres at one pixel. */
OX2_API float ox2_depth_frame_get_distance(const ox2_frame* frame_ref, int x, int y, ox2_error** error);
/* Disparity frames: the stereo baseline of the sensor that made the frame, in millimetres; 0 when
 * that sensor is gone or has none. */
OX2_API float ox2_depth_stereo_frame_get_baseline(const ox2_frame* frame_ref, ox2_error** error);
OX2_API void ox2_pose_frame_get_pose_data(const ox2_frame* frame, ox2_pose* pose, ox2_error** error);

/* Frame sets. */
OX2_API int ox2_embedded_frames_count(ox2_frame* composite, ox2_error** error);
/* A new reference to the part at `index`, which the caller releases. */
OX2_API ox2_frame* ox2_extract_frame(ox2_frame* composite, int index, ox2_error** error);

/* Point clouds: one vertex (x, y, z) and one texture coordinate (u, v) per point. */
OX2_API const float* ox2_get_frame_vertices(const ox2_frame* frame, ox2_error** error);
OX2_API const float* ox2_get_frame_texture_coordinates(const ox2_frame* frame, ox2_error** error);
OX2_API int ox2_get_frame_points_count(const ox2_frame* frame, ox2_error** error);
/* Writes a binary PLY file; `texture` (may be null) colours the points and is consumed. */
OX2_API void ox2_export_to_ply(const ox2_frame* frame, const char* fname, ox2_frame* texture, ox2_error** error);

/* Frame queues: a bounded queue that drops its oldest frame when full. */
OX2_API ox2_frame_queue* ox2_create_frame_queue(int capacity, ox2_error** error);
/* Stop every producer first. */
OX2_API void ox2_delete_frame_queue(ox2_frame_queue* queue);
/* Takes the frame's reference over; `queue` is an ox2_frame_queue* (the shape of a frame callback). */
OX2_API void ox2_enqueue_frame(ox2_frame* frame, void* queue);
/* Fails with "Frame did not arrive in time!" when no frame came, or at once after a flush. */
OX2_API ox2_frame* ox2_wait_for_frame(ox2_frame_queue* queue, unsigned int timeout_ms, ox2_error** error);
/* 1 and a frame through `output_frame`, or 0 when the queue is empty. */
OX2_API int ox2_poll_for_frame(ox2_frame_queue* queue, ox2_frame** output_frame, ox2_error** error);
/* Drops every queued frame, wakes waiting consumers and refuses frames until the next wait or poll. */
OX2_API void ox2_flush_queue(ox2_frame_queue* queue, ox2_error** error);

/* Inside a processing callback: new frames modelled on `original`. Sizes of 0 are taken from
 * `original`, which must then be a video frame; `new_bpp` is in bytes per pixel. */
OX2_API ox2_frame* ox2_allocate_synthetic_video_frame(ox2_source* source, const ox2_stream_profile* new_stream,
                                                      ox2_frame* original, int new_bpp, int new_width,
                                                      int new_height, int new_stride, ox2_extension frame_type,
                                                      ox2_error** error);
/* Sends the frame to the block's output (consumes it). */
OX2_API void ox2_synthetic_frame_ready(ox2_source* source, ox2_frame* frame, ox2_error** error);
/* A frame set of `count` (1 to 128) frames, whose references it takes over; null elements are skipped. */
OX2_API ox2_frame* ox2_allocate_composite_frame(ox2_source* source, ox2_frame** frames, int count,
                                               ox2_error** error);

#ifdef __cplusplus
}
#endif
#endif
