/* Processing blocks: the application's own (around a processing callback) and the library's. A
 * block works on the caller's thread: ox2_process_frame runs its processing callback, and frames
 * that callback declares ready reach the output callback before ox2_process_frame returns. */
#ifndef LIBORVIX2_OX2_PROCESSING_H
#define LIBORVIX2_OX2_PROCESSING_H

#include "ox2_callbacks.h"
#include "ox2_types.h"

#ifdef __cplusplus
extern "C" {
#endif

OX2_API ox2_processing_block* ox2_create_processing_block_fptr(ox2_frame_processor_callback_ptr proc, void* context,
                                                               ox2_error** error);
OX2_API void ox2_start_processing_fptr(ox2_processing_block* block, ox2_frame_callback_ptr on_frame, void* user,
                                       ox2_error** error);
/* The queue must outlive the block or its next output. */
OX2_API void ox2_start_processing_queue(ox2_processing_block* block, ox2_frame_queue* queue, ox2_error** error);
/* Consumes the frame once the checks pass. */
OX2_API void ox2_process_frame(ox2_processing_block* block, ox2_frame* frame, ox2_error** error);
OX2_API void ox2_delete_processing_block(ox2_processing_block* block);

/* Groups the frames fed to it (from any streams of one device) into frame sets, emitted as
 * composite frames. */
OX2_API ox2_processing_block* ox2_create_sync_processing_block(ox2_error** error);

/* The library's blocks. Each takes single frames or frame sets and emits its results through the
 * output given with ox2_start_processing*; its settings are options (ox2_set_option on the block
 * handle). */
/* Depth frames become point clouds (ox2_get_frame_vertices); TEXTURE_SOURCE names the unique id
 * of the stream whose image the texture coordinates point into, FILTER_MAGNITUDE removes
 * occluded texture (0 off, 1 heuristic, 2 exhaustive). The block learns the texture stream from
 * a frame of it: fed alone (it gives no cloud), it textures the next cloud; inside a frame set,
 * the clouds of the sets after it. */
OX2_API ox2_processing_block* ox2_create_pointcloud(ox2_error** error);
/* Frame sets are re-rendered so that pixels correspond: with DEPTH every other stream into the
 * depth geometry, otherwise depth into the geometry of each frame of that stream type. */
OX2_API ox2_processing_block* ox2_create_align(ox2_stream align_to, ox2_error** error);

/* Depth (and disparity) becomes an RGB8 image through one of nine colour maps (COLOR_SCHEME), by
 * histogram equalisation or the linear range MIN_DISTANCE..MAX_DISTANCE; other streams pass. */
OX2_API ox2_processing_block* ox2_create_colorizer(ox2_error** error);
/* Depth, colour and infrared at 1/FILTER_MAGNITUDE of their size (padded to multiples of 4). */
OX2_API ox2_processing_block* ox2_create_decimation_filter_block(ox2_error** error);
/* Depth smoothed over time; HOLES_FILL chooses when a hole takes the last value. */
OX2_API ox2_processing_block* ox2_create_temporal_filter_block(ox2_error** error);
/* Edge-preserving smoothing along rows and columns, with optional hole filling. */
OX2_API ox2_processing_block* ox2_create_spatial_filter_block(ox2_error** error);
/* Depth to disparity (non-zero argument) or disparity back to depth, for stereo sensors. A frame
 * whose sensor states no stereo baseline (a sensor that is not stereo, a software sensor without
 * the STEREO_BASELINE option, a frame without a sensor) passes through unchanged, and the block
 * logs one warning for its stream. */
OX2_API ox2_processing_block* ox2_create_disparity_transform_block(unsigned char transform_to_disparity,
                                                                   ox2_error** error);
/* Holes take the left, the farthest or the nearest neighbour (HOLES_FILL 0, 1, 2). */
OX2_API ox2_processing_block* ox2_create_hole_filling_filter_block(ox2_error** error);

/* Callback objects (their interfaces are C++); each is released once the block lets it go. */
OX2_API ox2_processing_block* ox2_create_processing_block(ox2_frame_processor_callback* proc, ox2_error** error);
OX2_API void ox2_start_processing(ox2_processing_block* block, ox2_frame_callback* on_frame, ox2_error** error);

#ifdef __cplusplus
}
#endif
#endif
