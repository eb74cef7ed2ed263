// Re-renders the images of a frame set so that their pixels correspond: every other stream into
// the depth camera's geometry (target DEPTH), or the depth image into the geometry of one target
// stream type.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "proc/block-frames.h"
#include "proc/processing-block.h"

namespace liborvix {

class align : public processing_block {
public:
    explicit align(ox2_stream to_stream);

    void on_frame(frame_holder frameset, synthetic_source_interface& source);

    // The profile of frames aligned from `source` into `target`'s geometry: made once per pair of
    // profiles (both held by the block) and reused.
    std::shared_ptr<stream_profile_interface> create_aligned_profile(
            const std::shared_ptr<stream_profile_interface>& source,
            const std::shared_ptr<stream_profile_interface>& target);
    // The unique id aligned profiles of that pair carry: the first one's.
    int get_unique_id(const stream_profile_interface& source, const stream_profile_interface& target,
                      const stream_profile_interface& aligned);

private:
    // The aligned set of one input, or nothing.
    frame_holder align_set(const frame_holder& frameset, synthetic_source_interface& source);
    // Aligns one other frame; false ends the whole input (no sensor, no depth units).
    bool align_one(video_frame& depth, const ox2_intrinsics& depth_in, const image_rows<uint16_t>& depth_rows,
                   video_frame& other, synthetic_source_interface& source);
    bool usable(const video_frame& frame, const ox2_intrinsics& intrinsics, int bits_per_pixel);

    struct aligned_profile {
        std::shared_ptr<stream_profile_interface> source, target, aligned;
    };

    const ox2_stream to_stream_;
    std::mutex step_mutex_;
    std::mutex cache_mutex_;
    std::map<std::pair<int, int>, int> aligned_ids_;
    std::vector<aligned_profile> aligned_profiles_;
    // Working lists, kept between frames so that steady streaming allocates nothing.
    std::vector<video_frame*> others_;
    std::vector<frame_holder> output_;
    std::vector<uint8_t> packed_depth_;  // depth rows the kernels cannot read in place
    complaint_filter complaints_;
};

}  // namespace liborvix
