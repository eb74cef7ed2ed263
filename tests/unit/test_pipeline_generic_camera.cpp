// A plain UVC camera on the simulated platform reaches a pipeline through stream requests only
// (the context's list), and is found there again after it was unplugged and plugged back.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "context-test-support.h"
#include "exception-message.h"
#include "pipeline/pipeline.h"

using namespace liborvix;
using namespace ox2_test;

namespace {

constexpr uint32_t yuyv = 0x59555956;
const lp::stream_profile vga{640, 480, 30, yuyv};

// A webcam whose every create call makes a new threaded handle, as a camera plugged in again would.
struct webcam_rig : context_rig {
    webcam_rig() {
        backend->set_factory(record, [this] {
            auto handle = std::make_shared<fake_uvc_device>(std::vector<lp::stream_profile>{vga});
            handle->set_frame_content(vga, std::vector<uint8_t>(640 * 480 * 2, 0x80));
            handle->set_threaded(true);
            std::lock_guard<std::mutex> lock(mutex);
            handles.push_back(handle);
            return handle;
        });
        backend->set_uvc_devices({record});
        config->enable_stream(OX2_STREAM_COLOR, -1, 640, 480, OX2_FORMAT_YUYV, 30);
    }
    void unplug() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto& h : handles) h->unplug();
        }
        change_bus({});
    }

    lp::uvc_device_info record = uvc_record("3-1", 0x1209, 0x00A2);
    std::mutex mutex;
    std::vector<std::shared_ptr<fake_uvc_device>> handles;
    std::shared_ptr<pipeline> pipe =
            std::make_shared<pipeline>(ctx, pipeline::resolve_policy{std::chrono::milliseconds(50), 3});
    std::shared_ptr<pipeline_config> config = std::make_shared<pipeline_config>();
};

TEST(PipelineGenericCamera, OnlyStreamRequestsFindIt) {
    webcam_rig rig;
    auto defaults = std::make_shared<pipeline_config>();
    EXPECT_EQ(message_of([&] { defaults->resolve(rig.pipe, std::chrono::milliseconds(0)); }), "No device connected");
    defaults->enable_all_stream();
    EXPECT_EQ(message_of([&] { defaults->resolve(rig.pipe, std::chrono::milliseconds(0)); }), "No device connected");
    const auto profile = rig.config->resolve(rig.pipe, std::chrono::milliseconds(0));
    EXPECT_EQ(profile->get_device()->get_info(OX2_CAMERA_INFO_NAME), "Platform Camera");
}

TEST(PipelineGenericCamera, UnpluggedAndPluggedBackItIsFoundAgainThroughTheContextsList) {
    webcam_rig rig;
    const auto before = rig.pipe->start(rig.config)->get_device();
    rig.pipe->wait_for_frames(2000);
    rig.unplug();
    EXPECT_FALSE(before->is_valid());
    rig.change_bus({rig.record});
    // A set already waiting may still come; then the wait times out and the pipeline reconnects.
    std::string text;
    std::shared_ptr<device_interface> after = before;
    for (int n = 0; n < 20 && after == before; ++n) {
        text = message_of([&] { rig.pipe->wait_for_frames(500); });
        if (text != "(no exception)") break;
        after = rig.pipe->get_active_profile()->get_device();
    }
    EXPECT_EQ(text, "(no exception)");
    EXPECT_NE(after, before);
    EXPECT_TRUE(after->is_valid());
    EXPECT_NO_THROW(rig.pipe->wait_for_frames(2000));
}

}  // namespace
