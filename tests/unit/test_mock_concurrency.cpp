// Recording and replaying while several threads use the same recording: two devices delivering
// frames on their own threads while the application's thread reads a control.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake-backend.h"
#include "mock/playback-backend.h"
#include "mock/record-backend.h"
#include "support/sqlite_cli.h"

namespace lp = liborvix::platform;

namespace {

constexpr uint32_t yuyv = 0x59555956;
const lp::stream_profile small{16, 4, 30, yuyv};

// The id is a single letter that the test also paints into the device's frames, which ties a frame
// to its camera.
lp::uvc_device_info record_of(const std::string& id) {
    lp::uvc_device_info info;
    info.id = id;
    info.unique_id = id;
    info.vid = 0x1209;
    return info;
}

// Every UVC device of the backend streaming `small` into `on_frame`.
std::vector<std::shared_ptr<lp::uvc_device>> start_all(const lp::backend& backend, const lp::frame_callback& on_frame) {
    // Each device is committed, turned on and started in that order. The caller must keep the
    // returned vector, because it holds the devices that go on streaming.
    std::vector<std::shared_ptr<lp::uvc_device>> devices;
    for (const auto& info : backend.query_uvc_devices()) {
        auto device = backend.create_uvc_device(info);
        device->probe_and_commit(small, on_frame, 4);
        device->stream_on([](const liborvix::notification&) {});
        device->start_callbacks();
        devices.push_back(device);
    }
    return devices;
}

// Ends the streams in the reverse of that order, with the same profile they were committed with.
void stop_all(const std::vector<std::shared_ptr<lp::uvc_device>>& devices) {
    for (auto& device : devices) {
        device->stop_callbacks();
        device->close(small);
    }
}

}  // namespace

TEST(MockConcurrency, TwoStreamingDevicesAndControlReadsRecordAndReplayTogether) {
    ox2_test::scratch_folder folder("ox2-mock");
    const std::string file = folder.file("rec.db");
    const auto a = record_of("a"), b = record_of("b");
    {
        auto live = std::make_shared<ox2_test::fake_backend>();
        live->set_uvc_devices({a, b});
        for (const auto& info : {a, b}) {
            auto video = std::make_shared<ox2_test::fake_uvc_device>(std::vector<lp::stream_profile>{small});
            video->set_pu_control(OX2_OPTION_GAIN, 3, lp::control_range(0, 10, 1, 3));
            // Each of the 128 bytes (16 * 4 pixels of 2 bytes) is the device's letter. The lossy
            // compression gives such a flat frame back unchanged, so the letter can still be read
            // on replay.
            video->set_frame_content(small, std::vector<uint8_t>(16 * 4 * 2, static_cast<uint8_t>(info.id[0])));
            video->set_threaded(true, false);
            live->attach(info, video);
        }
        // The file is written when this object goes at the end of the block, which is why the
        // query and the replay come after it.
        lp::record_backend backend(live, file, "s1", OX2_RECORDING_MODE_COMPRESSED);
        // Two device threads count here while the test's thread reads, hence the atomics. The
        // letter picks the slot: 'a' gives 0 and 'b' gives 1.
        std::atomic<int> frames[2] = {{0}, {0}};
        const auto devices = start_all(backend, [&](lp::stream_profile, lp::frame_object fo, std::function<void()> done) {
            ++frames[fo.pixels[0] - 'a'];
            done();
        });
        // The reads alternate between the devices, 100 each, while both are delivering frames.
        for (int i = 0; i < 200; ++i) {
            int32_t value = 0;
            devices[static_cast<size_t>(i % 2)]->get_pu(OX2_OPTION_GAIN, value);
        }
        // Frames recorded after the last look-up of a device are the run its replay ends with.
        const int before[2] = {frames[0], frames[1]};
        while (frames[0] < before[0] + 50 || frames[1] < before[1] + 50) std::this_thread::yield();
        stop_all(devices);
    }
    // Each read must have left its own row, with none lost between the threads.
    EXPECT_EQ(ox2_test::sqlite_cli(file, "SELECT COUNT(*) FROM ox_calls WHERE type = 11;"), "200\n");

    lp::playback_backend replay(file, "s1");
    // `wrong` counts frames that start with neither letter, as a mixed-up or damaged pixel block
    // would.
    std::atomic<int> from_a{0}, from_b{0}, wrong{0};
    const auto devices = start_all(replay, [&](lp::stream_profile, lp::frame_object fo, std::function<void()> done) {
        const uint8_t first = fo.pixels[0];
        (first == 'a' ? from_a : first == 'b' ? from_b : wrong)++;
        done();
    });
    // The same alternating order and number of reads as in the recording, so each device finds its
    // 100 recorded answers.
    for (int i = 0; i < 200; ++i) {
        int32_t value = 0;
        EXPECT_TRUE(devices[static_cast<size_t>(i % 2)]->get_pu(OX2_OPTION_GAIN, value));
        EXPECT_EQ(value, 3);
    }
    while (from_a < 50 || from_b < 50) std::this_thread::yield();
    // Stopping comes before the last check so that the devices are no longer handing out frames
    // when `wrong` is read.
    stop_all(devices);
    EXPECT_EQ(wrong, 0);
}
