/*
 * Smooths a depth or disparity frame in repeated iterations, each a pass along the rows and then
 * one along the columns, and each pass runs both ways. filter_into picks the float or the 16-bit
 * routines by frame kind and hands the output of one pass to the next in the same buffer. On the
 * AVX2 path the vector routines take whole rows and the leading columns, and the scalar loops
 * finish the remaining columns. A smoothing rule therefore lives in both versions and must change
 * in both, or neighbouring columns would be treated differently. The option callbacks set in the
 * constructor derive the edge threshold and the hole radius under the mutex.
 */
#include "proc/spatial-filter.h"

#include <cstdlib>
#include <cstring>

#include "exceptions.h"
#include "proc/ptr-option.h"
#include "proc/spatial-filter-avx2.h"
#include "simd.h"

namespace liborvix {

namespace {

// The defaults here are repeated as member initialisers in the class, so the two must stay equal.
constexpr float alpha_min_val = 0.25f, alpha_max_val = 1.0f, alpha_step = 0.01f, alpha_default_val = 0.5f;
constexpr uint8_t delta_min_val = 1, delta_max_val = 50, delta_step = 1, delta_default_val = 20;
constexpr uint8_t filter_iter_min = 1, filter_iter_max = 5, filter_iter_step = 1, filter_iter_def = 2;
constexpr uint8_t holes_fill_min = 0, holes_fill_max = 5, holes_fill_step = 1, holes_fill_def = 0;
// Indexed by the holes filling mode, 0 to 5. Filling stops when the count reaches the radius, so
// mode 1 with radius 2 fills one pixel of a run.
constexpr uint8_t radius_of_mode[] = {0, 2, 4, 8, 16, 255};

// A disparity takes part when it is a positive float (+0.0, -0.0 and negatives do not).
bool valid_disparity(float value) {
    // Read as a signed integer, a float with its sign bit set is negative and +0.0 is 0, so one
    // comparison rejects negatives and both zeros.
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits > 0;
}

// One directional pass over n values `step` apart.
void smooth_line(float* p, size_t n, ptrdiff_t step, float alpha, float threshold) {
    // The state is the running average, while previous is the raw value before smoothing. Reading
    // p[0] here means n must be at least 1.
    float state = p[0];
    float previous = p[0];
    bool run = valid_disparity(p[0]);
    for (size_t i = 1; i < n; ++i) {
        float& pixel = p[static_cast<ptrdiff_t>(i) * step];
        const float current = pixel;
        if (!valid_disparity(current)) {
            // An invalid pixel stays as it is and ends the run, so nothing is averaged across a
            // gap.
            run = false;
            continue;
        }
        if (!run) {
            state = previous = current;
            run = true;
            continue;
        }
        const float d = previous - current;
        // The edge test compares raw neighbours, not the average. With alpha 0.5 and threshold 20,
        // the values 100, 110, 140 become 100, 105, 140: the step of 10 is averaged, the step of
        // 30 restarts the state at 140.
        if (d < threshold && d > -threshold) {
            state = state * (1 - alpha) + current * alpha;
            pixel = state;
        } else {
            state = current;
        }
        // This must take the value read before the pixel was overwritten, as the next edge test
        // needs it.
        previous = current;
    }
}

// Adding 0.5 before the truncating cast rounds to nearest: 100 and 103 at alpha 0.5 give 101.5 +
// 0.5 = 102.
uint16_t blend(uint16_t neighbour, uint16_t value, float alpha) {
    return static_cast<uint16_t>(static_cast<float>(neighbour) * (1 - alpha) + static_cast<float>(value) * alpha + 0.5f);
}

int difference(uint16_t a, uint16_t b) { return std::abs(static_cast<int>(a) - static_cast<int>(b)); }

bool wide_lanes() { return OX2_X86_SIMD && selected_simd_path() == simd_path::avx2; }

// Grows the scratch but never shrinks it, so repeated frames of one width do not reallocate. The
// pointer holds only until the vector is next resized.
row_tile_column* sized(std::vector<row_tile_column>& scratch, size_t width) {
    if (scratch.size() < width) scratch.resize(width);
    return scratch.data();
}

// One row of the 16-bit horizontal pass: left to right, then right to left.
void horizontal_row(uint16_t* p, size_t width, float alpha, int limit, uint8_t radius) {
    // Unlike the disparity pass, the neighbour is the pixel as already filtered or filled, so a
    // filled value carries on into the next hole.
    uint16_t left = p[0];
    int filled = 0;
    // The last pixel is left out here and only seeds the way back, so it never changes.
    for (size_t x = 1; x + 1 < width; ++x) {
        const uint16_t v = p[x];
        if (left != 0 && v != 0) {
            filled = 0;
            const int d = difference(v, left);
            // Equal values are skipped because blending them would change nothing.
            if (d >= 1 && d <= limit) p[x] = blend(left, v, alpha);
        } else if (left != 0 && radius != 0 && ++filled < radius) {
            p[x] = left;
        }
        left = p[x];
    }
    uint16_t right = p[width - 1];
    filled = 0;
    // The decrement inside the test starts the walk at width - 2 and ends it after 0 without the
    // unsigned index wrapping.
    for (size_t x = width - 1; x-- > 0;) {
        const uint16_t v = p[x];
        if (right != 0) {
            // In this direction a value of 1 counts as a hole along with 0, while the
            // left-to-right walk treats it as depth.
            if (v >= 2) {
                filled = 0;
                if (difference(v, right) <= limit) p[x] = blend(right, v, alpha);
            } else if (radius != 0 && ++filled < radius) {
                p[x] = right;
            }
        }
        right = p[x];
    }
}

}  // namespace

spatial_filter::spatial_filter() {
    auto alpha = std::make_shared<ptr_option<float>>(alpha_min_val, alpha_max_val, alpha_step, alpha_default_val,
                                                     &alpha_,
                                                     "Alpha factor of Exp.moving average, 1 = no filter, 0 = infinite filter");
    register_option(OX2_OPTION_FILTER_SMOOTH_ALPHA, alpha);

    auto delta = std::make_shared<ptr_option<uint8_t>>(delta_min_val, delta_max_val, delta_step, delta_default_val,
                                                       &delta_, "Edge-preserving Threshold");
    // The callback takes a plain pointer to its own option, since a shared one would make the
    // option keep itself alive.
    delta->on_set([this, option = delta.get()](float value) {
        std::lock_guard<std::mutex> lock(mutex_);
        edge_threshold_ = static_cast<float>(delta_.load());  // what the option reads, refused value or not
        if (!option->is_valid(value))
            throw invalid_value_exception(to_string() << "Unsupported spatial delta: " << value << " is out of range.");
    });
    register_option(OX2_OPTION_FILTER_SMOOTH_DELTA, delta);

    auto iterations = std::make_shared<ptr_option<uint8_t>>(filter_iter_min, filter_iter_max, filter_iter_step,
                                                            filter_iter_def, &iterations_, "Filtering iterations");
    register_option(OX2_OPTION_FILTER_MAGNITUDE, iterations);

    auto holes = std::make_shared<ptr_option<uint8_t>>(holes_fill_min, holes_fill_max, holes_fill_step, holes_fill_def,
                                                       &holes_mode_, "Holes filling mode");
    const char* names[] = {"Disabled", "2-pixel radius", "4-pixel radius", "8-pixel radius", "16-pixel radius",
                           "Unlimited"};
    // The count must match both the names above and the radius table.
    for (int i = 0; i < 6; ++i) holes->set_description(static_cast<float>(i), names[i]);
    holes->on_set([this, option = holes.get()](float value) {
        std::lock_guard<std::mutex> lock(mutex_);
        radius_ = radius_of_mode[holes_mode_.load()];  // what the option reads, refused value or not
        if (!option->is_valid(value))
            throw invalid_value_exception(to_string() << "Unsupported mode for spatial holes filling selected: value "
                                                      << value << " is out of range.");
    });
    register_option(OX2_OPTION_HOLES_FILL, holes);
}

void spatial_filter::filter(uint8_t* pixels) { filter_into(pixels, pixels); }

// The first horizontal pass takes its rows from the input.
void spatial_filter::filter_into(const uint8_t* input, uint8_t* output) {
    // Alpha and the iteration count are read once, so a change of either option during the call
    // cannot mix settings within a frame.
    const float alpha = alpha_.load();
    const uint8_t iterations = iterations_.load();
    if (iterations == 0) std::memcpy(output, input, frame_size_ * bytes_per_pixel_);
    if (frame_kind_ == OX2_EXTENSION_DISPARITY_FRAME) {
        auto* image = reinterpret_cast<float*>(output);
        for (uint8_t i = 0; i < iterations; ++i) {
            // Only the first iteration reads the input. Later ones must work on the image, or they
            // would discard the smoothing done so far.
            recursive_filter_horizontal_fp(image, width_, height_, alpha, edge_threshold_,
                                           i == 0 ? reinterpret_cast<const float*>(input) : image, &row_scratch_);
            recursive_filter_vertical_fp(image, alpha, edge_threshold_);
        }
        // Disparity holes are filled once, after all smoothing, so filled pixels never feed the
        // averages. Depth holes are filled within each horizontal pass instead.
        if (holes_mode_.load() != 0) intertial_holes_fill(image, width_, height_, radius_);
        return;
    }
    auto* image = reinterpret_cast<uint16_t*>(output);
    for (uint8_t i = 0; i < iterations; ++i) {
        recursive_filter_horizontal(image, width_, height_, alpha, edge_threshold_, radius_,
                                    i == 0 ? reinterpret_cast<const uint16_t*>(input) : image, &row_scratch_);
        recursive_filter_vertical(image, width_, height_, alpha, edge_threshold_);
    }
}

void spatial_filter::recursive_filter_horizontal_fp(float* image, size_t width, size_t height, float alpha,
                                                    float threshold, const float* input, row_scratch* scratch) {
    if (!input) input = image;
#if OX2_X86_SIMD
    if (wide_lanes() && width > 0) {
        // Used only when the caller passes no scratch, and freed on return.
        row_scratch own;
        smooth_rows_avx2(input, image, width, height, alpha, threshold, sized(scratch ? *scratch : own, width));
        return;
    }
#endif
    if (input != image) std::memcpy(image, input, width * height * sizeof(float));
    if (width == 0) return;
    for (size_t y = 0; y < height; ++y) {
        float* row = image + y * width;
        smooth_line(row, width, 1, alpha, threshold);
        // Starts at the last pixel and steps backwards over what the first direction wrote.
        smooth_line(row + width - 1, width, -1, alpha, threshold);
    }
}

// Both directions walk the columns in lock-step, one row at a time: the same per-column recursion
// as a column-by-column walk, reading memory in order.
void spatial_filter::recursive_filter_vertical_fp(float* image, float alpha, float threshold) {
    const size_t width = width_, height = height_;
    if (height == 0) return;
    size_t first = 0;
#if OX2_X86_SIMD
    if (wide_lanes()) {
        raw_row_.resize(width);
        // Columns below the returned index are finished in both directions, so the scalar pass
        // below starts there.
        first = smooth_columns_avx2(image, width, height, alpha, threshold, raw_row_.data());
    }
#endif
    column_state_.resize(width);
    column_previous_.resize(width);
    column_run_.resize(width);
    auto pass = [&](size_t first_row, ptrdiff_t direction) {
        const float* start = image + first_row * width;
        // Each direction seeds its state afresh from its starting row, so nothing carries over
        // from the other direction or an earlier frame. The starting row itself is not written.
        for (size_t x = first; x < width; ++x) {
            column_state_[x] = column_previous_[x] = start[x];
            column_run_[x] = valid_disparity(start[x]);
        }
        for (size_t k = 1; k < height; ++k) {
            // Going up with a height of 4, k = 1, 2, 3 visits rows 2, 1, 0.
            const size_t y = direction > 0 ? k : height - 1 - k;
            float* row = image + y * width;
            for (size_t x = first; x < width; ++x) {
                const float current = row[x];
                if (!valid_disparity(current)) {
                    column_run_[x] = 0;
                    continue;
                }
                if (!column_run_[x]) {
                    column_state_[x] = column_previous_[x] = current;
                    column_run_[x] = 1;
                    continue;
                }
                // Same rule as smooth_line, kept per column, so a change to one belongs in the
                // other.
                const float d = column_previous_[x] - current;
                if (d < threshold && d > -threshold) {
                    column_state_[x] = column_state_[x] * (1 - alpha) + current * alpha;
                    row[x] = column_state_[x];
                } else {
                    column_state_[x] = current;
                }
                column_previous_[x] = current;
            }
        }
    };
    // The order matters: the upward pass smooths the result of the downward one.
    pass(0, 1);
    pass(height - 1, -1);
}

void spatial_filter::recursive_filter_horizontal(uint16_t* image, size_t width, size_t height, float alpha,
                                                 float threshold, uint8_t radius, const uint16_t* input,
                                                 row_scratch* scratch) {
    if (!input) input = image;
    // The limit is inclusive along rows but exclusive along columns: at 20, a step of exactly 20
    // is blended here and left alone by the vertical pass.
    const int limit = static_cast<int>(threshold);
#if OX2_X86_SIMD
    if (wide_lanes() && width >= 2) {
        row_scratch own;
        depth_rows_avx2(input, image, width, height, alpha, limit, radius, sized(scratch ? *scratch : own, width));
        return;
    }
#endif
    if (input != image) std::memcpy(image, input, width * height * sizeof(uint16_t));
    // Comes after the copy, so an image one pixel wide still receives its input.
    if (width < 2) return;
    for (size_t y = 0; y < height; ++y) horizontal_row(image + y * width, width, alpha, limit, radius);
}

void spatial_filter::recursive_filter_vertical(uint16_t* image, size_t width, size_t height, float alpha,
                                               float threshold) {
    if (height < 2) return;
    const int limit = static_cast<int>(threshold);
    size_t first = 0;
#if OX2_X86_SIMD
    if (wide_lanes()) first = depth_columns_avx2(image, width, height, alpha, limit);
#endif
    // Each row blends with the row above as already updated. At alpha 0.5 and limit 20, a column
    // of 100, 110, 120 becomes 100, 105, 113, the last from 105 and 120.
    for (size_t y = 1; y < height; ++y) {
        uint16_t* row = image + y * width;
        const uint16_t* up = row - width;
        for (size_t x = first; x < width; ++x)
            if (difference(row[x], up[x]) < limit) row[x] = blend(up[x], row[x], alpha);
    }
    // Starts at the second row from the bottom. In this direction a zero on either side prevents
    // the blend, so holes neither change nor pull depth down.
    for (size_t y = height - 1; y-- > 0;) {
        uint16_t* row = image + y * width;
        const uint16_t* down = row + width;
        for (size_t x = first; x < width; ++x)
            if (row[x] != 0 && down[x] != 0 && difference(row[x], down[x]) < limit)
                row[x] = blend(down[x], row[x], alpha);
    }
}

void spatial_filter::intertial_holes_fill(float* image, size_t width, size_t height, uint8_t radius) {
    if (width == 0) return;
    for (size_t y = 0; y < height; ++y) {
        float* p = image + y * width;
        // The count restarts on every row and at every non-empty pixel. A radius of 0 or 1 fills
        // nothing, because the first empty pixel already counts as 1.
        int filled = 0;
        for (size_t x = 1; x < width; ++x) {
            if (!is_empty_disparity(p[x])) {
                filled = 0;
            } else if (++filled < radius) {
                // The left neighbour may itself have just been filled, which is how one value
                // spreads along a run.
                p[x] = p[x - 1];
            }
        }
        filled = 0;
        // Fills what the first direction left. With radius 4, a run of five empty pixels between
        // two values gets three from the left and the remaining two from the right.
        for (size_t x = width - 1; x-- > 0;) {
            if (!is_empty_disparity(p[x])) {
                filled = 0;
            } else if (++filled < radius) {
                p[x] = p[x + 1];
            }
        }
    }
}

}  // namespace liborvix
