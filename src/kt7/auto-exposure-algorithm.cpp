/*
 * Turns the grey levels of an image into a score, the score into a target for exposure times gain,
 * and the target into new camera values. analyze_image stores the target that modify_exposure
 * later steps toward, so it has to run first. Between calls the object keeps its own unrounded
 * exposure and gain, and new targets are computed from these, not from the rounded values handed
 * out. The options and the region are guarded by state_mutex, which must stay recursive: the mode
 * functions lock it again while their caller already holds it.
 */
#include "kt7/auto-exposure-algorithm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

#include "frame.h"
#include "log.h"

namespace liborvix {

namespace {

// The camera's exposure moves in whole line times.
constexpr float line_time_us = 19.333334f;
// Gains above this are not reachable, whatever the controller's own limit.
constexpr float max_camera_gain = 16.f;

// Rounds to a whole number in the direction the caller picks. modify_exposure passes ceil or
// floor; the nearest-value mode leaves the switch and uses the last line, where 2.5 becomes 3 and
// -2.5 becomes -3.
float round_by(float value, auto_exposure_algorithm::rounding_mode_type mode) {
    switch (mode) {
    case auto_exposure_algorithm::rounding_mode_type::ceil:
        return std::ceil(value);
    case auto_exposure_algorithm::rounding_mode_type::floor:
        return std::floor(value);
    case auto_exposure_algorithm::rounding_mode_type::round:
        break;
    }
    // Halves away from zero.
    return value < 0 ? std::ceil(value - 0.5f) : std::floor(value + 0.5f);
}

// Bytes a frame holds: its own buffer, or, when it lends the platform's buffer, as many as the
// sensor's frame path checked that buffer to carry for the frame's size.
size_t held_bytes(const video_frame& f) {
    // For a lent buffer data.size() says nothing about the pixels, so the largest size_t is
    // returned and the caller's size comparison always passes.
    if (f.get_frame_data() != f.data.data()) return std::numeric_limits<size_t>::max();
    return f.data.size();
}

// Counts the bytes of columns [x0, x1] of rows [y0, y1]. Four sub-histograms take consecutive
// pixels, so that a run of one grey level (a dark or saturated image) does not make every
// increment wait for the one before it.
void count_pixels(const uint8_t* data, size_t row_bytes, int x0, int x1, int y0, int y1, uint32_t (&histogram)[256]) {
    // The bounds are inclusive and must already lie inside the image with x0 <= x1; nothing is
    // checked here. Every bin of the output is written, so the caller need not clear it.
    uint32_t sub[4][256];
    std::memset(sub, 0, sizeof(sub));
    const size_t columns = static_cast<size_t>(x1 - x0) + 1;
    for (int y = y0; y <= y1; ++y) {
        const uint8_t* p = data + static_cast<size_t>(y) * row_bytes + static_cast<size_t>(x0);
        size_t c = 0;
        for (; c + 8 <= columns; c += 8) {
            uint64_t word;
            // memcpy allows a read from any address, since a region can start at an unaligned
            // column. Byte order does not matter: it only changes which sub-histogram counts a
            // pixel, and the four are added together at the end.
            std::memcpy(&word, p + c, sizeof(word));
            ++sub[0][word & 0xFF];
            ++sub[1][(word >> 8) & 0xFF];
            ++sub[2][(word >> 16) & 0xFF];
            ++sub[3][(word >> 24) & 0xFF];
            ++sub[0][(word >> 32) & 0xFF];
            ++sub[1][(word >> 40) & 0xFF];
            ++sub[2][(word >> 48) & 0xFF];
            ++sub[3][word >> 56];
        }
        // Takes the last columns that do not fill a word, at most seven. With 21 columns the loop
        // above covers 16 and this one 5.
        for (; c < columns; ++c) ++sub[c & 3][p[c]];
    }
    for (int i = 0; i < 256; ++i) histogram[i] = sub[0][i] + sub[1][i] + sub[2][i] + sub[3][i];
}

}  // namespace

// flicker_cycle gets a placeholder 0 here; update_options computes the real value before the
// constructor ends.
auto_exposure_algorithm::auto_exposure_algorithm(const auto_exposure_state& auto_exposure_state)
    : exposure_step(auto_exposure_state.get_auto_exposure_step()), state(auto_exposure_state), flicker_cycle(0) {
    update_options(auto_exposure_state);
}

void auto_exposure_algorithm::update_options(const auto_exposure_state& options) {
    std::lock_guard<std::recursive_mutex> lock(state_mutex);
    state = options;
    // Lamps flicker at twice the mains frequency, so the period in milliseconds is 1000 / (2 *
    // rate): 8.33 at 60 Hz, 10 at 50 Hz.
    flicker_cycle = 1000.0f / (static_cast<float>(state.get_auto_exposure_antiflicker_rate()) * 2.0f);
    // Kept in an atomic besides the copy in state, because modify_exposure reads it without taking
    // the lock.
    exposure_step = state.get_auto_exposure_step();
}

// The region is stored as given. It can only be clipped in analyze_image, where the frame size is
// known.
void auto_exposure_algorithm::update_roi(const region_of_interest& ae_roi) {
    std::lock_guard<std::recursive_mutex> lock(state_mutex);
    roi = ae_roi;
    is_roi_initialized = true;
}

bool auto_exposure_algorithm::analyze_image(const frame_interface* image) {
    // A null image also ends here, since dynamic_cast of a null pointer yields null.
    const auto* video = dynamic_cast<const video_frame*>(image);
    if (!video) return false;
    const int width = video->get_width();
    const int height = video->get_height();
    const int bytes_per_pixel = video->get_bpp() / 8;
    if (width <= 0 || height <= 0 || bytes_per_pixel <= 0) return false;
    const size_t row_bytes = static_cast<size_t>(bytes_per_pixel) * static_cast<size_t>(width);
    // Must come before any pixel is read, as count_pixels trusts the size. The null test below is
    // still needed, because a lent buffer passes this comparison whatever its pointer is.
    if (held_bytes(*video) < row_bytes * static_cast<size_t>(height)) return false;
    const uint8_t* data = video->get_frame_data();
    if (!data) return false;

    uint32_t histogram[256];
    uint64_t pixels = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(state_mutex);
        int x0 = 0, y0 = 0, x1 = width - 1, y1 = height - 1;
        if (is_roi_initialized) {
            // Only the part of the region inside the frame is read.
            x0 = std::max(roi.min_x, 0);
            y0 = std::max(roi.min_y, 0);
            // Both ends are inclusive, hence width - 1. A region from column 600 to 700 in a
            // 640-wide frame is cut to 600..639, which is 40 columns.
            x1 = std::min(roi.max_x, width - 1);
            y1 = std::min(roi.max_y, height - 1);
            // An empty intersection would leave no pixels, and the score divides by their number.
            if (x0 > x1 || y0 > y1) return false;
        }
        pixels = static_cast<uint64_t>(x1 - x0 + 1) * static_cast<uint64_t>(y1 - y0 + 1);
        count_pixels(data, row_bytes, x0, x1, y0, y1, histogram);
    }

