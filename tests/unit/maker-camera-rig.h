// A coded-light or lidar-type camera of the simulated benches mounted on the simulated platform,
// with a context over it in the handle the exported functions take, and helpers for records and
// calibration bytes of the tests' own.
#pragma once
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "handles.h"
#include "liborvix2/ox2.h"
#include "little-endian.h"
#include "platform-mount.h"
#include "unit/context-test-support.h"
#include "vendor-id.h"

namespace ox2_test {

using bytes = std::vector<uint8_t>;

inline lp::usb_device_info usb_interface(std::string unique_id, uint16_t pid, uint16_t mi) {
    auto info = usb_record(std::move(unique_id), liborvix::orvix_vendor_id, pid);
    info.mi = mi;
    info.id = info.unique_id + "/usb" + std::to_string(mi);
    return info;
}

inline lp::uvc_device_info maker_uvc(std::string unique_id, uint16_t pid, uint16_t mi, std::string path = "") {
    return uvc_record(std::move(unique_id), liborvix::orvix_vendor_id, pid, mi, std::move(path));
}

// A coded-light calibration record (448 bytes) with these floats at their byte offsets, the rest 0.
inline bytes calibration_record(const std::vector<std::pair<size_t, float>>& values) {
    bytes record(448, 0);
    for (const auto& v : values) {
        uint32_t raw;
        std::memcpy(&raw, &v.second, 4);
        liborvix::write_le32(&record[v.first], raw);
    }
    return record;
}

struct maker_camera_rig {
    explicit maker_camera_rig(uint16_t pid, std::optional<ox2_cameras::platform_records> records = std::nullopt)
        : model(std::make_shared<ox2_cameras::camera_model>(pid)),
          mounted(ox2_cameras::mount(backend, model, records ? *records : ox2_cameras::records_of(*model))) {}
    maker_camera_rig(const maker_camera_rig&) = delete;
    maker_camera_rig& operator=(const maker_camera_rig&) = delete;
    ~maker_camera_rig() { ox2_delete_context(handle); }

    // The first listed record of interface `mi`.
    lp::uvc_device_info record(uint16_t mi) const {
        for (const auto& r : mounted->records().uvc)
            if (r.info.mi == mi) return r.info;
        throw std::logic_error("no such interface");
    }
    // The newest handle the library opened on interface `mi`.
    std::shared_ptr<fake_uvc_device> handle_of(uint16_t mi) const { return mounted->handles(mi).back(); }
    // The firmware commands received from the `from`-th on.
    std::vector<usbsim::fw_command> commands(size_t from = 0) const {
        const auto all = model->commands();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    template <class Device>
    std::shared_ptr<Device> create() {
        auto devices = ctx->query_devices();
        EXPECT_EQ(devices.size(), 1u);
        return std::dynamic_pointer_cast<Device>(devices.at(0)->create_device());
    }
    // The first device of the list, through the exported functions.
    ox2_device* create_handle(ox2_error** error) {
        ox2_device_list* list = ox2_query_devices(handle, error);
        ox2_device* dev = ox2_get_device_count(list, error) ? ox2_create_device(list, 0, error) : nullptr;
        ox2_delete_device_list(list);
        return dev;
    }

    std::shared_ptr<fake_backend> backend = std::make_shared<fake_backend>();
    std::shared_ptr<ox2_cameras::camera_model> model;
    std::shared_ptr<ox2_cameras::platform_mount> mounted;
    std::shared_ptr<liborvix::context> ctx = std::make_shared<liborvix::context>(backend);
    ox2_context* handle = new ox2_context{ctx};
};

}  // namespace ox2_test
