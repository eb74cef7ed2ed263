// The live backend on simulated cameras through the real libusb: enumeration into interface
// records, opening the camera a record names, streaming, and power with deferred close. The
// streaming suite runs the power and delivery threads, so it also runs under ThreadSanitizer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <future>
#include <thread>

#include "exceptions.h"
#include "libuvc/libuvc.h"
#include "notification.h"
#include "usb/live_backend_fixture.h"

namespace {

using namespace ox2_usb_test;
using ::testing::StartsWith;

TEST(LibuvcBackend, IdenticalCamerasAtTwoPortsAreTwoRecords) {
    usbsim::testbed bench;
    auto first = bench.add(camera_at({2}, 0x0300));
    auto second = bench.add(camera_at({3}, 0x0210));

    const auto records = lp::libuvc_backend().query_uvc_devices();
    ASSERT_EQ(records.size(), 2u);
    const auto& at_2 = records[0].unique_id == first->port_path() ? records[0] : records[1];
    const auto& at_3 = &at_2 == &records[0] ? records[1] : records[0];
    EXPECT_EQ(at_2.unique_id, first->port_path());
    EXPECT_EQ(at_3.unique_id, second->port_path());
    EXPECT_THAT(at_2.unique_id, StartsWith("1-2-"));
    EXPECT_THAT(at_3.unique_id, StartsWith("1-3-"));
    for (const auto& r : records) {
        EXPECT_EQ(r.vid, 0x2E4B);
        EXPECT_EQ(r.pid, 0x0B07);
        EXPECT_EQ(r.mi, 0);  // the control interface before the streaming interface
        EXPECT_TRUE(r.id.empty());
        EXPECT_TRUE(r.device_path.empty());
    }
    EXPECT_EQ(at_2.usb_specification, lp::usb3_type);
    EXPECT_EQ(at_3.usb_specification, lp::usb2_1_type);
}

TEST(LibuvcBackend, EveryVideoFunctionIsARecordAndAlternateSettingsAreNot) {
    usbsim::testbed bench;
    auto desc = camera_at({1});
    desc.functions.push_back(desc.functions.front());
    // A second alternate setting of the last streaming interface (number 3), without endpoints.
    desc.patch_configuration = [](usbsim::bytes& config) {
        const usbsim::bytes alternate{9, 4, 3, 1, 0, 14, 2, 0, 0};
        config.insert(config.end(), alternate.begin(), alternate.end());
        const size_t total = config.size();
        config[2] = static_cast<uint8_t>(total);
        config[3] = static_cast<uint8_t>(total >> 8);
    };
    bench.add(desc);
    {
        // The host library lists the alternate setting as an entry of its own.
        liborvix::libuvc::uvc_context* context = nullptr;
        ASSERT_EQ(liborvix::libuvc::uvc_init(&context, nullptr), 0);
        liborvix::libuvc::uvc_device** list = nullptr;
        ASSERT_EQ(liborvix::libuvc::uvc_get_device_list(context, &list), 0);
        size_t entries = 0;
        while (list[entries]) ++entries;
        liborvix::libuvc::uvc_free_device_list(list, 1);
        liborvix::libuvc::uvc_exit(context);
        ASSERT_EQ(entries, 3u);
    }

    const auto records = lp::libuvc_backend().query_uvc_devices();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].mi, 0);
    EXPECT_EQ(records[1].mi, 2);
}

TEST(LibuvcStreamingConcurrency, TheRecordOfTheSecondCameraStreamsTheSecondCamera) {
    usbsim::testbed bench;
    auto first = bench.add(camera_at({2}));
    auto second = bench.add(camera_at({3}));
    frame_sink sink;
    lp::libuvc_uvc_device device(record_of(*second), quick_power());

    device.set_power_state(lp::D0);
    device.probe_and_commit(vga_30, sink.callback(), 4);
    device.stream_on([](const liborvix::notification&) {});
    ASSERT_TRUE(second->stream_at(0).wait_streaming(true));
    second->stream_at(0).emit_frame();

    const auto frame = sink.wait_for(1);
    ASSERT_TRUE(frame && frame->mark);
    EXPECT_EQ(frame->mark->camera, second->mark());
    EXPECT_EQ(frame->size, 640u * 480 * 2);
    EXPECT_EQ(frame->metadata_size, 12);  // the payload header
    EXPECT_EQ(frame->profile, vga_30);
    EXPECT_FALSE(first->claimed(0));
    EXPECT_FALSE(first->stream_at(0).streaming());
}