    const auto metric = histogram_score(histogram, pixels);
    // The negative factor makes dark images score above zero and bright ones below. Clipped pixels
    // weigh five times their share of the region, while the mean adds about half a point at most.
    // A mean of 64 without clipped pixels gives (64 - 128) / 255 * -0.3 = 0.075; a fully black
    // image gives about 1.65.
    const float score = (static_cast<float>(metric.over_exposure_count - metric.under_exposure_count) /
                                 static_cast<float>(pixels) * 5 +
                         (metric.main_mean - 128) / 255) *
                        (-0.3f);
    LOG_DEBUG(" AnalyzeImage Score: " << score);

    // A score of exactly 0 takes the decrease branch, where the multiplier becomes 1 and the
    // target equals the present product, so the hysteresis test then reports no change.
    if (score > 0) {
        increase_exposure_target(score, target_exposure);
    } else {
        LOG_DEBUG(" AnalyzeImage: DecreaseExposure");
        decrease_exposure_target(score, target_exposure);
    }

    // The error is relative to the target. From 10 ms at gain 2 the product is 20; a score of
    // 0.075 sets the target to about 21.5, and 1 - 20 / 21.5 = 0.07 lies under the 0.075 limit, so
    // nothing changes. The target has been stored by then even when false is returned.
    if (std::fabs(1.0f - (exposure * gain) / target_exposure) < hysteresis) {
        LOG_DEBUG(" AnalyzeImage: Don't Modify (Hysteresis): " << target_exposure << " " << exposure * gain);
        return false;
    }
    LOG_DEBUG(" AnalyzeImage: Modify");
    return true;
}

