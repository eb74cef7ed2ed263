// Depth to an RGB8 image for display: each depth picks a colour of one of nine maps, through
// histogram equalisation over the frame or a linear range in metres; zero depth is black.
#pragma once
#include <atomic>
#include <mutex>

#include "proc/block-frames.h"
#include "proc/color-map.h"
#include "proc/output-profile.h"
#include "proc/processing-block.h"

namespace liborvix {

class colorizer : public processing_block {
public:
    colorizer();

private:
    struct settings {
        float min, max;
        bool equalize;
        const color_map* map;
    };
    void process(frame_holder input, synthetic_source_interface& source);
    // The output of one frame: its colourised image, or the frame itself.
    frame_holder colorize(frame_holder input, synthetic_source_interface& source);
    void apply_preset();

    std::atomic<float> min_{0};
    std::atomic<float> max_{6};
    std::atomic<bool> equalize_{true};
    std::atomic<int> map_index_{0};
    std::atomic<int> preset_{0};
    std::mutex colorizer_mutex_;
    output_profile_cache profiles_;
    complaint_filter complaints_;
};

}  // namespace liborvix
