// An image as the blocks' kernels read it: rows of samples some distance apart, which may be more
// than a row's length when the rows carry padding.
#pragma once
#include <cstddef>
#include <cstdint>

namespace liborvix {

template <class T>
struct image_rows {
    const uint8_t* first;
    size_t stride;  // bytes from the start of one row to the start of the next

    const T* row(size_t r) const { return reinterpret_cast<const T*>(first + r * stride); }
};

// Rows of `width` samples back to back.
template <class T>
image_rows<T> packed_rows(const T* samples, size_t width) {
    return {reinterpret_cast<const uint8_t*>(samples), width * sizeof(T)};
}

// Calls run(samples, first index, count) over a width x height image in runs of consecutive
// samples: the whole image at once when its rows are packed, else row by row. Pixel (r, c) has
// index r x width + c.
template <class T, class Run>
void for_each_run(const image_rows<T>& image, size_t width, size_t height, Run run) {
    if (image.stride == width * sizeof(T)) {
        run(image.row(0), size_t{0}, width * height);
        return;
    }
    for (size_t r = 0; r < height; ++r) run(image.row(r), r * width, width);
}

}  // namespace liborvix
