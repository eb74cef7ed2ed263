// Smooths a depth or disparity stream over time: per pixel the last accepted value and which of
// the last eight frames had one; close values are blended, holes take the last value when the
// chosen persistency rule holds.
#pragma once
#include <array>
#include <atomic>
#include <vector>

#include "proc/depth-filter.h"

namespace liborvix {

class temporal_filter : public depth_filter {
public:
    temporal_filter();

    // Bit r of entry h: whether the rule of the current mode holds for history h while the frame
    // with index r is processed.
    const std::array<uint8_t, 256>& persistence_map() const { return persistence_map_; }

private:
    void filter(uint8_t* pixels) override;
    void filter_into(const uint8_t* input, uint8_t* output) override;
    void on_configured() override;

    // Each puts in force the value its option's field holds.
    void on_set_persistence_control();
    void on_set_delta();
    void on_set_alpha();
    void recalc_persistence_map();
    void reset_memory();
    // One frame from `input` into `pixels` (the same buffer when filtering in place).
    template <class T>
    void smooth(const T* input, T* pixels);
    size_t smooth_lanes(const uint16_t* input, uint16_t* pixels, uint16_t* last, const uint8_t* fill_allowed,
                        size_t first);

    std::atomic<uint8_t> persistence_{3};
    std::atomic<float> alpha_{0.4f};
    std::atomic<uint8_t> delta_{20};
    uint8_t mode_ = 3;
    float alpha_in_use_ = 0.4f;
    float one_minus_alpha_ = 0.6f;
    uint8_t delta_in_use_ = 20;
    std::vector<uint8_t> last_frame_;
    std::vector<uint8_t> history_;
    uint8_t frame_index_ = 0;
    std::array<uint8_t, 256> persistence_map_{};
};

}  // namespace liborvix
