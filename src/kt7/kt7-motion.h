// The motion-module mixin of the stereo models: the fisheye camera over UVC interface 3 (with the
// software auto-exposure from firmware 5.6.3.0 on), the inertial unit over the HID device (GPIO
// inputs from 5.6.0.0 on), the extrinsics between their streams, motion correction from the
// module's EEPROM calibration, and the module's firmware version. Everything happens in the
// constructor, which reads no calibration: each value reads it on first use.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kt7/kt7-device.h"
#include "kt7/kt7-motion-calibration.h"
#include "lazy.h"

namespace liborvix {

class auto_exposure_mechanism;
class hid_sensor;
class stream;

class kt7_motion : public virtual kt7_device {
public:
    static constexpr size_t gpio_count = 4;

    kt7_motion(std::shared_ptr<context> ctx, const platform::backend_device_group& group);
    // Stops the auto-exposure worker, dropping the frames it holds, before the sensors go.
    ~kt7_motion() override;

    std::shared_ptr<hid_sensor> create_hid_device(std::shared_ptr<context> ctx,
                                                  const std::vector<platform::hid_device_info>& all_hid_infos,
                                                  const firmware_version& camera_fw_version);
    std::shared_ptr<auto_exposure_mechanism> register_auto_exposure_options(uvc_sensor* uvc_ep,
                                                                            const platform::extension_unit* fisheye_xu);

    // GYRO or ACCEL; any other stream fails.
    ox2_motion_device_intrinsic get_motion_intrinsics(ox2_stream stream) const;
    std::vector<uint8_t> get_tq8_eeprom_raw() const;
    kt::tq8_eeprom get_tq8_eeprom() const;
    const std::vector<uint8_t>& get_fisheye_calibration_table() const { return *fisheye_calibration_table_raw_; }

    const std::shared_ptr<stream_interface>& get_fisheye_stream() const { return fisheye_stream_; }
    const std::shared_ptr<stream_interface>& get_accel_stream() const { return accel_stream_; }
    const std::shared_ptr<stream_interface>& get_gyro_stream() const { return gyro_stream_; }
    // Index 1 to 4.
    const std::shared_ptr<stream_interface>& get_gpio_stream(size_t index) const { return gpio_streams_.at(index - 1); }
    uint8_t get_fisheye_sensor_index() const { return fisheye_device_idx_; }
    uint8_t get_motion_sensor_index() const { return motion_module_device_idx_; }
    // Rows of the HID sensor-name/profile list (17, and 21 once GPIO profiles were added).
    const std::vector<std::pair<std::string, stream_profile>>& get_sensor_name_and_hid_profiles() const {
        return sensor_name_and_hid_profiles_;
    }

private:
    void create_fisheye_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group);
    void register_fisheye_metadata(uvc_sensor& fisheye_ep);
    void register_motion_extrinsics();
    void register_motion_correction(hid_sensor& hid_ep);

    uint8_t fisheye_device_idx_ = 255;
    uint8_t motion_module_device_idx_ = 255;
    lazy<kt::tq8_eeprom> tq8_eeprom_;
    lazy<kt::imu_intrinsics> accel_intrinsics_;
    lazy<kt::imu_intrinsics> gyro_intrinsics_;
    std::shared_ptr<lazy<ox2_extrinsics>> fe_to_imu_;
    lazy<std::vector<uint8_t>> fisheye_calibration_table_raw_;
    std::vector<std::pair<std::string, stream_profile>> sensor_name_and_hid_profiles_;
    std::map<ox2_stream, std::map<unsigned, unsigned>> fps_and_sampling_frequency_per_ox2_stream_;
    std::shared_ptr<stream_interface> fisheye_stream_;
    std::shared_ptr<stream_interface> accel_stream_;
    std::shared_ptr<stream_interface> gyro_stream_;
    std::array<std::shared_ptr<stream_interface>, gpio_count> gpio_streams_;
    // Kept to stop its worker first on destruction.
    std::shared_ptr<auto_exposure_mechanism> auto_exposure_;
};

}  // namespace liborvix
