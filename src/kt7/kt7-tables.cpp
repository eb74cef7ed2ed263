/*
 * Defines the constant tables of the family and the one function that uses them here,
 * try_fetch_usb_device. The tables are filled during static initialisation and stay read-only
 * afterwards. The look-up walks the caller's USB records, keeps to those sharing the camera's
 * unique id, and compares each one's interface number with the number listed for the product id.
 * The matching record moves from the caller's list into the result, so a later call on the same
 * list cannot hand it out again.
 */
#include "kt7/kt7-tables.h"

#include "exceptions.h"
#include "to-string.h"

namespace liborvix {
namespace kt {

// Holds the same 14 ids as the keys of ox700_sku_names, so a new product belongs in both. The
// command interface is a separate table further down.
const std::set<uint16_t> ox700_sku_pid = {0x0AD1, 0x0AD2, 0x0AD3, 0x0AD4, 0x0AD5, 0x0AD6, 0x0AF6,
                                          0x0AFE, 0x0AFF, 0x0B00, 0x0B01, 0x0B03, 0x0B07, 0x0B0C};

const std::map<uint16_t, std::string> ox700_sku_names = {
        {0x0AD1, "Quellix OrVix K700"},
        {0x0AD2, "Quellix OrVix K711"},
        {0x0AD3, "Quellix OrVix K713"},
        {0x0AD4, "Quellix OrVix K733"},
        {0x0AD5, "Quellix OrVix K733 with Tracking Module"},
        {0x0AD6, "Quellix OrVix USB2"},
        {0x0AF6, "Quellix OrVix K722"},
        {0x0AFE, "Quellix OrVix K722 with Tracking Module"},
        {0x0AFF, "Quellix OrVix K711 with Tracking Module"},
        {0x0B00, "Quellix OrVix K700 with Tracking Module"},
        {0x0B01, "Quellix OrVix K733 with Tracking Module and RGB Module"},
        {0x0B03, "Quellix OrVix K764"},
        {0x0B07, "Quellix OrVix K736"},
        {0x0B0C, "Quellix OrVix K702"},
};

// Slots 10 and 11 have no entry, so a look-up by a raw slot number has to cope with a missing key.
const std::map<kt7_rect_resolutions, int2> resolutions_list = {
        {res_1920_1080, {1920, 1080}}, {res_1280_720, {1280, 720}}, {res_640_480, {640, 480}},
        {res_848_480, {848, 480}},     {res_640_360, {640, 360}},   {res_424_240, {424, 240}},
        {res_320_240, {320, 240}},     {res_480_270, {480, 270}},   {res_1280_800, {1280, 800}},
        {res_960_540, {960, 540}},     {res_640_400, {640, 400}},   {res_576_576, {576, 576}},
        {res_720_720, {720, 720}},     {res_1152_1152, {1152, 1152}},
};

// Codes run from 0 to 25 without a gap; a higher code has no text here, and a reader must handle
// that case.
const std::map<uint8_t, std::string> kt7_fw_error_report = {
        {0, "Success"},
        {1, "Laser hot - power reduce"},
        {2, "Laser hot - disabled"},
        {3, "Flag B - laser disabled"},
        {4, "Stered Module is not connected"},
        {5, "EEPROM corrupted"},
        {6, "Calibration corrupted"},
        {7, "Moton Module update failed"},
        {8, "ISP update failed"},
        {9, "Motion Module force pause"},
        {10, "Motion Module failure"},
        {11, "USB SCP overflow"},
        {12, "USB REC overflow"},
        {13, "USB CAM overflow"},
        {14, "Left MIPI error"},
        {15, "Right MIPI error"},
        {16, "RT MIPI error"},
        {17, "FishEye MIPI error"},
        {18, "Left IC2 Config error"},
        {19, "Right IC2 Config error"},
        {20, "RT IC2 Config error"},
        {21, "FishEye IC2 Config error"},
        {22, "Depth stream start failure"},
        {23, "IR stream start failure"},
        {24, "Camera stream start failure"},
        {25, "REC error"},
};

namespace {

platform::extension_unit make_xu(int subdevice, uint8_t unit, int node, platform::guid id) {
    platform::extension_unit xu;
    xu.subdevice = subdevice;
    xu.unit = unit;
    xu.node = node;
    xu.id = id;
    return xu;
}

// The USB interface number of the vendor command interface, by product id.
const std::map<uint16_t, uint16_t> command_interface_by_pid = {
        {0x0AD1, 3}, {0x0AD2, 3}, {0x0AD4, 3}, {0x0AD6, 3}, {0x0AF6, 3}, {0x0B03, 3},
        {0x0B0C, 3}, {0x0AD3, 5}, {0x0B07, 5}, {0x0AD5, 6}, {0x0AFE, 6},
};

}  // namespace

// Arguments are subdevice, unit, node and id: here subdevice 0, unit 3, node 2. A static
// initialiser in another source file may run before this one, so it must not rely on the value.
const platform::extension_unit depth_xu =
        make_xu(0, 3, 2, {0xC9606CCB, 0x594C, 0x4D25, {0xAF, 0x47, 0xCC, 0xC4, 0x96, 0x43, 0x59, 0x95}});
const platform::extension_unit fisheye_xu =
        make_xu(3, 12, 2, {0xF6C3C3D1, 0x5CDE, 0x4477, {0xAD, 0xF0, 0x41, 0x33, 0xF5, 0x8D, 0xA6, 0xF4}});

bool try_fetch_usb_device(std::vector<platform::usb_device_info>& usb_devices,
                          const platform::uvc_device_info& uvc_info, platform::usb_device_info& result) {
    for (auto it = usb_devices.begin(); it != usb_devices.end(); ++it) {
        if (it->unique_id != uvc_info.unique_id) continue;
        // Copied before the interface number is checked, so after a false return or an exception
        // `result` may hold another interface of the same camera. Use it only when the function
        // returns true.
        result = *it;
        const auto expected = command_interface_by_pid.find(uvc_info.pid);
        if (expected == command_interface_by_pid.end())
            throw not_implemented_exception(to_string() << "USB device " << std::hex << uvc_info.pid << ":"
                                                        << uvc_info.vid << " is not supported.");
        // With product id 0x0AD3 the expected number is 5: records of that camera with numbers 0
        // and 3 are passed over and stay in the list, and the one with 5 is taken.
        if (it->mi == expected->second) {
            // Erasing invalidates `it`, so the loop must not go on after this; the return follows
            // at once.
            usb_devices.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace kt
}  // namespace liborvix
