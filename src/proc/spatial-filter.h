// Edge-preserving smoothing of one depth or disparity image: a recursive moving average along
// rows and columns that does not cross differences above a threshold, with optional hole filling.
#pragma once
#include <atomic>
#include <vector>

#include "proc/depth-filter.h"
#include "proc/spatial-filter-avx2.h"

namespace liborvix {

class spatial_filter : public depth_filter {
public:
    spatial_filter();

    // One iteration over all rows (both directions) or all columns, in place; the rows come from
    // `input` instead where one is given. `scratch` serves the vector rows pass and keeps its
    // size between calls; without one, the pass makes its own.
    using row_scratch = std::vector<row_tile_column>;
    static void recursive_filter_horizontal_fp(float* image, size_t width, size_t height, float alpha,
                                               float threshold, const float* input = nullptr,
                                               row_scratch* scratch = nullptr);
    void recursive_filter_vertical_fp(float* image, float alpha, float threshold);
    static void recursive_filter_horizontal(uint16_t* image, size_t width, size_t height, float alpha,
                                            float threshold, uint8_t radius, const uint16_t* input = nullptr,
                                            row_scratch* scratch = nullptr);
    static void recursive_filter_vertical(uint16_t* image, size_t width, size_t height, float alpha,
                                          float threshold);
    // Empty (+0.0) pixels take their left, then their right neighbour, at most radius - 1 in a row.
    static void intertial_holes_fill(float* image, size_t width, size_t height, uint8_t radius);

private:
    void filter(uint8_t* pixels) override;
    void filter_into(const uint8_t* input, uint8_t* output) override;
    void on_configured() override { edge_threshold_ = static_cast<float>(delta_.load()); }

    std::atomic<float> alpha_{0.5f};
    std::atomic<uint8_t> delta_{20};
    std::atomic<uint8_t> iterations_{2};
    std::atomic<uint8_t> holes_mode_{0};
    float edge_threshold_ = 20;
    uint8_t radius_ = 0;
    // Per-column state of the vertical disparity pass, which walks all columns row by row; the
    // vector pass keeps only the raw values of the row before.
    std::vector<float> column_state_, column_previous_;
    std::vector<uint8_t> column_run_;
    std::vector<float> raw_row_;
    row_scratch row_scratch_;
};

}  // namespace liborvix