// A sensor lends the delivered buffer to a frame the user may hold while later frames arrive:
// the bytes stay those of their own frame until the continuation gives them back.
TEST(LibuvcStreamingConcurrency, AHeldBufferKeepsItsFrameWhileLaterFramesArrive) {
    usbsim::testbed bench;
    auto camera = bench.add(camera_at({2}));
    frame_sink sink;
    sink.keep_buffers();
    lp::libuvc_uvc_device device(record_of(*camera), quick_power());
    device.set_power_state(lp::D0);
    device.probe_and_commit(vga_30, sink.callback(), 4);
    device.stream_on([](const liborvix::notification&) {});
    ASSERT_TRUE(camera->stream_at(0).wait_streaming(true));
    constexpr size_t frames = 4;
    for (size_t n = 1; n <= frames; ++n) {
        camera->stream_at(0).emit_frame();
        ASSERT_TRUE(sink.wait_for(n));
    }

    auto kept = sink.take_kept();
    ASSERT_EQ(kept.size(), frames);
    for (size_t i = 0; i < frames; ++i) {
        const auto mark = sink.wait_for(i + 1)->mark;
        ASSERT_TRUE(mark);
        EXPECT_TRUE(usbsim::matches_frame_pattern(kept[i].pixels, kept[i].size, *mark)) << "frame " << i + 1;
    }
    device.close(vga_30);
    // Buffers given back after their stream closed are still valid until then.
    for (auto& buffer : kept) {
        EXPECT_TRUE(usbsim::read_frame_mark(buffer.pixels, buffer.size));
        buffer.done();
    }
}

TEST(LibuvcBackend, ProfilesListEveryDiscreteRate) {
    usbsim::testbed bench;
    auto cam = bench.add(camera_at({1}));
    lp::libuvc_uvc_device device(record_of(*cam), quick_power());
    device.set_power_state(lp::D0);
    const std::vector<lp::stream_profile> expected{
        {640, 480, 30, yuy2}, {640, 480, 15, yuy2}, {1280, 720, 30, yuy2}};
    EXPECT_EQ(device.get_profiles(), expected);  // the continuous MJPEG range lists nothing
}

TEST(LibuvcStreamingConcurrency, PowerUpOpensAndPowerDownClosesAtTheRealPeriod) {
    usbsim::testbed bench;
    auto cam = bench.add(camera_at({1}));
    frame_sink sink;
    auto device = lp::libuvc_backend().create_uvc_device(record_of(*cam));
    EXPECT_FALSE(cam->claimed(0));  // construction does not open
    EXPECT_EQ(device->get_power_state(), lp::D3);
    EXPECT_EQ(device->get_device_location(), "");  // enumeration gives no path
    EXPECT_EQ(device->get_usb_specification(), lp::usb3_type);

    device->set_power_state(lp::D0);
    EXPECT_EQ(device->get_power_state(), lp::D0);
    EXPECT_TRUE(cam->claimed(0));
    device->probe_and_commit(vga_30, sink.callback(), 4);
    device->stream_on([](const liborvix::notification&) {});
    ASSERT_TRUE(cam->stream_at(0).wait_streaming(true));

    device->set_power_state(lp::D3);
    EXPECT_EQ(device->get_power_state(), lp::D3);
    // Closed by the power thread at its next wake, about a second later.
    EXPECT_TRUE(cam->wait_until([&] { return !cam->claimed(0); }, std::chrono::seconds(10)));
    EXPECT_TRUE(cam->stream_at(0).wait_streaming(false));
}

