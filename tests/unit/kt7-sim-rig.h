// Stereo cameras of the simulated maker's bench, enumerated by a context and built as their
// models, for the family's device-level tests.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "context.h"
#include "device-info.h"
#include "fake-backend.h"
#include "kt7/kt7-factory.h"
#include "platform-mount.h"

namespace ox2_test {
namespace kt7 {

namespace lo = liborvix;

// Several cameras on one simulated bus, each under its own unique id.
struct sim_bus {
    std::shared_ptr<ox2_cameras::camera_model> add(uint16_t pid, const std::string& unique_id,
                                                   const std::function<void(ox2_cameras::platform_records&)>& edit = {}) {
        auto model = std::make_shared<ox2_cameras::camera_model>(pid);
        model->set_port_path(unique_id);
        auto records = ox2_cameras::records_of(*model);
        if (edit) edit(records);
        mounts.push_back(ox2_cameras::mount(backend, model, records));
        return model;
    }
    lp::backend_device_group group() const {
        return {backend->query_uvc_devices(), backend->query_usb_devices(), backend->query_hid_devices()};
    }
    std::shared_ptr<lo::context> context() {
        if (!ctx) ctx = std::make_shared<lo::context>(backend);
        return ctx;
    }
    // The stereo pick step over the whole bus.
    std::vector<std::shared_ptr<lo::device_info>> pick(lp::backend_device_group& g) {
        return lo::kt7_info::pick_kt7_devices(context(), g);
    }
    // The one camera of the bus, built as its model.
    std::shared_ptr<lo::device_interface> create() {
        auto g = group();
        auto found = pick(g);
        if (found.size() != 1) throw std::logic_error("expected one stereo camera");
        return found.front()->create_device();
    }

    std::shared_ptr<fake_backend> backend = std::make_shared<fake_backend>();
    std::vector<std::shared_ptr<ox2_cameras::platform_mount>> mounts;
    std::shared_ptr<lo::context> ctx;
};

}  // namespace kt7
}  // namespace ox2_test
