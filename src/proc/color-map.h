// The colour maps of the depth colouriser: control points from key 0 to key 1, sampled once into
// a table when the library loads.
#pragma once
#include <map>
#include <vector>

#include "liborvix2/hpp/ox2_kernels.hpp"

namespace liborvix {

class color_map {
public:
    // Colour i of n at key i / (n - 1); the table gets `steps` + 1 entries.
    color_map(const std::vector<float3>& colours, int steps);

    // The colour at v: exact at a key, linear between keys, the end colours beyond them; (v, v, v)
    // without control points.
    float3 calc(float v) const;
    // The table entry of a normalised value: entry 0 for a NaN or a map whose keys coincide.
    const float3& lookup(float x) const {
        if (max_key_ == min_key_) return table_[0];
        float t = (x - min_key_) / (max_key_ - min_key_);
        if (!(t > 0)) t = 0;
        if (t > 1) t = 1;
        return table_[static_cast<size_t>(t * static_cast<float>(table_.size() - 1))];
    }
    size_t size() const { return table_.size(); }
    const float3* data() const { return table_.data(); }

private:
    void initialize(int steps);

    std::map<float, float3> control_points_;
    std::vector<float3> table_;
    float min_key_ = 0;
    float max_key_ = 0;
};

// The nine maps in the order of the COLOR_SCHEME option: jet, classic, white to black, black to
// white, bio, cold, warm, quantized, pattern.
const std::vector<const color_map*>& color_maps();

}  // namespace liborvix