TEST(LibuvcStreamingConcurrency, PowerUpBeforeTheCloseKeepsStreamingUntouched) {
    usbsim::testbed bench;
    auto cam = bench.add(camera_at({1}));
    // Idle for 100 ms before a close: far longer than the D3/D0 pair below takes.
    frame_sink sink;
    lp::libuvc_uvc_device device(record_of(*cam), {std::chrono::milliseconds(5), std::chrono::milliseconds(100)});
    device.set_power_state(lp::D0);
    device.probe_and_commit(vga_30, sink.callback(), 4);
    device.stream_on([](const liborvix::notification&) {});
    auto& stream = cam->stream_at(0);
    ASSERT_TRUE(stream.wait_streaming(true));
    stream.emit_frame();
    ASSERT_TRUE(sink.wait_for(1));
    cam->clear_journal();

    device.set_power_state(lp::D3);
    device.set_power_state(lp::D0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // many wakes of the power thread

    EXPECT_TRUE(stream.streaming());
    EXPECT_TRUE(cam->events().empty());  // no release, no set-interface, no claim
    stream.emit_frame();
    const auto frame = sink.wait_for(2);
    ASSERT_TRUE(frame && frame->mark);
    EXPECT_EQ(frame->mark->number, 2u);
}

TEST(LibuvcStreamingConcurrency, ClosingAProfileStopsItsStreamAndAnotherCanBeStarted) {
    usbsim::testbed bench;
    auto cam = bench.add(camera_at({1}));
    frame_sink first, second;
    lp::libuvc_uvc_device device(record_of(*cam), {std::chrono::milliseconds(5), std::chrono::hours(1)});
    device.set_power_state(lp::D0);
    device.probe_and_commit(vga_30, first.callback(), 4);
    device.stream_on([](const liborvix::notification&) {});
    ASSERT_TRUE(cam->stream_at(0).wait_streaming(true));

    // A sensor closed and opened again on another mode before the camera was closed.
    device.close(vga_30);
    EXPECT_TRUE(cam->stream_at(0).wait_streaming(false));
    device.set_power_state(lp::D3);
    device.set_power_state(lp::D0);
    const lp::stream_profile hd{1280, 720, 30, yuy2};
    device.probe_and_commit(hd, second.callback(), 4);
    device.stream_on([](const liborvix::notification&) {});
    ASSERT_TRUE(cam->stream_at(0).wait_streaming(true));
    cam->stream_at(0).emit_frame();

    const auto frame = second.wait_for(1);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->profile, hd);
    EXPECT_EQ(frame->size, 1280u * 720 * 2);
    EXPECT_EQ(first.count(), 0u);
}

TEST(LibuvcStreamingConcurrency, AFailedCommitLeavesTheCameraClosedForTheNextPowerUp) {
    usbsim::testbed bench;
    auto cam = bench.add(camera_at({1}));
    frame_sink sink;
    lp::libuvc_uvc_device device(record_of(*cam), quick_power());
    device.set_power_state(lp::D0);
    try {
        device.probe_and_commit({640, 480, 29, yuy2}, sink.callback(), 4);
        FAIL() << "29 fps was accepted";
    } catch (const liborvix::backend_exception& e) {
        EXPECT_THAT(e.what(), StartsWith("Could not get stream format. Last Error: "));
    }
    EXPECT_FALSE(cam->claimed(0));

    device.set_power_state(lp::D3);
    device.set_power_state(lp::D0);
    EXPECT_TRUE(cam->claimed(0));
    device.probe_and_commit(vga_30, sink.callback(), 4);
}

TEST(LibuvcBackend, AVanishedRecordIsNoLongerConnected) {
    usbsim::testbed bench;
    auto cam = bench.add(camera_at({1}));
    auto info = record_of(*cam);
    bench.remove(cam);
    try {
        lp::libuvc_uvc_device device(info, quick_power());
        FAIL() << "a record of no camera was opened";
    } catch (const liborvix::backend_exception& e) {
        EXPECT_THAT(e.what(), StartsWith("device is no longer connected! Last Error: "));
        EXPECT_EQ(e.get_exception_type(), OX2_EXCEPTION_TYPE_BACKEND);
    }
}

// A camera unplugged while its device stays: the commit of an open camera and the power-up of a
// closed one say it is gone, as its controls do, not that something else failed.
TEST(LibuvcBackend, AnUnpluggedCameraFailsCommitAndPowerUpAsDisconnected) {
    struct row {
        bool closed_first;  // the power thread has closed the camera before the unplug
        const char* message;
    };
    const row rows[] = {{false, "Could not get stream format. The camera is disconnected."},
                        {true, "Could not find the device. The camera is disconnected."}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.message);
        usbsim::testbed bench;
        auto cam = bench.add(camera_at({1}));
        frame_sink sink;
        lp::libuvc_uvc_device device(record_of(*cam), quick_power());
        device.set_power_state(lp::D0);
        if (r.closed_first) {
            device.set_power_state(lp::D3);
            ASSERT_TRUE(cam->wait_until([&] { return !cam->claimed(0); }, long_wait));
        }
        bench.remove(cam);
        try {
            if (r.closed_first) device.set_power_state(lp::D0);
            device.probe_and_commit(vga_30, sink.callback(), 4);
            ADD_FAILURE() << "a gone camera was taken";
        } catch (const liborvix::backend_exception& e) {
            EXPECT_EQ(e.get_exception_type(), OX2_EXCEPTION_TYPE_CAMERA_DISCONNECTED);
            EXPECT_EQ(e.get_message(), r.message);
        }
    }
}

