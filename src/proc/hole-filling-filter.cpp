#include "proc/hole-filling-filter.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "exceptions.h"
#include "proc/hole-filling-rows.h"
#include "proc/ptr-option.h"

namespace liborvix {

namespace {

constexpr uint8_t hole_fill_min = 0, hole_fill_max = 2, hole_fill_step = 1, hole_fill_def = 1;

template <class T>
T larger(T a, T b) {
    return a < b ? b : a;
}

// `filled` where `value` is empty, else `value`, without a branch: holes fall at random, so a
// branch would be mispredicted at every fifth pixel of a noisy frame.
uint16_t unless_value(uint16_t value, uint16_t filled) {
    const uint16_t hole = static_cast<uint16_t>(-static_cast<int>(value == 0));
    return static_cast<uint16_t>((filled & hole) | (value & ~hole));
}
float unless_value(float value, float filled) {
    uint32_t v, f;
    std::memcpy(&v, &value, sizeof v);
    std::memcpy(&f, &filled, sizeof f);
    const uint32_t hole = 0u - static_cast<uint32_t>(v == 0);
    const uint32_t bits = (f & hole) | (v & ~hole);
    float result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

}  // namespace

hole_filling_filter::hole_filling_filter() {
    auto mode = std::make_shared<ptr_option<uint8_t>>(hole_fill_min, hole_fill_max, hole_fill_step, hole_fill_def,
                                                      &hole_filling_mode_, "Hole Filling mode");
    mode->set_description(0, "Fill from Left");
    mode->set_description(1, "Farest from around");
    mode->set_description(2, "Nearest from around");
    mode->on_set([this, option = mode.get()](float value) {
        std::lock_guard<std::mutex> lock(mutex_);
        mode_ = hole_filling_mode_.load();  // what the option reads, a refused value's truncation too
        if (!option->is_valid(value))
            throw invalid_value_exception(to_string() << "Unsupported mode for hole filling selected: value " << value
                                                      << " is out of range.");
    });
    register_option(OX2_OPTION_HOLES_FILL, mode);
}

namespace {

// Each rule reads `input` and writes `image`, which may be the same buffer: a pixel is read before
// it is written, the row above is read as filled and the row below as it came.

template <class T>
void fill_left(const T* input, T* image, size_t width, size_t height) {
    if (width < 2) {
        if (input != image) std::memcpy(image, input, width * height * sizeof(T));
        return;
    }
    for (size_t y = 0; y < height; ++y) {
        const T* in = input + y * width;
        T* row = image + y * width;
        size_t x = 0;
        if constexpr (std::is_same_v<T, uint16_t>) x = fill_left_row_lanes(in, row, width);
        if (x == 0) row[x++] = in[0];
        for (; x < width; ++x) row[x] = unless_value(in[x], row[x - 1]);
    }
}

// Rows 1 to height - 2 top to bottom, columns 1 to width - 1 left to right: each empty pixel takes
// pick(up, down, x, left) of the neighbours as they stand (the row above and the left one may
// have been filled already); the first and last rows and the first column stay as they are.
// `lanes` does the first columns of a row and tells where it stopped; the left neighbour is then
// carried in a register rather than read back.
template <class T, class Pick, class Lanes>
void fill_from_around(const T* input, T* image, size_t width, size_t height, Pick pick, Lanes lanes) {
    const bool copy = input != image;
    if (height < 3 || width < 2) {
        if (copy) std::memcpy(image, input, width * height * sizeof(T));
        return;
    }
    if (copy) std::memcpy(image, input, width * sizeof(T));
    for (size_t y = 1; y + 1 < height; ++y) {
        const T* in = input + y * width;
        T* row = image + y * width;
        const T* up = row - width;
        const T* down = in + width;
        row[0] = in[0];
        size_t x = lanes(in, row, up, down, width);
        T left = row[x - 1];
        for (; x < width; ++x) {
            left = unless_value(in[x], pick(up, down, x, left));
            row[x] = left;
        }
    }
    if (copy) std::memcpy(image + (height - 1) * width, input + (height - 1) * width, width * sizeof(T));
}

template <class T>
void fill_farest(const T* input, T* image, size_t width, size_t height) {
    fill_from_around(input, image, width, height, [](const T* up, const T* down, size_t x, T left) {
        T m = larger(up[x - 1], up[x]);
        m = larger(left, m);
        m = larger(down[x - 1], m);
        return larger(down[x], m);
    }, [](const T* in, T* row, const T* up, const T* down, size_t width) -> size_t {
        if constexpr (std::is_same_v<T, uint16_t>)
            return fill_farest_row_lanes(in, row, up, down, width);
        else
            return 1;
    });
}

// A neighbour as a candidate for the smallest: an empty one never wins.
uint16_t candidate(uint16_t value) { return static_cast<uint16_t>(value | -static_cast<int>(value == 0)); }
uint16_t smaller(uint16_t a, uint16_t b) { return b < a ? b : a; }

template <class T>
void fill_nearest(const T* input, T* image, size_t width, size_t height) {
    fill_from_around(input, image, width, height, [](const T* up, const T* down, size_t x, T left) {
        if constexpr (std::is_same_v<T, uint16_t>) {
            // The pixel above is taken as it stands, empty or not; the others only when present.
            uint16_t value = up[x];
            value = smaller(value, candidate(up[x - 1]));
            value = smaller(value, candidate(left));
            value = smaller(value, candidate(down[x - 1]));
            return smaller(value, candidate(down[x]));
        } else {
            T value = up[x];
            for (T neighbour : {up[x - 1], left, down[x - 1], down[x]})
                if (!is_empty_disparity(neighbour) && neighbour < value) value = neighbour;
            return value;
        }
    }, [](const T* in, T* row, const T* up, const T* down, size_t width) -> size_t {
        if constexpr (std::is_same_v<T, uint16_t>)
            return fill_nearest_row_lanes(in, row, up, down, width);
        else
            return 1;
    });
}

}  // namespace

template <class T>
void hole_filling_filter::holes_fill_left(T* image, size_t width, size_t height) {
    fill_left(image, image, width, height);
}

template <class T>
void hole_filling_filter::holes_fill_farest(T* image, size_t width, size_t height) {
    fill_farest(image, image, width, height);
}

template <class T>
void hole_filling_filter::holes_fill_nearest(T* image, size_t width, size_t height) {
    fill_nearest(image, image, width, height);
}

template <class T>
void hole_filling_filter::apply_hole_filling(const T* input, T* image) {
    switch (mode_) {
        case 0: fill_left(input, image, width_, height_); break;
        case 1: fill_farest(input, image, width_, height_); break;
        case 2: fill_nearest(input, image, width_, height_); break;
        default:
            if (input != image) std::memcpy(image, input, width_ * height_ * sizeof(T));
            break;
    }
}

void hole_filling_filter::filter(uint8_t* pixels) { filter_into(pixels, pixels); }

void hole_filling_filter::filter_into(const uint8_t* input, uint8_t* output) {
    if (frame_kind_ == OX2_EXTENSION_DISPARITY_FRAME)
        apply_hole_filling(reinterpret_cast<const float*>(input), reinterpret_cast<float*>(output));
    else
        apply_hole_filling(reinterpret_cast<const uint16_t*>(input), reinterpret_cast<uint16_t*>(output));
}

template void hole_filling_filter::holes_fill_left(uint16_t*, size_t, size_t);
template void hole_filling_filter::holes_fill_left(float*, size_t, size_t);
template void hole_filling_filter::holes_fill_farest(uint16_t*, size_t, size_t);
template void hole_filling_filter::holes_fill_farest(float*, size_t, size_t);
template void hole_filling_filter::holes_fill_nearest(uint16_t*, size_t, size_t);
template void hole_filling_filter::holes_fill_nearest(float*, size_t, size_t);

}  // namespace liborvix