// Levels 0 to 5 count as under-exposed and 250 to 255 as over-exposed; the mean is taken over the
// levels between, so clipped pixels do not count twice.
auto_exposure_algorithm::histogram_metric auto_exposure_algorithm::histogram_score(
        const uint32_t (&histogram)[256], uint64_t total_weight) const {
    histogram_metric score{0, 0, 0};
    for (int i = 0; i <= under_exposure_limit; ++i) score.under_exposure_count += static_cast<int>(histogram[i]);
    for (int i = over_exposure_limit; i <= 255; ++i) score.over_exposure_count += static_cast<int>(histogram[i]);

    double nn = static_cast<double>(total_weight) - score.under_exposure_count - score.over_exposure_count;
    // 64-bit sums: a large region would overflow 32 bits; the values are those of a 32-bit sum
    // wherever that does not overflow.
    int64_t m1 = 0;
    if (nn != 0) {
        for (int i = under_exposure_limit + 1; i < over_exposure_limit; ++i)
            m1 += static_cast<int64_t>(histogram[i]) * i;
    } else {
        // When every pixel is clipped, no middle levels remain and nn would be a zero divisor, so
        // the mean is taken over the whole histogram instead.
        for (int i = 0; i < 256; ++i) m1 += static_cast<int64_t>(histogram[i]) * i;
        nn = static_cast<double>(total_weight);
    }
    score.main_mean = static_cast<float>(static_cast<double>(m1) / nn);
    return score;
}

void auto_exposure_algorithm::modify_exposure(float& exposure_value, bool& exposure_modified, float& gain_value,
                                              bool& gain_modified) {
    const float total_exposure = exposure * gain;
    LOG_DEBUG("TotalExposure " << total_exposure << ", target_exposure " << target_exposure);
    // Close enough to the target: the values and flags stay as the caller passed them.
    if (std::fabs(target_exposure - total_exposure) <= eps) return;

    rounding_mode_type rounding_mode;
    if (target_exposure > total_exposure) {
        // Limits one call to a factor of 1 + step. With a step of 0.5, a product of 20 and a
        // target of 53, this call aims at 30 and later calls go on from there. On the way down the
        // product is divided by the same factor, so 20 falls no further than 13.3.
        const float target_exposure0 = std::min(total_exposure * (1.0f + exposure_step.load()), target_exposure);
        // The limited target is passed for both parameters, so the modes that read the first one
        // are held to the same step as the static mode.
        increase_exposure_gain(target_exposure0, target_exposure0, exposure, gain);
        // Rounding follows the direction of the move, so that a small rise is not rounded away;
        // the decrease branch uses floor for the same reason.
        rounding_mode = rounding_mode_type::ceil;
        LOG_DEBUG(" ModifyExposure: IncreaseExposureGain: " << " target_exposure0 " << target_exposure0);
    } else {
        const float target_exposure0 = std::max(total_exposure / (1.0f + exposure_step.load()), target_exposure);
        decrease_exposure_gain(target_exposure0, target_exposure0, exposure, gain);
        rounding_mode = rounding_mode_type::floor;
        LOG_DEBUG(" ModifyExposure: DecreaseExposureGain: " << " target_exposure0 " << target_exposure0);
    }
    LOG_DEBUG(" exposure " << exposure << ", gain " << gain);

    // Compares the caller's value with the unrounded estimate. The flag can therefore be set
    // although the rounded result equals what the camera already has.
    if (!(exposure_value == exposure)) {
        exposure_modified = true;
        exposure_value = exposure_to_value(exposure, rounding_mode);
        LOG_DEBUG("output exposure by algo = " << exposure_value);
    }
    if (!(gain_value == gain)) {
        gain_modified = true;
        LOG_DEBUG("GainModified: gain = " << gain);
        gain_value = gain_to_value(gain, rounding_mode);
        LOG_DEBUG(" rounded to: " << gain_value);
    }
}

// Scales the controller's present product by 1 + mult, capped at the longest exposure times the
// highest gain, 20 * 15 = 300.
void auto_exposure_algorithm::increase_exposure_target(float mult, float& target_exposure) {
    target_exposure = std::min((mult + 1.0f) * (exposure * gain), maximal_exposure * gain_limit);
}

