// The stereo family's constant tables: product ids and names, the rectified resolutions of the
// calibration, the firmware's error texts and the vendor extension units with their named
// controls; and the look-up of a camera's vendor command interface among the USB records.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backend.h"

namespace liborvix {

struct int2 {
    int x;
    int y;
};

namespace kt {

extern const std::set<uint16_t> ox700_sku_pid;
extern const std::map<uint16_t, std::string> ox700_sku_names;

constexpr const char* DEPTH_STEREO = "Stereo Module";

// Rectified resolutions that the coefficients table holds parameters for; 10 and 11 are reserved
// slots without a size.
enum kt7_rect_resolutions : uint16_t {
    res_1920_1080 = 0,
    res_1280_720 = 1,
    res_640_480 = 2,
    res_848_480 = 3,
    res_640_360 = 4,
    res_424_240 = 5,
    res_320_240 = 6,
    res_480_270 = 7,
    res_1280_800 = 8,
    res_960_540 = 9,
    res_640_400 = 12,
    res_576_576 = 13,
    res_720_720 = 14,
    res_1152_1152 = 15,
    max_kt7_rect_resolutions = 16,
};

extern const std::map<kt7_rect_resolutions, int2> resolutions_list;
extern const std::map<uint8_t, std::string> kt7_fw_error_report;

extern const platform::extension_unit depth_xu;
extern const platform::extension_unit fisheye_xu;

// Named controls of the two units.
constexpr uint8_t FISHEYE_EXPOSURE = 1;
constexpr uint8_t KT7_EXPOSURE = 3;
constexpr uint8_t KT7_LASER_POWER = 4;
constexpr uint8_t KT7_EXT_TRIGGER = 8;
constexpr uint8_t KT7_ENABLE_AUTO_WHITE_BALANCE = 10;
constexpr uint8_t KT7_ENABLE_AUTO_EXPOSURE = 11;
// Unnamed controls of the depth unit: the command packet channel, the emitter switch, the error
// register and the temperatures.
constexpr uint8_t KT7_HWMONITOR = 1;
constexpr uint8_t KT7_DEPTH_EMITTER_ENABLED = 2;
constexpr uint8_t KT7_ERROR_REPORTING = 7;
constexpr uint8_t KT7_ASIC_AND_PROJECTOR_TEMPERATURES = 9;

// Takes the camera's vendor command interface (same unique id as `uvc_info`, interface number
// fixed by its product id) out of `usb_devices` into `result`. Throws not_implemented_exception
// when the product has no command interface and a USB record of the camera is present.
bool try_fetch_usb_device(std::vector<platform::usb_device_info>& usb_devices,
                          const platform::uvc_device_info& uvc_info, platform::usb_device_info& result);

}  // namespace kt
}  // namespace liborvix
