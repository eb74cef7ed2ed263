// The common base of camera devices: the sensor list, the extrinsics groups of their streams, the
// interface group the device was made from, and its validity. Camera families derive from it and
// add their sensors and camera information at construction.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "backend.h"
#include "core/streaming.h"
#include "info-container.h"

namespace liborvix {

class uvc_sensor;

class device : public virtual device_interface, public info_container {
public:
    ~device() override;

    uint32_t get_sensors_count() const override;
    sensor_interface& get_sensor(size_t subdevice) override;
    const sensor_interface& get_sensor(size_t subdevice) const override;
    size_t find_sensor_idx(const sensor_interface& s) const;
    void hardware_reset() override;
    std::shared_ptr<matcher> create_matcher(const frame_holder& frame) const override;
    std::shared_ptr<context> get_context() const override { return context_; }
    platform::backend_device_group get_device_data() const override { return group_; }
    std::pair<uint32_t, ox2_extrinsics> get_extrinsics(const stream_interface& stream) const override;
    bool is_valid() const override;

    std::string get_info(ox2_camera_info info) const override { return info_container::get_info(info); }
    bool supports_info(ox2_camera_info info) const override { return info_container::supports_info(info); }

protected:
    // With `device_changed_notifications`, the device watches the context's changes and turns
    // invalid once its interface group is reported removed.
    device(std::shared_ptr<context> ctx, const platform::backend_device_group group,
           bool device_changed_notifications = false);

    int add_sensor(std::shared_ptr<sensor_interface> sensor);
    int assign_sensor(std::shared_ptr<sensor_interface> sensor, uint8_t idx);
    uvc_sensor& get_uvc_sensor(int subdevice);
    void register_stream_to_extrinsic_group(const stream_interface& stream, uint32_t group_index);

private:
    // What the removal watch touches. The watch holds it weakly, so a change processed after the
    // device is gone (the context may have copied the watch already) finds nothing to change.
    struct validity {
        std::mutex mutex;
        bool valid = true;
    };

    // A software device adds streams while others stream and have their extrinsics recorded.
    mutable std::mutex extrinsics_mutex_;
    std::map<int, std::pair<uint32_t, std::shared_ptr<const stream_interface>>> extrinsics_;
    std::vector<std::shared_ptr<sensor_interface>> sensors_;
    std::shared_ptr<context> context_;
    platform::backend_device_group group_;
    std::shared_ptr<validity> validity_;
    bool device_changed_notifications_;
    uint64_t callback_id_ = 0;
};

}  // namespace liborvix
