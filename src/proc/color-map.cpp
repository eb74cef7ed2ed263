/*
 * Spreads the colours of a map evenly over its keys, then samples calc into the table that lookup
 * reads by index, so that interpolation is paid for once and not per value.
 */
#include "proc/color-map.h"

namespace liborvix {

color_map::color_map(const std::vector<float3>& colours, int steps) {
    const size_t n = colours.size();
    for (size_t i = 0; i < n; ++i) {
        // Five colours get keys 0, 0.25, 0.5, 0.75 and 1. A single one gets 0, because n - 1 would
        // divide by zero.
        const float key = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
        control_points_[key] = colours[i];
    }
    initialize(steps);
}

float3 color_map::calc(float v) const {
    if (control_points_.empty()) return {v, v, v};
    auto exact = control_points_.find(v);
    if (exact != control_points_.end()) return exact->second;
    if (v < control_points_.begin()->first) return control_points_.begin()->second;
    if (v > control_points_.rbegin()->first) return control_points_.rbegin()->second;
    // The checks above leave v strictly between two keys, so upper is neither begin nor end and
    // the division is not by zero. For jet, 0.125 lies halfway between keys 0 and 0.25 and gives
    // (0, 127.5, 255).
    auto upper = control_points_.upper_bound(v);
    auto lower = std::prev(upper);
    const float t = (v - lower->first) / (upper->first - lower->first);
    const float3& a = lower->second;
    const float3& b = upper->second;
    return {a.x * (1 - t) + b.x * t, a.y * (1 - t) + b.y * t, a.z * (1 - t) + b.z * t};
}

void color_map::initialize(int steps) {
    if (control_points_.empty()) return;
    min_key_ = control_points_.begin()->first;
    max_key_ = control_points_.rbegin()->first;
    // One entry more than `steps`, so both end keys are sampled: the 6 steps of quantized give 7
    // greys, from 255 down to 0 in steps of 42.5.
    table_.resize(static_cast<size_t>(steps) + 1);
    for (int i = 0; i <= steps; ++i) {
        const float share = static_cast<float>(i) / static_cast<float>(steps);
        table_[static_cast<size_t>(i)] = calc((max_key_ - min_key_) * share + min_key_);
    }
}

namespace {

std::vector<float3> alternating(size_t count) {
    std::vector<float3> colours;
    for (size_t i = 0; i < count; ++i) colours.push_back(i % 2 == 0 ? float3{255, 255, 255} : float3{0, 0, 0});
    return colours;
}

const color_map jet({{0, 0, 255}, {0, 255, 255}, {255, 255, 0}, {255, 0, 0}, {50, 0, 0}}, 4000);
const color_map classic({{30, 77, 203}, {25, 60, 192}, {45, 117, 220}, {204, 108, 191}, {196, 57, 178}, {198, 33, 24}},
                        4000);
const color_map grayscale({{255, 255, 255}, {0, 0, 0}}, 4000);
const color_map inv_grayscale({{0, 0, 0}, {255, 255, 255}}, 4000);
const color_map biomes({{0, 0, 204}, {204, 230, 255}, {255, 255, 153}, {170, 255, 128}, {0, 153, 0}, {230, 242, 255}},
                       4000);
const color_map cold({{230, 247, 255}, {0, 92, 230}, {0, 179, 179}, {0, 51, 153}, {0, 5, 15}}, 4000);
const color_map warm({{255, 255, 230}, {255, 204, 0}, {255, 136, 77}, {255, 51, 0}, {128, 0, 0}, {10, 0, 0}}, 4000);
const color_map quantized({{255, 255, 255}, {0, 0, 0}}, 6);
const color_map pattern(alternating(50), 4000);

// The position in this list is the value of the colour scheme option, and the colorizer's list of
// names follows the same order.
const std::vector<const color_map*> all_maps{&jet,   &classic, &grayscale, &inv_grayscale, &biomes,
                                             &cold,  &warm,    &quantized, &pattern};

}  // namespace

const std::vector<const color_map*>& color_maps() { return all_maps; }

}  // namespace liborvix
