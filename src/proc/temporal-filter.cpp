#include "proc/temporal-filter.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "exceptions.h"
#include "proc/ptr-option.h"

namespace liborvix {

namespace {

constexpr uint8_t persistence_min = 0, persistence_max = 8, persistence_step = 1, persistence_default = 3;
constexpr float temp_alpha_min = 0, temp_alpha_max = 1, temp_alpha_step = 0.01f, temp_alpha_default = 0.4f;
constexpr uint8_t temp_delta_min = 1, temp_delta_max = 100, temp_delta_step = 1, temp_delta_default = 20;

// How many of the history bits `from` down to `to` (bit 7 is the most recent frame) are set.
int valid_among(unsigned history, int from, int to) {
    int count = 0;
    for (int bit = from; bit >= to; --bit) count += (history >> bit) & 1u;
    return count;
}

bool rule_holds(uint8_t mode, unsigned history) {
    switch (mode) {
        case 1: return history == 0xFF;
        case 2: return valid_among(history, 7, 5) >= 2;
        case 3: return valid_among(history, 7, 4) >= 2;
        case 4: return valid_among(history, 7, 0) >= 2;
        case 5: return valid_among(history, 7, 6) >= 1;
        case 6: return valid_among(history, 7, 3) >= 1;
        case 7: return history != 0;
        case 8: return true;
        default: return false;
    }
}

// No value: 0 for depth, +0.0 (all bits zero) for disparity; -0.0 is a value as in the other
// filters.
bool no_value(uint16_t value) { return value == 0; }
bool no_value(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == 0;
}

unsigned rotate_right(unsigned value, unsigned places) {
    places %= 8;
    return ((value >> places) | (value << (8 - places))) & 0xFFu;
}

}  // namespace

temporal_filter::temporal_filter() {
    auto persistence = std::make_shared<ptr_option<uint8_t>>(persistence_min, persistence_max, persistence_step,
                                                             persistence_default, &persistence_, "Persistency mode");
    const char* names[] = {"Disabled",          "Valid in 8/8",      "Valid in 2/last 3",
                           "Valid in 2/last 4", "Valid in 2/8",      "Valid in 1/last 2",
                           "Valid in 1/last 5", "Valid in 1/8",      "Always on"};
    for (int i = 0; i < 9; ++i) persistence->set_description(static_cast<float>(i), names[i]);
    persistence->on_set([this, option = persistence.get()](float value) {
        if (!option->is_valid(value))
            throw invalid_value_exception(to_string() << "Unsupported temporal persistence param "
                                                      << static_cast<int>(value) << " is out of range.");
        on_set_persistence_control(static_cast<uint8_t>(value));
    });
    register_option(OX2_OPTION_HOLES_FILL, persistence);

    auto alpha = std::make_shared<ptr_option<float>>(temp_alpha_min, temp_alpha_max, temp_alpha_step,
                                                     temp_alpha_default, &alpha_,
                                                     "Alpha factor of Exp. moving average, 1=no filter, 0=infinite filter");
    alpha->on_set([this](float value) { on_set_alpha(value); });
    register_option(OX2_OPTION_FILTER_SMOOTH_ALPHA, alpha);

    auto delta = std::make_shared<ptr_option<uint8_t>>(temp_delta_min, temp_delta_max, temp_delta_step,
                                                       temp_delta_default, &delta_,
                                                       "Edge-preserving (gradient) threshold");
    delta->on_set([this, option = delta.get()](float value) {
        if (!option->is_valid(value))
            throw invalid_value_exception(to_string() << "Unsupported temporal delta: " << value << " is out of range.");
        on_set_delta(value);
    });
    register_option(OX2_OPTION_FILTER_SMOOTH_DELTA, delta);

    on_set_persistence_control(persistence_default);
    on_set_delta(temp_delta_default);
    on_set_alpha(temp_alpha_default);
}

void temporal_filter::reset_memory() {
    std::fill(last_frame_.begin(), last_frame_.end(), uint8_t{0});
    std::fill(history_.begin(), history_.end(), uint8_t{0});
}

void temporal_filter::on_set_persistence_control(uint8_t mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    recalc_persistence_map();
    reset_memory();
}

void temporal_filter::on_set_delta(float value) {
    std::lock_guard<std::mutex> lock(mutex_);
    delta_in_use_ = static_cast<uint8_t>(value);
    frame_index_ = 0;
    reset_memory();
}

void temporal_filter::on_set_alpha(float value) {
    std::lock_guard<std::mutex> lock(mutex_);
    alpha_in_use_ = value;
    one_minus_alpha_ = 1 - value;
    frame_index_ = 0;
    reset_memory();
}

void temporal_filter::recalc_persistence_map() {
    std::array<bool, 256> base{};
    for (unsigned h = 0; h < 256; ++h) base[h] = rule_holds(mode_, h);
    for (unsigned k = 0; k < 256; ++k) {
        uint8_t entry = 0;
        for (unsigned r = 0; r < 8; ++r)
            if (base[rotate_right(k, r)]) entry = static_cast<uint8_t>(entry | (1u << r));
        persistence_map_[k] = entry;
    }
}

void temporal_filter::on_configured() {
    last_frame_.assign(frame_size_ * bytes_per_pixel_, 0);
    history_.assign(frame_size_ * bytes_per_pixel_, 0);
}

template <class T>
void temporal_filter::smooth(T* pixels) {
    T* last = reinterpret_cast<T*>(last_frame_.data());
    const uint8_t mask = static_cast<uint8_t>(1u << frame_index_);
    const float alpha = alpha_in_use_;
    const float keep = one_minus_alpha_;
    for (size_t i = 0; i < frame_size_; ++i) {
        const T current = pixels[i];
        const T previous = last[i];
        uint8_t& history = history_[i];
        if (no_value(current)) {
            if (!no_value(previous) && (persistence_map_[history] >> frame_index_) & 1u) pixels[i] = previous;
            history = static_cast<uint8_t>(history & ~mask);
            continue;
        }
        if (no_value(previous)) {
            last[i] = current;
            history = mask;
            continue;
        }
        bool close;
        if constexpr (std::is_floating_point_v<T>)
            close = std::fabs(current - previous) < static_cast<float>(delta_in_use_);
        else
            close = std::abs(static_cast<int>(current) - static_cast<int>(previous)) < delta_in_use_;
        if (close) {
            history = static_cast<uint8_t>(history | mask);
            const T blended = static_cast<T>(static_cast<float>(previous) * keep + static_cast<float>(current) * alpha);
            pixels[i] = last[i] = blended;
        } else {
            last[i] = current;
            history = mask;
        }
    }
    frame_index_ = static_cast<uint8_t>((frame_index_ + 1) % 8);
}

void temporal_filter::filter(uint8_t* pixels) {
    if (frame_kind_ == OX2_EXTENSION_DISPARITY_FRAME)
        smooth(reinterpret_cast<float*>(pixels));
    else
        smooth(reinterpret_cast<uint16_t*>(pixels));
}

}  // namespace liborvix
