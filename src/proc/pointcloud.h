// Depth frames become point clouds: vertices in metres and texture coordinates into the image of
// a mapped stream (option TEXTURE_SOURCE, by unique id), with optional occlusion removal.
#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "proc/block-frames.h"
#include "points.h"
#include "proc/occlusion-filter.h"
#include "proc/processing-block.h"

namespace liborvix {

class pointcloud : public processing_block {
public:
    pointcloud();

private:
    void process(frame_holder input, synthetic_source_interface& source);
    frame_holder compute(const frame_holder& input, synthetic_source_interface& source);
    // Under the mutex: a new depth profile starts over; missing intrinsics, units and extrinsics
    // are read. False when the frame cannot give a cloud (no units, not the image it claims).
    bool inspect_depth_frame(frame_interface& depth);
    void inspect_other_frame(frame_interface& other);
    void pre_compute_x_y_map();
    frame_holder process_depth_frame(const depth_frame& depth, synthetic_source_interface& source);
    void map_texture(points& cloud, size_t count);

    std::atomic<int> mapped_stream_id_{-1};
    std::atomic<bool> invalidate_mapping_{false};
    float previous_mapped_id_ = -1;  // touched only by the TEXTURE_SOURCE hook
    std::shared_ptr<occlusion_filter> occlusion_ = std::make_shared<occlusion_filter>();

    std::optional<ox2_intrinsics> depth_intrinsics_;
    std::optional<ox2_intrinsics> mapped_intrinsics_;
    std::optional<float> depth_units_;
    std::optional<ox2_extrinsics> extrinsics_;
    std::shared_ptr<stream_profile_interface> output_profile_;
    std::shared_ptr<stream_profile_interface> mapped_profile_;
    std::shared_ptr<stream_profile_interface> depth_profile_;  // held so its address is never reused
    std::vector<float> x_map_, y_map_;  // per pixel, or per column and per row when separable
    bool separable_maps_ = true;
    std::vector<float2> pixel_map_;
    std::vector<uint8_t> packed_depth_;  // rows the kernels cannot read in place
    bool mapped_once_ = false;  // recycled clouds may then carry old texture coordinates
    complaint_filter complaints_;
    std::mutex step_mutex_;
};

}  // namespace liborvix