TEST(LibuvcBackend, NoHidDevicesAndATimeService) {
    lp::libuvc_backend backend;
    EXPECT_TRUE(backend.query_hid_devices().empty());
    EXPECT_EQ(backend.create_hid_device({}), nullptr);
    EXPECT_GT(backend.create_time_service()->get_time(), 1.5e12);  // milliseconds since the epoch
}

TEST(LibuvcBackend, EnumerationCostOfOneFourAndEightCameras) {
    // A figure for the report, not a target: how long one query of the bus takes.
    for (size_t count : {1u, 4u, 8u}) {
        usbsim::testbed bench;
        for (size_t i = 0; i < count; ++i) bench.add(camera_at({static_cast<uint8_t>(i + 1)}));
        lp::libuvc_backend backend;
        constexpr int rounds = 5;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) ASSERT_EQ(backend.query_uvc_devices().size(), count);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / rounds;
        std::printf("enumeration of %zu simulated cameras: %lld us per query\n", count, static_cast<long long>(us));
        RecordProperty("enumeration_us_" + std::to_string(count), std::to_string(us));
    }
}

// Virtual and resident memory of the process in bytes.
std::pair<long, long> memory_bytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) pages = resident = 0;
        std::fclose(statm);
    }
    return {pages * sysconf(_SC_PAGESIZE), resident * sysconf(_SC_PAGESIZE)};
}

TEST(LibuvcBackend, MemoryOfAnOpenStream) {
    // A figure for the report: what one running 640x480 YUY2 stream keeps resident.
    usbsim::testbed bench;
    auto cam = bench.add(camera_at({1}));
    frame_sink sink;
    lp::libuvc_uvc_device device(record_of(*cam), quick_power());
    device.set_power_state(lp::D0);
    const auto before = memory_bytes();
    device.probe_and_commit(vga_30, sink.callback(), 4);
    device.stream_on([](const liborvix::notification&) {});
    ASSERT_TRUE(cam->stream_at(0).wait_streaming(true));
    for (size_t i = 1; i <= 3; ++i) {
        cam->stream_at(0).emit_frame();
        ASSERT_TRUE(sink.wait_for(i));
    }
    const auto after = memory_bytes();
    const long virtual_kib = (after.first - before.first) / 1024, resident_kib = (after.second - before.second) / 1024;
    std::printf("one open 640x480 YUY2 stream: %ld KiB reserved, %ld KiB resident\n", virtual_kib, resident_kib);
    RecordProperty("open_stream_virtual_kib", std::to_string(virtual_kib));
    RecordProperty("open_stream_resident_kib", std::to_string(resident_kib));
}

TEST(LibuvcBackend, AStreamWhoseEndpointKeepsStallingEndsWithAnErrorNotification) {
    usbsim::testbed bench;
    auto cam = bench.add(camera_at({2}));
    frame_sink sink;
    lp::libuvc_uvc_device device(record_of(*cam), quick_power());
    std::promise<liborvix::notification> told;
    device.set_power_state(lp::D0);
    device.probe_and_commit(vga_30, sink.callback(), 4);
    cam->stream_at(0).stall_transfers(-1);
    device.stream_on([&](const liborvix::notification& n) { told.set_value(n); });
    auto notification = told.get_future();
    ASSERT_EQ(notification.wait_for(long_wait), std::future_status::ready);
    const auto n = notification.get();
    EXPECT_EQ(n.category, OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR);
    EXPECT_EQ(n.severity, OX2_LOG_SEVERITY_ERROR);
    EXPECT_EQ(n.description, "Stream 640x480 at 30 fps ended: its video endpoint keeps failing (Pipe)");
    device.close(vga_30);
    EXPECT_EQ(sink.count(), 0u);
}

// Two owners of one camera (two contexts of an application): the second cannot open it while the
// first holds it, and says why.
TEST(LibuvcBackend, AnOpenThatFailsNamesItsCause) {
    usbsim::testbed bench;
    auto cam = bench.add(camera_at({2}));
    lp::libuvc_uvc_device first(record_of(*cam), quick_power());
    lp::libuvc_uvc_device second(record_of(*cam), quick_power());
    first.set_power_state(lp::D0);
    try {
        second.set_power_state(lp::D0);
        FAIL() << "a camera held by another owner was opened";
    } catch (const liborvix::backend_exception& e) {
        EXPECT_STREQ(e.what(), "Could not open device. Last Error: Resource busy (Busy)");
    }
    EXPECT_EQ(second.get_power_state(), lp::D3);
}

}  // namespace
