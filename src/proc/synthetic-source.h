// The allocation service of a processing block: new frames from the block's frame source, emitted
// to its output callback.
#pragma once
#include <memory>

#include "core/processing.h"
#include "frame.h"
#include "handles.h"
#include "source.h"

namespace liborvix {

class synthetic_source : public synthetic_source_interface {
public:
    // `source` is the owning block's frame source, which outlives this object.
    explicit synthetic_source(frame_source& source);

    frame_interface* allocate_video_frame(std::shared_ptr<stream_profile_interface> stream, frame_interface* original,
                                          int new_bpp, int new_width, int new_height, int new_stride,
                                          ox2_extension frame_type = OX2_EXTENSION_VIDEO_FRAME) override;
    using synthetic_source_interface::allocate_composite_frame;
    frame_interface* allocate_composite_frame(frame_holder* frames, size_t count) override;
    frame_interface* allocate_points(std::shared_ptr<stream_profile_interface> stream,
                                     frame_interface* original) override;
    void frame_ready(frame_holder result) override;
    ox2_source* get_c_wrapper() override { return c_wrapper_.get(); }

private:
    // Timing of `original` (none when null), arrival time now.
    frame_additional_data timing_of(const frame_interface* original) const;

    frame_source& source_;
    std::shared_ptr<ox2_source> c_wrapper_;
};

// 0 for no frame, the number of parts of a frame set, 1 for any other frame.
size_t get_embeded_frames_size(frame_interface* frame);

// Moves the frames of `from` into `target` from slot `index` on and advances `index` past them. A
// frame set gives up its parts (its continuation is disabled, so releasing it releases none of
// them); any other frame takes one slot; an empty holder none.
void copy_frames(frame_holder from, composite_frame& target, size_t& index);

}  // namespace liborvix
