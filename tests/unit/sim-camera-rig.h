// A simulated camera of the maker on the simulated platform, with the firmware command channel
// the library builds over it: the vendor interface when the camera has one, else extension-unit
// control 1 of its depth interface.
#pragma once
#include <memory>

#include "hw-monitor.h"
#include "platform-mount.h"
#include "uvc-options.h"
#include "uvc-sensor.h"

namespace ox2_test {

struct sim_camera_rig {
    explicit sim_camera_rig(uint16_t pid) : sim_camera_rig(std::make_shared<ox2_cameras::camera_model>(pid)) {}
    explicit sim_camera_rig(std::shared_ptr<ox2_cameras::camera_model> m,
                            std::optional<ox2_cameras::platform_records> records = std::nullopt)
        : model(std::move(m)),
          mount(ox2_cameras::mount(backend, model, records ? *records : ox2_cameras::records_of(*model))) {}

    // The first record of interface `mi`, as the backend lists it.
    lp::uvc_device_info record(uint16_t mi) const {
        for (const auto& r : mount->records().uvc)
            if (r.info.mi == mi) return r.info;
        throw std::logic_error("no such interface");
    }
    std::shared_ptr<liborvix::uvc_sensor> sensor_of(uint16_t mi) const {
        return std::make_shared<liborvix::uvc_sensor>("Simulated", backend->create_uvc_device(record(mi)),
                                                      std::unique_ptr<liborvix::frame_timestamp_reader>(), nullptr);
    }
    // The firmware channel over the vendor interface, or over extension unit 3 control 1 when the
    // camera lists none (the sensor is kept for the channel's power references).
    std::shared_ptr<liborvix::hw_monitor> monitor() {
        const uint16_t depth_mi = model->info().kind == ox2_cameras::family::coded_light ? 2 : 0;
        if (!command_sensor) command_sensor = sensor_of(depth_mi);
        std::shared_ptr<lp::command_transfer> transfer;
        if (!mount->records().usb.empty()) {
            transfer = backend->create_usb_device(mount->records().usb.front());
        } else {
            lp::extension_unit xu;
            xu.unit = 3;
            transfer = std::make_shared<liborvix::command_transfer_over_xu>(*command_sensor, xu, 1);
        }
        return std::make_shared<liborvix::hw_monitor>(
            std::make_shared<liborvix::locked_transfer>(transfer, *command_sensor));
    }

    std::shared_ptr<fake_backend> backend = std::make_shared<fake_backend>();
    std::shared_ptr<ox2_cameras::camera_model> model;
    std::shared_ptr<ox2_cameras::platform_mount> mount;
    std::shared_ptr<liborvix::uvc_sensor> command_sensor;
};

}  // namespace ox2_test
