/*
 * Holds frozen depth units and, for stereo sensors, the baseline. Updating copies the values from
 * a source that casts to the matching sensor interface, and create_snapshot gives a new,
 * independent object.
 */
#include "depth-sensor-snapshot.h"

namespace liborvix {

void depth_sensor_snapshot::update(std::shared_ptr<extension_snapshot> source) {
    if (auto other = std::dynamic_pointer_cast<depth_sensor>(source)) depth_units_ = other->get_depth_scale();
}

void depth_sensor_snapshot::create_snapshot(std::shared_ptr<depth_sensor>& snapshot) const {
    snapshot = std::make_shared<depth_sensor_snapshot>(depth_units_);
}

void depth_stereo_sensor_snapshot::update(std::shared_ptr<extension_snapshot> source) {
    // Refreshes the units even when the source is a depth_sensor without a baseline; the old
    // baseline then stays.
    depth_sensor_snapshot::update(source);
    if (auto other = std::dynamic_pointer_cast<depth_stereo_sensor>(source))
        stereo_baseline_mm_ = other->get_stereo_baseline_mm();
}

// Even through the plain depth_sensor interface the copy is a stereo one, so the baseline is not
// lost.
void depth_stereo_sensor_snapshot::create_snapshot(std::shared_ptr<depth_sensor>& snapshot) const {
    snapshot = std::make_shared<depth_stereo_sensor_snapshot>(depth_units_, stereo_baseline_mm_);
}

void depth_stereo_sensor_snapshot::create_snapshot(std::shared_ptr<depth_stereo_sensor>& snapshot) const {
    snapshot = std::make_shared<depth_stereo_sensor_snapshot>(depth_units_, stereo_baseline_mm_);
}

}  // namespace liborvix
