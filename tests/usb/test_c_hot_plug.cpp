// The C checks of tests/c/c_hot_plug.c on the simulated bus: an application in C that deletes its
// context handle right after making a pipeline or a hub, while its stereo camera is unplugged
// and plugged back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "c/c_hot_plug.h"
#include "usb-mount.h"
#include "usb/quick_watch_context.h"
#include "usbsim/usbsim.h"

namespace {

// The stereo camera with colour, its depth and colour frames clocked while they stream.
struct stereo_bus {
    stereo_bus() { plug_camera(); }

    void plug_camera() {
        mounted = ox2_cameras::mount(bench, std::make_shared<ox2_cameras::camera_model>(0x0B07));
        mounted->set_frame_clock(0, true);
        mounted->set_frame_clock(3, true);
    }
    c_hot_plug_bench hooks() {
        c_hot_plug_bench b;
        b.bench = this;
        b.unplug = [](void* self) { static_cast<stereo_bus*>(self)->mounted->unplug(); };
        b.plug = [](void* self) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the watcher sees it gone
            static_cast<stereo_bus*>(self)->plug_camera();
        };
        return b;
    }

    usbsim::testbed bench;
    std::shared_ptr<ox2_cameras::usb_mount> mounted;
};

TEST(CApiHotPlug, APipelineStreamsAgainAfterItsContextHandleWent) {
    stereo_bus bus;
    const auto hooks = bus.hooks();
    EXPECT_EQ(c_pipeline_streams_again_after_its_context_handle_went(ox2_usb_test::quick_watch_context(), &hooks), 0);
}

TEST(CApiHotPlug, AHubReportsAnUnplugAfterItsContextHandleWent) {
    stereo_bus bus;
    const auto hooks = bus.hooks();
    EXPECT_EQ(c_hub_reports_an_unplug_after_its_context_handle_went(ox2_usb_test::quick_watch_context(), &hooks), 0);
}

}  // namespace