// The floor of 0.2 * 2 = 0.4 is needed because mult can fall below -1: a fully saturated image
// scores about -1.65, which would make the product negative.
void auto_exposure_algorithm::decrease_exposure_target(float mult, float& target_exposure) {
    target_exposure = std::max((mult + 1.0f) * (exposure * gain), minimal_exposure * base_gain);
}

void auto_exposure_algorithm::increase_exposure_gain(const float& target_exposure, const float& target_exposure0,
                                                     float& exposure, float& gain) {
    // Held through the whole split, so the options cannot change between choosing the mode and
    // using flicker_cycle. The exposure and gain parameters hide the members of the same name;
    // modify_exposure passes those members by reference, so the result becomes the new estimate.
    std::lock_guard<std::recursive_mutex> lock(state_mutex);
    switch (state.get_auto_exposure_mode()) {
    case auto_exposure_modes::static_auto_exposure:
        static_increase_exposure_gain(target_exposure, target_exposure0, exposure, gain);
        break;
    case auto_exposure_modes::auto_exposure_anti_flicker:
        anti_flicker_increase_exposure_gain(target_exposure, target_exposure0, exposure, gain);
        break;
    case auto_exposure_modes::auto_exposure_hybrid:
        hybrid_increase_exposure_gain(target_exposure, target_exposure0, exposure, gain);
        break;
    }
}

void auto_exposure_algorithm::decrease_exposure_gain(const float& target_exposure, const float& target_exposure0,
                                                     float& exposure, float& gain) {
    std::lock_guard<std::recursive_mutex> lock(state_mutex);
    switch (state.get_auto_exposure_mode()) {
    case auto_exposure_modes::static_auto_exposure:
        static_decrease_exposure_gain(target_exposure, target_exposure0, exposure, gain);
        break;
    case auto_exposure_modes::auto_exposure_anti_flicker:
        anti_flicker_decrease_exposure_gain(target_exposure, target_exposure0, exposure, gain);
        break;
    case auto_exposure_modes::auto_exposure_hybrid:
        hybrid_decrease_exposure_gain(target_exposure, target_exposure0, exposure, gain);
        break;
    }
}

// Exposure first, gain takes the rest.
void auto_exposure_algorithm::static_step(const float& target_exposure0, float& exposure, float& gain) {
    // The order matters, since gain is worked out from the exposure just chosen. A target of 30
    // gives 15 ms at gain 2; a target of 60 would need 30 ms, so exposure stops at 20 and gain
    // becomes 3.
    exposure = std::max(minimal_exposure, std::min(target_exposure0 / base_gain, maximal_exposure));
    gain = std::max(base_gain, std::min(target_exposure0 / exposure, gain_limit));
}

void auto_exposure_algorithm::static_increase_exposure_gain(const float&, const float& target_exposure0,
                                                            float& exposure, float& gain) {
    static_step(target_exposure0, exposure, gain);
}

void auto_exposure_algorithm::static_decrease_exposure_gain(const float&, const float& target_exposure0,
                                                            float& exposure, float& gain) {
    static_step(target_exposure0, exposure, gain);
}

// Exposure held at a whole multiple of half the mains period; the smallest error wins, ties go
// to the shorter exposure, then the lower gain.
void auto_exposure_algorithm::anti_flicker_step(const float& target_exposure, float& exposure, float& gain) {
    std::lock_guard<std::recursive_mutex> lock(state_mutex);
    // At 60 Hz the multiples are 8.33, 16.67 and 25 ms, and the last is dropped for reaching the
    // 20 ms limit. For a target of 200, 8.33 ms reaches only 125 at the gain limit of 15, while
    // 16.67 ms meets it with gain 12 and wins.
    const float multiples[3] = {flicker_cycle, flicker_cycle + flicker_cycle, 3 * flicker_cycle};
    std::array<std::tuple<float, float, float>, 3> candidates;
    size_t count = 0;
    for (const float multiple : multiples) {
        // An exposure equal to the limit is skipped too, so at 50 Hz only 10 ms remains of 10, 20
        // and 30. At a rate of 25 or lower no multiple is left.
        if (multiple >= maximal_exposure) continue;
        const float e = std::max(std::min(multiple, maximal_exposure), flicker_cycle);
        const float g = e * base_gain == target_exposure
                                ? base_gain
                                : std::min(std::max(target_exposure / e, base_gain), gain_limit);
        candidates[count++] = std::make_tuple(std::fabs(target_exposure - g * e), e, g);
    }
    if (count == 0) return;  // a mains rate too low for the longest exposure: nothing to choose
    // Tuples compare field by field, which yields the tie order of error, exposure, gain. The
    // range must end at count: unused entries are all zeros and would win with an error of 0.
    const auto best = *std::min_element(candidates.begin(), candidates.begin() + count);
    exposure = std::get<1>(best);
    gain = std::get<2>(best);
}

