// Exported processing-block functions: blocks around the application's callbacks, their output,
// feeding frames in, and deletion.
#include "api.h"
#include "callback-adapters.h"
#include "handles.h"
#include "liborvix2/h/ox2_frame.h"
#include "liborvix2/h/ox2_processing.h"
#include "proc/align.h"
#include "proc/colorizer.h"
#include "proc/decimation-filter.h"
#include "proc/disparity-transform.h"
#include "proc/hole-filling-filter.h"
#include "proc/pointcloud.h"
#include "proc/processing-block.h"
#include "proc/spatial-filter.h"
#include "proc/temporal-filter.h"
#include "proc/syncer-processing-block.h"

using namespace liborvix;

namespace {
// The handle becomes the block's only owner.
ox2_processing_block* handle_of(std::shared_ptr<processing_block_interface> block) {
    // The caller owns the new handle and ends it with ox2_delete_processing_block.
    return new ox2_processing_block(std::move(block));
}

// Builds a generic block whose work is done by the application's callback. The callback is set
// before the handle exists, so the caller can never feed a frame to a block that lacks it.
ox2_processing_block* block_with(std::shared_ptr<ox2_frame_processor_callback> callback) {
    auto block = std::make_shared<processing_block>();
    block->set_processing_callback(std::move(callback));
    return handle_of(std::move(block));
}
}  // namespace

ox2_processing_block* ox2_create_processing_block(ox2_frame_processor_callback* proc, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(proc);
    // The callback object itself is placed under shared ownership, so the caller hands it over and
    // must not destroy it separately.
    return block_with(share_callback(proc));
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, proc)

ox2_processing_block* ox2_create_processing_block_fptr(ox2_frame_processor_callback_ptr proc, void* context,
                                                       ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(proc);
    // The adapter turns a plain function and its context into the callback interface, so both
    // creation functions meet in block_with. Only the context pointer is passed on, so what it
    // points to must stay valid while the block can still call the function.
    return block_with(share_callback<ox2_frame_processor_callback>(
            new internal_frame_processor_fptr_callback(proc, context)));
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, proc, context)

void ox2_start_processing(ox2_processing_block* block, ox2_frame_callback* on_frame, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(block);
    VALIDATE_NOT_NULL(on_frame);
    // This sets where results go and does not feed the block. Frames enter through
    // ox2_process_frame, so the output should be set before the first one is sent.
    block->block->set_output_callback(share_callback(on_frame));
}
HANDLE_EXCEPTIONS_AND_RETURN(, block, on_frame)

void ox2_start_processing_fptr(ox2_processing_block* block, ox2_frame_callback_ptr on_frame, void* user,
                               ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(block);
    VALIDATE_NOT_NULL(on_frame);
    block->block->set_output_callback(share_callback<ox2_frame_callback>(new frame_callback(on_frame, user)));
}
HANDLE_EXCEPTIONS_AND_RETURN(, block, on_frame, user)

void ox2_start_processing_queue(ox2_processing_block* block, ox2_frame_queue* queue, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(block);
    VALIDATE_NOT_NULL(queue);
    // The queue travels as the untyped user pointer of ox2_enqueue_frame, which casts it back to
    // ox2_frame_queue, so exactly this pointer type must be passed. The block gets no ownership of
    // the queue, which must outlive any output the block may still deliver.
    block->block->set_output_callback(share_callback<ox2_frame_callback>(new frame_callback(ox2_enqueue_frame, queue)));
}
HANDLE_EXCEPTIONS_AND_RETURN(, block, queue)

void ox2_process_frame(ox2_processing_block* block, ox2_frame* frame, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(block);
    VALIDATE_NOT_NULL(frame);
    // The holder takes over the caller's reference, and it is released even if the block throws. A
    // caller that still needs the frame must call ox2_frame_add_ref beforehand. When one of the
    // null checks above fails, no holder exists yet and the reference stays with the caller.
    block->block->invoke(frame_holder(from_handle(frame)));
}
HANDLE_EXCEPTIONS_AND_RETURN(, block, frame)

void ox2_delete_processing_block(ox2_processing_block* block) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(block);
    // Frees the handle and with it the handle's share of the block. The application must not feed
    // frames through this handle any more.
    delete block;
}
NOEXCEPT_RETURN(, block)

ox2_processing_block* ox2_create_sync_processing_block(ox2_error** error) BEGIN_API_CALL {
    // The ready-made blocks from here on need no processing callback from the application, so they
    // skip block_with. They still need an output set through one of the start functions before
    // their results reach anyone.
    return handle_of(std::make_shared<syncer_process_unit>());
}
// Used where the error output is the only parameter, as there are no argument values to report
// with a failure.
NOARGS_HANDLE_EXCEPTIONS_AND_RETURN(nullptr)

ox2_processing_block* ox2_create_pointcloud(ox2_error** error) BEGIN_API_CALL {
    return handle_of(std::make_shared<pointcloud>());
}
NOARGS_HANDLE_EXCEPTIONS_AND_RETURN(nullptr)

ox2_processing_block* ox2_create_align(ox2_stream align_to, ox2_error** error) BEGIN_API_CALL {
    // The target stream is checked before the block is built, so a value outside the enumeration
    // never reaches the constructor.
    VALIDATE_ENUM(align_to);
    return handle_of(std::make_shared<align>(align_to));
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, align_to)

ox2_processing_block* ox2_create_colorizer(ox2_error** error) BEGIN_API_CALL {
    return handle_of(std::make_shared<colorizer>());
}
NOARGS_HANDLE_EXCEPTIONS_AND_RETURN(nullptr)

ox2_processing_block* ox2_create_decimation_filter_block(ox2_error** error) BEGIN_API_CALL {
    return handle_of(std::make_shared<decimation_filter>());
}
NOARGS_HANDLE_EXCEPTIONS_AND_RETURN(nullptr)

ox2_processing_block* ox2_create_temporal_filter_block(ox2_error** error) BEGIN_API_CALL {
    return handle_of(std::make_shared<temporal_filter>());
}
NOARGS_HANDLE_EXCEPTIONS_AND_RETURN(nullptr)

ox2_processing_block* ox2_create_spatial_filter_block(ox2_error** error) BEGIN_API_CALL {
    return handle_of(std::make_shared<spatial_filter>());
}
NOARGS_HANDLE_EXCEPTIONS_AND_RETURN(nullptr)

ox2_processing_block* ox2_create_disparity_transform_block(unsigned char transform_to_disparity, ox2_error** error)
    BEGIN_API_CALL {
    // The C interface has no bool here, so any nonzero byte selects the transform to disparity and
    // 0 selects the opposite setting. The direction is given at construction, so an application
    // needing both creates two blocks.
    return handle_of(std::make_shared<disparity_transform>(transform_to_disparity != 0));
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, transform_to_disparity)

ox2_processing_block* ox2_create_hole_filling_filter_block(ox2_error** error) BEGIN_API_CALL {
    // Like the other ready-made filters, each call creates an independent block, so two streams
    // can be filtered without sharing one handle.
    return handle_of(std::make_shared<hole_filling_filter>());
}
NOARGS_HANDLE_EXCEPTIONS_AND_RETURN(nullptr)
