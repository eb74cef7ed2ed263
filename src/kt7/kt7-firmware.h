// The stereo family's firmware commands and the small services built on them: the advanced-mode
// query, calibration reads, hardware-error decoding and the depth auto-exposure region.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/roi.h"
#include "hw-monitor.h"
#include "kt7/kt7-calibration.h"
#include "notification.h"

namespace liborvix {
namespace kt {

enum fw_cmd : uint8_t {
    GVD = 0x10,          // version block: firmware version, serial number
    GETINTCAL = 0x15,    // one calibration table
    HWRST = 0x20,        // hardware reset
    SET_ADV = 0x2B,      // write an advanced-mode group
    GET_ADV = 0x2C,      // read an advanced-mode group
    EN_ADV = 0x2D,       // switch advanced mode on or off (the camera resets after it)
    UAMG = 0x30,         // advanced-mode query
    SETAEROI = 0x44,     // set the auto-exposure region
    GETAEROI = 0x45,     // get the auto-exposure region
    MMER = 0x4F,         // motion-module EEPROM
};

// Where the version block keeps its fields.
constexpr size_t gvd_fw_version_offset = 12;
constexpr size_t gvd_module_serial_offset = 48;

bool is_camera_in_advanced_mode(const hw_monitor& channel);
std::vector<uint8_t> get_raw_calibration_table(const hw_monitor& channel, calibration_table_id id);

}  // namespace kt

class kt7_notification_decoder : public notification_decoder {
public:
    notification decode(int value) override;
};

class kt7_auto_exposure_roi_method : public region_of_interest_method {
public:
    // Shares the device's channel: a sensor handle may outlive the device.
    explicit kt7_auto_exposure_roi_method(std::shared_ptr<hw_monitor> channel) : channel_(std::move(channel)) {}

    void set(const region_of_interest& roi) override;
    region_of_interest get() const override;

private:
    std::shared_ptr<hw_monitor> channel_;
};

}  // namespace liborvix
