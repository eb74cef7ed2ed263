// Processing blocks and the allocation service handed to their processing callbacks.
#pragma once
#include <memory>
#include <vector>

#include "core/options.h"
#include "core/streaming.h"
#include "frame-holder.h"

struct ox2_frame_callback;
struct ox2_frame_processor_callback;

namespace liborvix {

class synthetic_source_interface {
public:
    virtual ~synthetic_source_interface() = default;

    // A new video, depth or disparity frame (by `frame_type`); geometry left at 0 follows
    // `original`, which must then be a video frame. `new_bpp` is in bytes per pixel, `new_stride`
    // in bytes. The caller owns the reference.
    virtual frame_interface* allocate_video_frame(std::shared_ptr<stream_profile_interface> stream,
                                                  frame_interface* original, int new_bpp, int new_width,
                                                  int new_height, int new_stride,
                                                  ox2_extension frame_type = OX2_EXTENSION_VIDEO_FRAME) = 0;
    // A frame set owning all the given frames (the holders are emptied), composite inputs
    // contributing their parts; null when the pool refuses or no frame is given. Taking the
    // holders in place lets a matcher build a set from its scratch list without a vector per set.
    virtual frame_interface* allocate_composite_frame(frame_holder* frames, size_t count) = 0;
    frame_interface* allocate_composite_frame(std::vector<frame_holder> frames) {
        return allocate_composite_frame(frames.data(), frames.size());
    }
    // A point frame sized for the stream's resolution; null for a stream that is not video.
    virtual frame_interface* allocate_points(std::shared_ptr<stream_profile_interface> stream,
                                             frame_interface* original) = 0;
    // Emits the frame to the block's output callback, on this thread.
    virtual void frame_ready(frame_holder result) = 0;
    virtual ox2_source* get_c_wrapper() = 0;
};

class processing_block_interface : public virtual options_interface {
public:
    virtual void set_processing_callback(std::shared_ptr<ox2_frame_processor_callback> callback) = 0;
    virtual void set_output_callback(std::shared_ptr<ox2_frame_callback> callback) = 0;
    virtual void invoke(frame_holder frame) = 0;
    virtual synthetic_source_interface& get_source() = 0;
};

}  // namespace liborvix
