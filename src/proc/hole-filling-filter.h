// Fills pixels without depth from their neighbours: from the left, the farthest or the nearest of
// five neighbours (option HOLES_FILL).
#pragma once
#include <atomic>

#include "proc/depth-filter.h"

namespace liborvix {

class hole_filling_filter : public depth_filter {
public:
    hole_filling_filter();

    template <class T>
    static void holes_fill_left(T* image, size_t width, size_t height);
    template <class T>
    static void holes_fill_farest(T* image, size_t width, size_t height);
    template <class T>
    static void holes_fill_nearest(T* image, size_t width, size_t height);

private:
    void filter(uint8_t* pixels) override;
    void filter_into(const uint8_t* input, uint8_t* output) override;
    template <class T>
    void apply_hole_filling(const T* input, T* image);

    std::atomic<uint8_t> hole_filling_mode_{1};
    uint8_t mode_ = 1;
};

}  // namespace liborvix
