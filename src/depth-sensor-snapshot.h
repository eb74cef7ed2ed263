// Frozen depth units (and stereo baseline) of a depth sensor, as recorded and played back.
#pragma once
#include "core/video.h"

namespace liborvix {

// depth_sensor is a virtual base, so a derived class that also reaches it through another virtual
// path holds one depth_sensor, not two.
class depth_sensor_snapshot : public virtual depth_sensor, public extension_snapshot {
public:
    explicit depth_sensor_snapshot(float depth_units) : depth_units_(depth_units) {}

    float get_depth_scale() const override { return depth_units_; }
    void update(std::shared_ptr<extension_snapshot> source) override;
    void create_snapshot(std::shared_ptr<depth_sensor>& snapshot) const override;
    // The callback is dropped: it is neither stored nor called, so a later change made through
    // update() is not announced to it.
    void enable_recording(std::function<void(const depth_sensor&)>) override {}

protected:
    float depth_units_;
};

class depth_stereo_sensor_snapshot : public depth_stereo_sensor, public depth_sensor_snapshot {
public:
    depth_stereo_sensor_snapshot(float depth_units, float stereo_baseline_mm)
        : depth_sensor_snapshot(depth_units), stereo_baseline_mm_(stereo_baseline_mm) {}

    float get_stereo_baseline_mm() const override { return stereo_baseline_mm_; }
    void update(std::shared_ptr<extension_snapshot> source) override;
    // Replaces the base class's version, so a call made through a depth_sensor reference lands in
    // the stereo class too. The type of the pointer passed selects between the two overloads.
    void create_snapshot(std::shared_ptr<depth_sensor>& snapshot) const override;
    void create_snapshot(std::shared_ptr<depth_stereo_sensor>& snapshot) const override;
    void enable_recording(std::function<void(const depth_sensor&)>) override {}
    void enable_recording(std::function<void(const depth_stereo_sensor&)>) override {}

private:
    float stereo_baseline_mm_;
};

}  // namespace liborvix
