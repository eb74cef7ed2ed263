// The UVC sensor under the threaded fake device: one delivery thread per committed mode, as on a
// live backend, while the test thread opens, starts, stops and closes.
#include <atomic>

#include "sensor-test-support.h"

using namespace liborvix;
using namespace ox2_test;

namespace {

// Counts frames and releases each at once, so pass-through buffers go back to the device.
struct counting_callback {
    std::atomic<int> frames{0};
    std::shared_ptr<ox2_frame_callback> make() {
        return make_frame_callback([this](ox2_frame* f) {
            frame_holder held(from_handle(f));
            frames++;
        });
    }
};

}  // namespace

TEST(ConcurrencyUvcSensor, StreamsTwoModesAcrossRepeatedCycles) {
    const auto big = mode(1280, 720, 30, make_fourcc("YUY2"));
    const auto small = mode(640, 480, 30, make_fourcc("YUY2"));
    uvc_rig rig({big, small}, {pf_yuy2});
    rig.uvc->set_threaded(true, false);
    rig.uvc->set_frame_content(big, std::vector<uint8_t>(1280 * 720 * 2, 0x40));
    rig.uvc->set_frame_content(small, std::vector<uint8_t>(640 * 480 * 2, 0x40));
    const stream_profiles requests = {rig.profile(OX2_STREAM_COLOR, 0, 1280, 720, 30, OX2_FORMAT_RGB8),
                                      rig.profile(OX2_STREAM_COLOR, 0, 640, 480, 30, OX2_FORMAT_YUYV)};
    counting_callback counter;
    for (int cycle = 0; cycle < 3; ++cycle) {
        rig.sensor->open(requests);
        rig.sensor->start(counter.make());
        const int target = counter.frames + 20;
        while (counter.frames < target) rig.uvc->wait_for_emitted(rig.uvc->buffers_emitted() + 1);
        rig.sensor->stop();
        rig.sensor->close();
    }
    EXPECT_GE(counter.frames.load(), 60);
    // Every buffer handed out came back, delivered or dropped.
    EXPECT_EQ(rig.uvc->continuations_run(), rig.uvc->buffers_emitted());
}

TEST(ConcurrencyUvcSensor, DestroyingAStreamingSensorWhileFramesFlow) {
    const auto small = mode(640, 480, 30, make_fourcc("YUY2"));
    auto rig =
        std::make_unique<uvc_rig>(std::vector<lp::stream_profile>{small}, std::vector<native_pixel_format>{pf_yuy2});
    rig->uvc->set_threaded(true, false);
    rig->uvc->set_frame_content(small, std::vector<uint8_t>(640 * 480 * 2));
    counting_callback counter;
    rig->sensor->open({rig->profile(OX2_STREAM_COLOR, 0, 640, 480, 30, OX2_FORMAT_RGB8)});
    rig->sensor->start(counter.make());
    rig->uvc->wait_for_emitted(10);
    auto uvc = rig->uvc;
    rig.reset();
    EXPECT_TRUE(uvc->committed().empty());
    EXPECT_EQ(uvc->get_power_state(), lp::D3);
}
