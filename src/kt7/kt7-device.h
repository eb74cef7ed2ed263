// The base of every stereo camera: builds the depth sensor over UVC interface 0, chooses the
// firmware channel (the USB command interface, else the depth unit's command control), reads
// firmware version and serial number, and registers streams, extrinsics, pixel formats,
// firmware-gated options, metadata parsers and camera information. The mixins of the models
// derive from it virtually and read its state directly.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/debug.h"
#include "device.h"
#include "error-handling.h"
#include "firmware-version.h"
#include "hw-monitor.h"
#include "kt7/kt7-calibration.h"
#include "kt7/kt7-firmware-notice.h"
#include "lazy.h"
#include "timestamp-reader.h"

namespace liborvix {

class context;
class kt7_depth_sensor;

class kt7_device : public virtual device, public debug_interface {
public:
    kt7_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group);
    ~kt7_device() override;

    // Recording hooks of the raw-command capability: nothing to record.
    void create_snapshot(std::shared_ptr<debug_interface>&) const override {}
    void enable_recording(std::function<void(const debug_interface&)>) override {}

    // `input` is a complete command packet; the reply comes back unchanged.
    std::vector<uint8_t> send_receive_raw_data(const std::vector<uint8_t>& input) override;
    void hardware_reset() override;

    bool is_camera_in_advanced_mode() const;
    std::vector<uint8_t> get_raw_calibration_table(kt::calibration_table_id id) const;
    // |baseline| of the coefficients table (read from the firmware on first use), millimetres.
    float get_stereo_baseline_mm() const;

    // What the depth sensor reads of its device.
    const std::vector<uint8_t>& get_coefficients_table() const { return *coefficients_table_raw_; }
    const std::shared_ptr<stream_interface>& get_depth_stream() const { return depth_stream_; }
    const std::shared_ptr<stream_interface>& get_left_ir_stream() const { return left_ir_stream_; }
    const std::shared_ptr<stream_interface>& get_right_ir_stream() const { return right_ir_stream_; }

protected:
    // Runs once from the constructor, and again on a device that replaced its depth sensor.
    void init(std::shared_ptr<context> ctx, const platform::backend_device_group& group);
    std::shared_ptr<kt7_depth_sensor> create_depth_device(std::shared_ptr<context> ctx,
                                                          const std::vector<platform::uvc_device_info>& all_device_infos);
    uvc_sensor& get_depth_uvc_sensor() { return get_uvc_sensor(depth_device_idx_); }

    // What every stereo depth sensor is built over: the UVC interfaces 0 of the group as one
    // device, and the metadata timestamp reader around the plain one.
    struct depth_device_parts {
        std::shared_ptr<platform::uvc_device> uvc_device;
        std::unique_ptr<frame_timestamp_reader> timestamp_reader;
    };
    static depth_device_parts open_depth_interfaces(const context& ctx,
                                                    const std::vector<platform::uvc_device_info>& all_device_infos);

    std::shared_ptr<hw_monitor> hw_monitor_;
    firmware_version fw_version_;
    firmware_version recommended_fw_version_;
    std::shared_ptr<stream_interface> depth_stream_;
    std::shared_ptr<stream_interface> left_ir_stream_;
    std::shared_ptr<stream_interface> right_ir_stream_;
    uint8_t depth_device_idx_ = 0;
    lazy<std::vector<uint8_t>> coefficients_table_raw_;
    std::unique_ptr<polling_error_handler> polling_error_handler_;
    std::shared_ptr<lazy<ox2_extrinsics>> left_right_extrinsics_;

private:
    // What the firmware says of the camera, read while it is built.
    struct identity {
        std::string firmware;
        std::string serial;
        bool advanced_mode = false;
        platform::usb_spec usb_mode = platform::usb3_type;
        std::string usb_type;  // empty: no USB type information
    };

    void open_firmware_channel(const context& ctx, const platform::backend_device_group& group,
                               uvc_sensor& depth_sensor);
    void register_streams();
    identity read_identity(uvc_sensor& depth_sensor);
    void register_firmware_gated_options(uvc_sensor& depth_sensor);
    void register_depth_quantities(uvc_sensor& depth_sensor, bool advanced_mode);
    void register_metadata_parsers(uvc_sensor& depth_sensor);
    void register_camera_info(const platform::uvc_device_info& first, const identity& camera);

    std::unique_ptr<firmware_update_notice> firmware_notice_;
};

}  // namespace liborvix
