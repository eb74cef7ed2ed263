// The exported advanced-mode functions' bench: three cameras of the simulated maker's bench
// listed by one context, the stereo camera's group writes counted instead of slept through.
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "context-test-support.h"
#include "handles.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "liborvix2/ox2.h"
#include "products.h"
#include "unit/kt7-sim-rig.h"

namespace ox2_test::kt7 {

// A stereo camera (in advanced mode when asked), a coded-light camera and a plain UVC camera
// listed by one context.
struct advanced_api_rig {
    explicit advanced_api_rig(bool advanced_mode = false) {
        stereo = bus.add(0x0AD3, "1-2");
        if (advanced_mode) stereo->set_advanced_mode(true);
        bus.add(ox2_cameras::coded_light_pid, "1-3");
        auto uvc = bus.backend->query_uvc_devices();
        uvc.push_back(ox2_test::uvc_record("1-4", 0x1209, 0x00A4));
        bus.backend->set_uvc_devices(uvc);
        context = new ox2_context{bus.context()};
        list = ox2_query_devices(context, &e);
        for (int i = 0; i < ox2_get_device_count(list, &e); ++i) {
            ox2_device* dev = ox2_create_device(list, i, &e);
            if (!dev) continue;
            const std::string pid = ox2_get_device_info(dev, OX2_CAMERA_INFO_PRODUCT_ID, &e);
            (pid == "0AD3" ? stereo_dev : pid == "00A4" ? generic_dev : other_dev) = dev;
        }
        // Group writes are counted, not slept through.
        if (stereo_dev)
            if (auto* am = dynamic_cast<liborvix::kt7_advanced_mode_base*>(stereo_dev->device.get()))
                am->replace_pause([this](std::chrono::milliseconds) { ++pauses; });
    }
    ~advanced_api_rig() {
        if (stereo_dev) ox2_delete_device(stereo_dev);
        if (other_dev) ox2_delete_device(other_dev);
        if (generic_dev) ox2_delete_device(generic_dev);
        ox2_delete_device_list(list);
        ox2_delete_context(context);
    }
    sim_bus bus;
    std::shared_ptr<ox2_cameras::camera_model> stereo;
    ox2_error* e = nullptr;
    ox2_context* context = nullptr;
    ox2_device_list* list = nullptr;
    ox2_device* stereo_dev = nullptr;
    ox2_device* other_dev = nullptr;    // the coded-light camera
    ox2_device* generic_dev = nullptr;  // the plain UVC camera
    int pauses = 0;
};

}  // namespace ox2_test::kt7
