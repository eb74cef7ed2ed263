// Depth (Z16) to disparity (DISPARITY32, 1/32 pixel) or back, by one factor from the producing
// stereo sensor's baseline and depth units and the stream's focal length. No options.
#pragma once
#include <memory>
#include <vector>

#include "proc/block-frames.h"
#include "proc/processing-block.h"

namespace liborvix {

class disparity_transform : public processing_block {
public:
    explicit disparity_transform(bool transform_to_disparity);

private:
    void process(frame_holder input, synthetic_source_interface& source);
    void on_set_mode(bool to_disparity);
    void update_transformation_profile(const frame_interface& depth);
    // Baseline (metres) and units of the producing sensor; false when it is not stereoscopic.
    bool read_stereo_parameters(sensor_interface& sensor);

    bool to_disparity_ = true;
    std::shared_ptr<stream_profile_interface> source_profile_;
    std::shared_ptr<stream_profile_interface> target_profile_;
    bool update_target_ = true;
    bool stereoscopic_ = false;
    float focal_length_ = 0;
    float baseline_ = 0;
    float depth_units_ = 0;
    float d2d_ = 0;
    size_t width_ = 0, height_ = 0;
    size_t bytes_per_pixel_ = 2;
    complaint_filter complaints_;
    std::vector<uint8_t> packed_;  // rows the conversion cannot read in place
};

}  // namespace liborvix
