// The lidar-type camera: depth, confidence and infrared on UVC interface 0, firmware commands
// on USB interface 4. Its enumeration record, the device, and its one depth sensor.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "bqcam/mq210-camera.h"
#include "core/debug.h"
#include "core/video.h"
#include "device-info.h"
#include "device.h"
#include "hw-monitor.h"
#include "uvc-sensor.h"

namespace liborvix {

constexpr uint16_t p900_pid = 0x0B0D;

namespace bqcam2 {

// The depth interface's extension unit, initialised at every power-up; no control of it is used.
extern const platform::extension_unit depth_xu;

enum fw_cmd : uint8_t {
    version_block = 0x10,
    hardware_reset = 0x20,
};

constexpr size_t firmware_version_offset = 12;
constexpr size_t serial_number_offset = 64;

// The same walk as the coded-light camera's: USB interface 4 of the camera's unique id.
using bqcam::try_fetch_usb_device;

}  // namespace bqcam2

class p900_info : public device_info {
public:
    p900_info(std::shared_ptr<context> ctx, std::vector<platform::uvc_device_info> depth,
              platform::usb_device_info command)
        : device_info(std::move(ctx)), depth_interfaces_(std::move(depth)), command_interface_(std::move(command)) {}

    platform::backend_device_group get_device_data() const override;

    // One record per camera found, by ascending unique id. The command record leaves the USB list;
    // of the UVC records only the camera's first interface-0 record leaves its list.
    static std::vector<std::shared_ptr<device_info>> pick_p900_devices(
            std::shared_ptr<context> ctx, std::vector<platform::uvc_device_info>& uvc,
            std::vector<platform::usb_device_info>& usb);

protected:
    std::shared_ptr<device_interface> create(std::shared_ptr<context> ctx,
                                             bool register_device_notifications) const override;

private:
    std::vector<platform::uvc_device_info> depth_interfaces_;
    platform::usb_device_info command_interface_;
};

class p900_device : public virtual device, public debug_interface {
public:
    class p900_depth_sensor;

    p900_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                bool register_device_notifications);

    // The firmware's debug interface offers no snapshot and no recording; the camera
    // information's stay visible beside them.
    using info_container::create_snapshot;
    using info_container::enable_recording;
    void create_snapshot(std::shared_ptr<debug_interface>& snapshot) const override;
    void enable_recording(std::function<void(const debug_interface&)> recording_function) override;
    std::vector<uint8_t> send_receive_raw_data(const std::vector<uint8_t>& input) override;
    void hardware_reset() override;
    std::shared_ptr<matcher> create_matcher(const frame_holder& frame) const override;

    void force_hardware_reset() const;

private:
    std::shared_ptr<p900_depth_sensor> create_depth_device(std::shared_ptr<context> ctx,
                                                           const std::vector<platform::uvc_device_info>& all_device_infos);

    uint8_t depth_device_index_ = 0;
    std::shared_ptr<hw_monitor> monitor_;
    std::shared_ptr<stream_interface> depth_stream_;
    std::shared_ptr<stream_interface> ir_stream_;
    std::shared_ptr<stream_interface> confidence_stream_;
};

// Every native mode twice: turned a quarter (270 degrees clockwise) and as sent.
class p900_device::p900_depth_sensor : public uvc_sensor, public video_sensor_interface, public depth_sensor {
public:
    p900_depth_sensor(p900_device* owner, std::shared_ptr<platform::uvc_device> uvc_device,
                      std::unique_ptr<frame_timestamp_reader> timestamp_reader);
    ~p900_depth_sensor() override { stop_and_close(); }

    stream_profiles init_stream_profiles() override;
    // The camera reports no calibration: all zero.
    ox2_intrinsics get_intrinsics(const stream_profile& profile) const override;
    float get_depth_scale() const override { return 0.001f; }
    // The options and info snapshots stay visible beside the depth ones.
    using info_container::create_snapshot;
    using info_container::enable_recording;
    using options_container::create_snapshot;
    using options_container::enable_recording;
    void create_snapshot(std::shared_ptr<depth_sensor>& snapshot) const override;
    // The depth scale never changes, so there is nothing to record.
    void enable_recording(std::function<void(const depth_sensor&)>) override {}

private:
    p900_device* owner_;
};

}  // namespace liborvix
