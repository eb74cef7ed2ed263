// The coded-light camera: colour on UVC interface 0, depth and infrared on UVC interface 2,
// firmware commands on USB interface 4. Its enumeration record, the device with its two sensors,
// the visual presets, and the calibration read from the camera on first use.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "bqcam/mq210-calibration.h"
#include "bqcam/mq210-commands.h"
#include "core/debug.h"
#include "core/video.h"
#include "device-info.h"
#include "device.h"
#include "hw-monitor.h"
#include "lazy.h"
#include "option.h"
#include "uvc-sensor.h"

namespace liborvix {

constexpr uint16_t mq210_pid = 0x0AA5;

namespace bqcam {

// All depth controls but the preset and the depth units are 8-bit controls of this unit.
extern const platform::extension_unit depth_xu;

enum depth_xu_control : uint8_t {
    laser_power = 1,
    accuracy = 2,
    motion_range = 3,
    filter_option = 5,
    confidence_threshold = 6,
};

// Moves the camera's command interface (USB interface 4, same unique id as `uvc`) from `usb`
// into `result`. The records walked before it are copied into `result` too; callers read it
// only on success.
bool try_fetch_usb_device(std::vector<platform::usb_device_info>& usb, const platform::uvc_device_info& uvc,
                          platform::usb_device_info& result);

}  // namespace bqcam

class mq210_info : public device_info {
public:
    mq210_info(std::shared_ptr<context> ctx, platform::uvc_device_info color, platform::uvc_device_info depth,
               platform::usb_device_info command)
        : device_info(std::move(ctx)), color_(std::move(color)), depth_(std::move(depth)),
          command_(std::move(command)) {}

    platform::backend_device_group get_device_data() const override;

    // One record per camera found, by ascending unique id; its records leave both lists.
    static std::vector<std::shared_ptr<device_info>> pick_mq210_devices(
            std::shared_ptr<context> ctx, std::vector<platform::uvc_device_info>& uvc,
            std::vector<platform::usb_device_info>& usb);

protected:
    std::shared_ptr<device_interface> create(std::shared_ptr<context> ctx,
                                             bool register_device_notifications) const override;

private:
    platform::uvc_device_info color_;
    platform::uvc_device_info depth_;
    platform::usb_device_info command_;
};

class mq210_camera : public virtual device, public debug_interface {
public:
    class mq210_depth_sensor;
    class mq210_color_sensor;
    class preset_option;

    mq210_camera(std::shared_ptr<context> ctx, const platform::uvc_device_info& color,
                 const platform::uvc_device_info& depth, const platform::usb_device_info& command,
                 const platform::backend_device_group& group, bool register_device_notifications);

    std::vector<uint8_t> send_receive_raw_data(const std::vector<uint8_t>& input) override;
    void hardware_reset() override;
    std::shared_ptr<matcher> create_matcher(const frame_holder& frame) const override;

    bqcam::camera_calib_params get_calibration() const;
    float read_mems_temp() const;
    int read_ir_temp() const;
    void force_hardware_reset() const;
    void enable_timestamp(bool first_flag, bool second_flag) const;
    void set_auto_range(const bqcam::cam_auto_range_request& request) const;

    // Writes one preset (0 to 10) to the depth sensor's controls.
    void ox2_apply_bqcam_preset(int preset);

    static ox2_intrinsics make_depth_intrinsics(const bqcam::camera_calib_params& calib, int width, int height) {
        return bqcam::make_depth_intrinsics(calib, width, height);
    }
    static ox2_intrinsics make_color_intrinsics(const bqcam::camera_calib_params& calib, int width, int height) {
        return bqcam::make_color_intrinsics(calib, width, height);
    }

private:
    std::shared_ptr<mq210_depth_sensor> create_depth_device(std::shared_ptr<context> ctx,
                                                            const platform::uvc_device_info& depth);
    std::shared_ptr<mq210_color_sensor> create_color_device(std::shared_ptr<context> ctx,
                                                            const platform::uvc_device_info& color);
    static void register_depth_xu(uvc_sensor& sensor, ox2_option id, uint8_t control, const char* description);

    uint8_t depth_device_idx_ = 0;
    uint8_t color_device_idx_ = 0;
    std::shared_ptr<hw_monitor> hw_monitor_;
    std::shared_ptr<stream_interface> depth_stream_;
    std::shared_ptr<stream_interface> ir_stream_;
    std::shared_ptr<stream_interface> color_stream_;
    std::shared_ptr<lazy<ox2_extrinsics>> depth_to_color_extrinsics_;
    lazy<bqcam::camera_calib_params> calibration_;
};

class mq210_camera::mq210_depth_sensor : public uvc_sensor, public video_sensor_interface, public depth_sensor {
public:
    mq210_depth_sensor(mq210_camera* owner, std::shared_ptr<platform::uvc_device> uvc_device,
                       std::unique_ptr<frame_timestamp_reader> timestamp_reader);
    ~mq210_depth_sensor() override { stop_and_close(); }

    stream_profiles init_stream_profiles() override;
    ox2_intrinsics get_intrinsics(const stream_profile& profile) const override;
    float get_depth_scale() const override;
    // The options and info snapshots stay visible beside the depth ones.
    using info_container::create_snapshot;
    using info_container::enable_recording;
    using options_container::create_snapshot;
    using options_container::enable_recording;
    void create_snapshot(std::shared_ptr<depth_sensor>& snapshot) const override;
    void enable_recording(std::function<void(const depth_sensor&)> recording_function) override;

private:
    mq210_camera* owner_;
};

class mq210_camera::mq210_color_sensor : public uvc_sensor, public video_sensor_interface {
public:
    mq210_color_sensor(mq210_camera* owner, std::shared_ptr<platform::uvc_device> uvc_device,
                       std::unique_ptr<frame_timestamp_reader> timestamp_reader);
    ~mq210_color_sensor() override { stop_and_close(); }

    stream_profiles init_stream_profiles() override;
    ox2_intrinsics get_intrinsics(const stream_profile& profile) const override;

private:
    mq210_camera* owner_;
};

// Remembers the last preset applied; nothing is applied when it is made.
class mq210_camera::preset_option : public option_base {
public:
    explicit preset_option(mq210_camera& owner)
        : option_base({0, OX2_MQ210_VISUAL_PRESET_COUNT - 1, 1, OX2_MQ210_VISUAL_PRESET_DEFAULT}), owner_(owner) {}

    void set(float value) override;
    float query() const override { return value_; }
    bool is_enabled() const override { return true; }
    bool is_read_only() const override { return false; }
    const char* get_description() const override {
        return "Recommended sets of options optimized for different visual use-cases";
    }
    const char* get_value_description(float value) const override;

private:
    float value_ = OX2_MQ210_VISUAL_PRESET_DEFAULT;
    mq210_camera& owner_;
};

}  // namespace liborvix
