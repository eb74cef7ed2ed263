// One simulated maker camera on the USB bench, reached through the exported functions alone: the
// bench, the camera model and its mount, a context over the live backend and the device it lists
// first, with the depth sensor's handles; and the error a failed call left behind.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "handles.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "liborvix2/ox2.h"
#include "support/api_depth_sensor.h"
#include "usb-mount.h"

namespace ox2_usb_test {

struct taken_error {
    std::string message;
    ox2_exception_type type = OX2_EXCEPTION_TYPE_COUNT;  // COUNT: the call did not fail
};

inline taken_error take(ox2_error*& e) {
    taken_error t;
    if (!e) return t;
    t.message = ox2_get_error_message(e);
    t.type = ox2_get_liborvix_exception_type(e);
    ox2_free_error(e);
    e = nullptr;
    return t;
}

// A stereo camera without its vendor interface: its firmware commands go through the extension unit.
inline void without_vendor_interface(usbsim::camera_desc& desc) { desc.vendor.reset(); }

class api_camera {
public:
    // `prepare` sets the model up before the camera is plugged in and the library reads it;
    // `layout` edits its USB description first.
    explicit api_camera(uint16_t pid, const std::function<void(ox2_cameras::camera_model&)>& prepare = {},
                        const std::function<void(usbsim::camera_desc&)>& layout = {})
        : model(std::make_shared<ox2_cameras::camera_model>(pid)) {
        if (prepare) prepare(*model);
        auto desc = ox2_cameras::usb_description_of(*model);
        if (layout) layout(desc);
        mounted = ox2_cameras::mount(bench, model, desc);
        ctx = ox2_create_context(OX2_API_VERSION, &e);
        ox2_device_list* list = ox2_query_devices(ctx, &e);
        if (ox2_get_device_count(list, &e) > 0) dev = ox2_create_device(list, 0, &e);
        ox2_delete_device_list(list);
        if (!dev) return;
        depth = std::make_unique<ox2_test::depth_sensor_handles>(dev);
        // The depth engine's settling pause after each group write is not waited for here.
        if (auto* advanced = dynamic_cast<liborvix::kt7_advanced_mode_base*>(dev->device.get()))
            advanced->replace_pause([](std::chrono::milliseconds) {});
    }
    ~api_camera() {
        depth.reset();
        ox2_delete_device(dev);
        ox2_delete_context(ctx);
        ox2_free_error(e);
    }
    api_camera(const api_camera&) = delete;
    api_camera& operator=(const api_camera&) = delete;

    // The error of the last failed call, taken.
    taken_error error() { return take(e); }
    size_t commands_sent() const { return model->commands().size(); }

    usbsim::testbed bench;
    std::shared_ptr<ox2_cameras::camera_model> model;
    std::shared_ptr<ox2_cameras::usb_mount> mounted;
    ox2_error* e = nullptr;
    ox2_context* ctx = nullptr;
    ox2_device* dev = nullptr;
    std::unique_ptr<ox2_test::depth_sensor_handles> depth;
};

}  // namespace ox2_usb_test
