// What the spatial, temporal and hole-filling filters share: the depth frame of the input, the
// configuration its profile gives, a result frame holding a copy of its pixels for the filter to
// work on in place, and the output in the form of the input.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>

#include "proc/block-frames.h"
#include "proc/processing-block.h"

namespace liborvix {

// A disparity pixel holds no value only when it is +0.0 (all bits zero): -0.0 is a value, as
// in every depth filter.
inline bool is_empty_disparity(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == 0;
}

class depth_filter : public processing_block {
protected:
    depth_filter();

    // Filters the copy in place, under the base mutex: width_ x height_ floats for disparity,
    // 16-bit values otherwise.
    virtual void filter(uint8_t* pixels) = 0;
    // Filters `input` (rows packed) into `output`: a copy filtered in place, unless the filter
    // reads every pixel once anyway and writes its result in the same pass.
    virtual void filter_into(const uint8_t* input, uint8_t* output);
    // Called under the base mutex after a new profile reconfigured the filter.
    virtual void on_configured() {}

    std::shared_ptr<stream_profile_interface> source_profile_;  // held so its address stays unique
    std::shared_ptr<stream_profile_interface> target_profile_;
    ox2_extension frame_kind_ = OX2_EXTENSION_DEPTH_FRAME;
    size_t bytes_per_pixel_ = 0;
    size_t width_ = 0, height_ = 0;
    size_t stride_ = 0;
    size_t frame_size_ = 0;

private:
    void process(frame_holder input, synthetic_source_interface& source);
    // False when the frame has no video profile to configure from.
    bool update_configuration(const frame_interface& depth);

    complaint_filter complaints_;
};

}  // namespace liborvix
