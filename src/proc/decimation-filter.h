// Lowers the resolution of depth, colour and infrared frames by an integer scale (option
// FILTER_MAGNITUDE, 1 to 8): median or mean of each block, sizes padded to multiples of 4 and
// intrinsics scaled to match.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "proc/block-frames.h"
#include "proc/decimation-kernels.h"
#include "proc/processing-block.h"

namespace liborvix {

class decimation_filter : public processing_block {
public:
    decimation_filter();

private:
    void process(frame_holder input, synthetic_source_interface& source);
    // The decimated copy of one frame under the base mutex, by the depth rule (median or mean of
    // non-zero samples) or the channel mean; the frame itself when it cannot be decimated (not
    // video, not the image its profile says).
    frame_holder decimate(frame_interface& frame, ox2_extension kind, bool depth_rule,
                          synthetic_source_interface& source);
    // False when the frame's profile is not a video profile or its output would be empty or too
    // large for a frame.
    bool update_output_profile(const frame_interface& frame);

    struct registered {
        std::shared_ptr<stream_profile_interface> source;  // held so that its address stays unique
        std::shared_ptr<stream_profile_interface> target;
    };

    uint8_t decimation_factor_ = 2;
    std::atomic<uint8_t> control_value_{2};
    uint8_t patch_size_ = 2;
    uint8_t kernel_size_ = 4;
    std::shared_ptr<stream_profile_interface> source_profile_;
    std::shared_ptr<stream_profile_interface> target_profile_;
    std::map<std::pair<const stream_profile_interface*, uint8_t>, registered> registered_profiles_;
    // Wide enough for any profile's size: a 16-bit size wraps on very tall or wide images.
    uint64_t real_width_ = 0, real_height_ = 0;
    uint64_t padded_width_ = 0, padded_height_ = 0;
    bool recalculate_ = false;
    complaint_filter complaints_;
    std::vector<uint8_t> packed_;  // rows the kernels cannot read in place
};

}  // namespace liborvix