void auto_exposure_algorithm::anti_flicker_increase_exposure_gain(const float& target_exposure, const float&,
                                                                  float& exposure, float& gain) {
    anti_flicker_step(target_exposure, exposure, gain);
}

void auto_exposure_algorithm::anti_flicker_decrease_exposure_gain(const float& target_exposure, const float&,
                                                                  float& exposure, float& gain) {
    anti_flicker_step(target_exposure, exposure, gain);
}

// While the flag is set, exposure stays on flicker multiples. Otherwise the static split is used
// until the target passes the threshold below.
void auto_exposure_algorithm::hybrid_increase_exposure_gain(const float& target_exposure,
                                                            const float& target_exposure0, float& exposure,
                                                            float& gain) {
    std::lock_guard<std::recursive_mutex> lock(state_mutex);
    if (anti_flicker_mode) {
        anti_flicker_step(target_exposure, exposure, gain);
        return;
    }
    static_step(target_exposure0, exposure, gain);
    LOG_DEBUG("HybridAutoExposure::IncreaseExposureGain: " << exposure * gain << " " << flicker_cycle * base_gain
                                                           << " " << base_gain);
    // The threshold is 99% of one flicker period at base gain, about 16.5 at 60 Hz. Below it even
    // the shortest multiple at the lowest gain would be too bright. The decrease path leaves
    // anti-flicker mode at the same point, so the two conditions have to be changed together.
    if (target_exposure > base_gain * (flicker_cycle * 0.99)) {
        anti_flicker_mode = true;
        anti_flicker_step(target_exposure, exposure, gain);
        LOG_DEBUG("anti_flicker_mode = true");
    }
}

void auto_exposure_algorithm::hybrid_decrease_exposure_gain(const float& target_exposure,
                                                            const float& target_exposure0, float& exposure,
                                                            float& gain) {
    std::lock_guard<std::recursive_mutex> lock(state_mutex);
    if (!anti_flicker_mode) {
        static_step(target_exposure0, exposure, gain);
        return;
    }
    LOG_DEBUG("HybridAutoExposure::DecreaseExposureGain: " << exposure << " " << flicker_cycle << " " << gain << " "
                                                           << base_gain);
    // The target has dropped under what one flicker period can deliver, so exposure must be free
    // to go shorter than that period.
    if (static_cast<float>(flicker_cycle * base_gain) * 0.99 >= target_exposure) {
        anti_flicker_mode = false;
        static_step(target_exposure0, exposure, gain);
        LOG_DEBUG("anti_flicker_mode = false");
    } else {
        anti_flicker_step(target_exposure, exposure, gain);
    }
}

// Converts to line times, rounds, and converts back to milliseconds. 10 ms is 517.24 lines: ceil
// gives 518 lines or 10.015 ms, floor gives 517 lines or 9.995 ms.
float auto_exposure_algorithm::exposure_to_value(float exp_ms, rounding_mode_type rounding_mode) const {
    const float lines = exp_ms * 1000.0f / line_time_us;
    return round_by(lines, rounding_mode) * line_time_us / 1000.0f;
}

// Gain moves in steps of 1/8: 3.6 * 8 = 28.8 becomes 3.625 with ceil and 3.5 with floor. Both
// limits are multiples of 1/8, so rounding after the clamps cannot leave the range.
float auto_exposure_algorithm::gain_to_value(float gain, rounding_mode_type rounding_mode) const {
    if (gain < base_gain) return base_gain;
    if (gain > max_camera_gain) return max_camera_gain;
    return round_by(gain * 8.0f, rounding_mode) * 0.125f;
}

}  // namespace liborvix
