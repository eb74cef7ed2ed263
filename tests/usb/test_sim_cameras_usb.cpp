// The maker's simulated cameras on the USB bench, through the live backend and the real libusb:
// listing, modes, firmware commands over bulk and extension unit, per-frame metadata, controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "exceptions.h"
#include "hw-monitor.h"
#include "libuvc/libuvc_backend.h"
#include "libuvc/uvclib_usb_device.h"
#include "timestamp-reader.h"
#include "usb-mount.h"
#include "usb/live_backend_fixture.h"
#include "uvc-options.h"
#include "uvc-sensor.h"
#include "usb/libusb_session.h"

namespace {

using namespace ox2_usb_test;
using namespace ox2_cameras;

// A backend with short waits, so that tests which power devices or meet refusals stay quick: a
// hundred retries at 1 ms add up to about a tenth of a second.
lp::libuvc_backend quick_backend() {
    lp::libuvc_backend::timing timing;
    timing.power = quick_power();
    timing.retry_delay = std::chrono::milliseconds(1);  // a refused write is retried a hundred times
    return lp::libuvc_backend(timing);
}

// The UVC records of one camera, one for each video interface listed. Each call asks a new
// backend, so the result follows plugging and unplugging, and matching on the port path keeps
// several cameras on one bench apart.
std::vector<lp::uvc_device_info> uvc_records_of(const camera_model& model) {
    std::vector<lp::uvc_device_info> found;
    for (const auto& info : lp::libuvc_backend().query_uvc_devices())
        if (info.unique_id == model.port_path()) found.push_back(info);
    return found;
}

// The same selection among the USB device records, where the tests expect a single record for a
// camera however many video interfaces it has.
std::vector<lp::usb_device_info> usb_records_of(const camera_model& model) {
    std::vector<lp::usb_device_info> found;
    for (const auto& info : lp::query_usb_device_records())
        if (info.unique_id == model.port_path()) found.push_back(info);
    return found;
}

// A missing interface is recorded as a failure and an empty record is returned, since ASSERT
// cannot be used in a function that returns a value. The test then runs on with that record.
lp::uvc_device_info uvc_record(const camera_model& model, uint16_t mi) {
    for (const auto& info : uvc_records_of(model))
        if (info.mi == mi) return info;
    ADD_FAILURE() << "no UVC record for interface " << mi;
    return {};
}

// The library's firmware channel over the camera: the vendor interface, or extension unit 3
// control 1 of the depth interface when the camera has none.
struct usb_channel {
    // Either way the sensor is built on interface 0. Only the transfer underneath differs; the
    // monitor above it is put together the same way, so the tests can send the same commands over
    // both routes.
    usb_channel(const lp::libuvc_backend& backend, const camera_model& model, bool over_xu) {
        // No timestamp reader is given: the channel carries commands and streams no frames.
        sensor = std::make_shared<liborvix::uvc_sensor>("Simulated", backend.create_uvc_device(uvc_record(model, 0)),
                                                        std::unique_ptr<liborvix::frame_timestamp_reader>(), nullptr);
        std::shared_ptr<lp::command_transfer> transfer;
        if (over_xu) {
            lp::extension_unit xu;
            xu.unit = 3;
            transfer = std::make_shared<liborvix::command_transfer_over_xu>(*sensor, xu, 1);
        } else {
            // Throws std::out_of_range if the camera has no USB record, which ends the test at
            // this point.
            transfer = backend.create_usb_device(usb_records_of(model).at(0));
        }
        monitor = std::make_shared<liborvix::hw_monitor>(std::make_shared<liborvix::locked_transfer>(transfer, *sensor));
    }
    // Declared before the monitor so that it is destroyed after it: the monitor's transfers were
    // built over *sensor.
    std::shared_ptr<liborvix::uvc_sensor> sensor;
    std::shared_ptr<liborvix::hw_monitor> monitor;
};

TEST(SimCamerasOnUsb, TheLiveBackendListsEachModelsInterfaces) {
    // A model with the interface numbers expected in its UVC records, in ascending order, and the
    // one number expected in its USB record.
    struct row {
        uint16_t pid;
        std::vector<uint16_t> uvc;
        uint16_t usb;
    };
    // In each row the USB number lies above all the video ones. 0x0AFF, which the firmware test
    // reaches through the extension unit, has 1, directly after its only video interface; 0x0AD3
    // has 5, after 0 and 3.
    const row rows[] = {{0x0AD1, {0}, 3},           {0x0AD3, {0, 3}, 5},         {0x0AD5, {0, 3}, 6},
                        {0x0B01, {0, 3}, 5},        {0x0AFF, {0}, 1},            {coded_light_pid, {0, 2}, 4},
                        {lidar_pid, {0}, 4}};
    for (const auto& r : rows) {
        // Failures print the id in decimal: 0x0AD1 appears as 2769.
        SCOPED_TRACE(r.pid);
        usbsim::testbed bench;
        auto model = std::make_shared<camera_model>(r.pid);
        auto mounted = mount(bench, model);
        std::vector<uint16_t> uvc;
        for (const auto& info : uvc_records_of(*model)) {
            uvc.push_back(info.mi);
            EXPECT_EQ(info.vid, maker_vid);
            EXPECT_EQ(info.pid, r.pid);
        }
        // Sorted because the order in which the backend lists interfaces is not what is tested
        // here.
        std::sort(uvc.begin(), uvc.end());
        EXPECT_EQ(uvc, r.uvc);
        const auto usb = usb_records_of(*model);
        // Fatal, since the next line indexes the first record.
        ASSERT_EQ(usb.size(), 1u);
        EXPECT_EQ(usb[0].mi, r.usb);
    }
}

TEST(SimCamerasOnUsb, EachInterfaceOffersItsModes) {
    for (uint16_t pid : {uint16_t{0x0AD1}, uint16_t{0x0B01}, coded_light_pid, lidar_pid}) {
        SCOPED_TRACE(pid);
        usbsim::testbed bench;
        auto model = std::make_shared<camera_model>(pid);
        auto mounted = mount(bench, model);
        auto backend = quick_backend();
        for (const auto& v : model->info().video) {
            auto device = backend.create_uvc_device(uvc_record(*model, v.mi));
            // The device is powered up for the listing and put back to D3 at the end of each pass,
            // before the next interface is opened.
            device->set_power_state(lp::D0);
            auto listed = device->get_profiles();
            auto expected = model->modes(v.mi);
            // Both lists are sorted by the same key of format, width, height and rate, so the
            // equality ignores listing order but still catches a missing, extra or doubled mode.
            auto order = [](const lp::stream_profile& a, const lp::stream_profile& b) {
                return std::tie(a.format, a.width, a.height, a.fps) < std::tie(b.format, b.width, b.height, b.fps);
            };
            std::sort(listed.begin(), listed.end(), order);
            std::sort(expected.begin(), expected.end(), order);
            EXPECT_EQ(listed, expected) << "interface " << v.mi;
            device->set_power_state(lp::D3);
        }
    }
}

TEST(SimCamerasOnUsb, FirmwareAnswersOverBulkAndExtensionUnit) {
    // The offset is where the version starts in the reply data: 12 for the models asked with
    // opcode 0x10, and 0 for the coded-light camera, which is asked with 0x3B.
    struct row {
        uint16_t pid;
        bool over_xu;
        uint8_t opcode;
        size_t offset;
        const char* version;
    };
    const row rows[] = {{0x0AD1, false, 0x10, 12, "5.9.9.2"}, {0x0AFF, true, 0x10, 12, "5.9.9.2"},
                        {coded_light_pid, false, 0x3B, 0, "1.2.3.4"}, {lidar_pid, false, 0x10, 12, "4.3.2.1"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pid);
        usbsim::testbed bench;
        auto model = std::make_shared<camera_model>(r.pid);
        auto mounted = mount(bench, model);
        auto backend = quick_backend();
        usb_channel channel(backend, *model, r.over_xu);
        EXPECT_EQ(channel.monitor->get_firmware_version_string(r.opcode, r.offset), r.version);
        // Leaves 0x0AD1 and 0x0AFF, so the serial is read once over bulk and once over the
        // extension unit.
        if (r.opcode == 0x10 && r.pid != lidar_pid) {
            EXPECT_EQ(channel.monitor->get_module_serial_string(0x10, 48), "12ab0c345678");
        }
        // The faulty reply echoes the opcode plus one. For 0x10 the message must read 16 sent and
        // 17 received, both in decimal.
        model->inject_fault(r.opcode, fault::wrong_echo);
        const std::string expected =
            "OpCodes do not match! Sent " + std::to_string(r.opcode) + " but received " + std::to_string(r.opcode + 1) + "!";
        // Caught by hand instead of with EXPECT_THROW so that the text can be compared too.
        try {
            channel.monitor->send(liborvix::command(r.opcode));
            ADD_FAILURE() << "the wrong echo was accepted";
        } catch (const liborvix::invalid_value_exception& e) {
            EXPECT_EQ(e.what(), expected);
        }
        if (r.over_xu) continue;  // the extension unit's reply is never shorter than its echo
        // Three bytes cannot hold the four-byte opcode echo, so the monitor has to reject the
        // reply before it compares opcodes.
        model->inject_fault(r.opcode, fault::three_bytes);
        EXPECT_THROW(channel.monitor->send(liborvix::command(r.opcode)), liborvix::invalid_value_exception);
    }
    // Over the extension unit one command is one SET_CUR and one GET_CUR of 1024 bytes.
    usbsim::testbed bench;
    auto model = std::make_shared<camera_model>(0x0AFF);
    auto mounted = mount(bench, model);
    auto backend = quick_backend();
    usb_channel channel(backend, *model, true);
    // Drops the requests made while the channel was set up; what the journal holds afterwards
    // belongs to the one command.
    mounted->camera().clear_journal();
    channel.monitor->send(liborvix::command(0x30));
    std::vector<std::pair<uint8_t, uint16_t>> xu_requests;
    for (const auto& request : mounted->camera().requests())
        if (request.unit() == 3 && request.selector() == 1) xu_requests.push_back({request.request, request.length});
    EXPECT_EQ(xu_requests, (std::vector<std::pair<uint8_t, uint16_t>>{{0x01, 1024}, {0x81, 1024}}));
    // A fault in the reply's content gives the same exception type as a wrong echo, unlike the
    // short replies in the next test, which are backend errors.
    model->inject_fault(0x30, fault::xu_length_word);
    EXPECT_THROW(channel.monitor->send(liborvix::command(0x30)), liborvix::invalid_value_exception);
}

// A reply that comes short over the extension unit is the camera's answer, not a refusal to wait
// out: the command fails at the first reading, naming what came.
TEST(SimCamerasOnUsb, AShortCommandReplyOverTheExtensionUnitFailsAtOnce) {
    struct row {
        fault kind;
        const char* message;
    };
    const row rows[] = {{fault::xu_empty_reply, "uvc_get_ctrl(...) returned a short reply: 0 of 1024 bytes"},
                        {fault::xu_one_byte_reply, "uvc_get_ctrl(...) returned a short reply: 1 of 1024 bytes"}};
    usbsim::testbed bench;
    auto model = std::make_shared<camera_model>(0x0AFF);
    auto mounted = mount(bench, model);
    auto backend = quick_backend();
    // One channel serves both rows, so the second row also shows that it still works after a
    // failed command.
    usb_channel channel(backend, *model, true);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.message);
        model->inject_fault(0x10, r.kind);
        // Cleared right before the command, so the count below covers this exchange alone.
        mounted->camera().clear_journal();
        try {
            channel.monitor->send(liborvix::command(0x10));
            ADD_FAILURE() << "the short reply was taken";
        } catch (const liborvix::liborvix_exception& e) {
            // The backend type sets a transfer that came short apart from a complete reply with
            // wrong content, which is reported as an invalid value.
            EXPECT_EQ(e.get_exception_type(), OX2_EXCEPTION_TYPE_BACKEND);
            EXPECT_EQ(e.get_message(), r.message);
        }
        // Each GET_CUR (0x81) on unit 3, control 1 adds one. A retry after the short reply would
        // make the count two or more.
        size_t reads = 0;
        for (const auto& request : mounted->camera().requests())
            reads += request.unit() == 3 && request.selector() == 1 && request.request == 0x81;
        EXPECT_EQ(reads, 1u) << "read once, not retried";
        EXPECT_EQ(channel.monitor->get_firmware_version_string(0x10, 12), "5.9.9.2");  // the next one is whole
    }
}

TEST(SimCamerasOnUsb, FrameNCarriesItsMetadataWithCounterN) {
    // One stream and its expected metadata: the size in bytes, and the offset in it of the 32-bit
    // frame counter. The coded-light camera keeps the counter at 18, the others at 28.
    struct row {
        uint16_t pid, mi;
        lp::stream_profile m;
        size_t metadata, counter_at;
    };
    const row rows[] = {{0x0AD1, 0, mode(848, 480, 30, "Z16 "), 232, 28}, {0x0AD3, 3, mode(640, 480, 30, "YUYV"), 204, 28},
                        {0x0AD5, 3, mode(640, 480, 30, "RAW8"), 196, 28},
                        {coded_light_pid, 2, mode(640, 480, 30, "Z16 "), 144, 18}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pid);
        usbsim::testbed bench;
        auto model = std::make_shared<camera_model>(r.pid);
        auto mounted = mount(bench, model);
        // The callback uses these three by reference. They are declared before the device so that
        // they are still there while it is torn down.
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::pair<uint64_t, bytes>> frames;
        auto device = quick_backend().create_uvc_device(uvc_record(*model, r.mi));
        device->set_power_state(lp::D0);
        // The metadata is copied before done() is called, because the frame's buffers are only
        // lent to the callback until then. The lock covers the push alone and is released before
        // the waiter is woken.
        device->probe_and_commit(r.m, [&](lp::stream_profile, lp::frame_object fo, std::function<void()> done) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                frames.push_back({fo.frame_size, bytes(fo.metadata, fo.metadata + fo.metadata_size)});
            }
            changed.notify_all();
            done();
        });
        // The order is commit, stream on, start callbacks; the end of the loop undoes it with
        // stop, close and power down.
        device->stream_on([](const liborvix::notification&) {});
        device->start_callbacks();
        auto& stream = mounted->stream_of(r.mi);
        // A frame emitted before the host is streaming could go unseen, and the counters below
        // would no longer match.
        ASSERT_TRUE(stream.wait_streaming(true));
        // The stream holds only its newest frame: each one is awaited before the next is sent.
        for (size_t i = 1; i <= 3; ++i) {
            stream.emit_frame();
            ASSERT_TRUE(stream.wait_drained());
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, long_wait, [&] { return frames.size() >= i; }));
        }
        for (uint32_t n = 1; n <= 3; ++n) {
            // Read without the lock: three frames were emitted and all three have been waited for,
            // so the callback adds nothing more.
            const auto& f = frames[n - 1];
            EXPECT_EQ(f.first, frame_size(r.m));
            ASSERT_EQ(f.second.size(), r.metadata);
            // The metadata begins with the UVC payload header, whose first byte is the length and
            // whose bytes 2 to 5 are the presentation time. The largest length here, 232, still
            // fits in that byte.
            EXPECT_EQ(f.second[0], r.metadata);
            EXPECT_EQ(get_u32(&f.second[r.counter_at]), n);
            EXPECT_EQ(get_u32(&f.second[2]), model->pts_of(r.m, n));
        }
        device->stop_callbacks();
        device->close(r.m);
        device->set_power_state(lp::D3);
        // The model writes an entry when a control arrives while its interface is closed; an empty
        // journal means the whole run kept to the power rules.
        EXPECT_TRUE(model->power_journal().empty());
    }
}

TEST(SimCamerasOnUsb, ControlsKeepTheirRangesWidthsAndRules) {
    usbsim::testbed bench;
    auto model = std::make_shared<camera_model>(0x0AD2);
    auto mounted = mount(bench, model);
    auto device = quick_backend().create_uvc_device(uvc_record(*model, 0));
    device->set_power_state(lp::D0);
    lp::extension_unit depth_xu;
    depth_xu.unit = 3;
    // Control 2 is asked for with a length of one byte, yet each bound comes back as four bytes,
    // low byte first: the maximum {2, 0, 0, 0} is 2.
    const auto emitter = device->get_xu_range(depth_xu, 2, 1);
    EXPECT_EQ(emitter.min, (bytes{0, 0, 0, 0}));
    EXPECT_EQ(emitter.max, (bytes{2, 0, 0, 0}));
    EXPECT_EQ(emitter.step, (bytes{1, 0, 0, 0}));
    EXPECT_EQ(emitter.def, (bytes{1, 0, 0, 0}));
    // The backend reads four bytes; the 8-bit control gives one.
    bool range_read_seen = false;
    for (const auto& request : mounted->camera().requests())
        if (request.unit() == 3 && request.selector() == 2 && request.request == 0x83) {
            // Without this flag the loop would pass unnoticed if no GET_MAX (0x83) had been sent
            // at all.
            range_read_seen = true;
            EXPECT_EQ(request.length, 4);
            EXPECT_EQ(request.data_in.size(), 1u);
        }
    EXPECT_TRUE(range_read_seen);
    // Filled with values that differ from the expected block, so a read that wrote nothing would
    // fail the comparison.
    uint8_t four[4] = {1, 2, 3, 4};
    EXPECT_FALSE(device->set_xu(depth_xu, 9, four, 4));  // the temperature block is read-only
    ASSERT_TRUE(device->get_xu(depth_xu, 9, four, 4));
    EXPECT_EQ(bytes(four, four + 4), (bytes{0x01, 0x01, 0x1E, 0x28}));
    // Reading the error clears it: the first read gives 12, the second 0.
    model->raise_error(12);
    uint8_t code = 0;
    ASSERT_TRUE(device->get_xu(depth_xu, 7, &code, 1));
    EXPECT_EQ(code, 12);
    ASSERT_TRUE(device->get_xu(depth_xu, 7, &code, 1));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(device->set_pu(OX2_OPTION_GAIN, 100));
    int32_t gain = 0;
    ASSERT_TRUE(device->get_pu(OX2_OPTION_GAIN, gain));
    EXPECT_EQ(gain, 100);
    // Checked in the model as well, so that a value merely remembered on the host side would not
    // pass.
    EXPECT_EQ(model->pu(0, OX2_OPTION_GAIN)->value, 100);
    device->set_power_state(lp::D3);
    EXPECT_TRUE(model->power_journal().empty());
}

TEST(SimCamerasOnUsb, AnUnplugEndsTheStreamAndLaterCallsFail) {
    usbsim::testbed bench;
    auto model = std::make_shared<camera_model>(0x0AD1);
    auto mounted = mount(bench, model);
    auto backend = quick_backend();
    // Opened while the camera is still plugged in, so the later failure comes from sending a
    // command and not from building the channel.
    usb_channel channel(backend, *model, false);
    const auto m = mode(480, 270, 30, "Z16 ");
    // Declared before the device, whose callback delivers into it.
    frame_sink sink;
    auto device = backend.create_uvc_device(uvc_record(*model, 0));
    device->set_power_state(lp::D0);
    device->probe_and_commit(m, sink.callback(), 4);
    device->stream_on([](const liborvix::notification&) {});
    device->start_callbacks();
    mounted->set_frame_clock(0, true);
    // Two frames prove the stream was running before the cable is pulled.
    ASSERT_TRUE(sink.wait_for(2));
    mounted->unplug();
    EXPECT_THROW(channel.monitor->send(liborvix::command(0x10)), liborvix::liborvix_exception);
    EXPECT_TRUE(uvc_records_of(*model).empty());
    const size_t seen = sink.count();
    // About three frame periods at 30 frames a second, so a stream that kept going would pass the
    // allowance of one frame checked next.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(sink.count(), seen + 1);  // at most the frame in flight
    // Closing a device that is gone may succeed or throw the library's exception, and both are
    // accepted. The first throw skips the remaining calls.
    try {
        device->stop_callbacks();
        device->close(m);
        device->set_power_state(lp::D3);
    } catch (const liborvix::liborvix_exception&) {
    }
}

TEST(SimCamerasOnUsb, ControlTrafficToAClosedInterfaceIsReported) {
    usbsim::testbed bench;
    auto model = std::make_shared<camera_model>(0x0AD1);
    auto mounted = mount(bench, model);
    usb_session session;
    // The session finds the same camera by its bus number and address, so the request can go
    // through plain libusb, past the backend and its power handling.
    libusb_device* device = session.find(mounted->camera().bus_number(), mounted->camera().address());
    ASSERT_NE(device, nullptr);
    libusb_device_handle* handle = nullptr;
    ASSERT_EQ(libusb_open(device, &handle), 0);
    // Starts at 0, so the 1 expected later must come from the camera. In the request, 0xA1 is a
    // class read from an interface, the value holds selector 2 in its high byte, and the index
    // holds unit 3 in its high byte and interface 0 in its low one.
    uint8_t emitter = 0;
    // GET_CUR of the emitter without claiming interface 0: what no powered handle would send.
    EXPECT_EQ(libusb_control_transfer(handle, 0xA1, 0x81, 2 << 8, 3 << 8, &emitter, 1, 1000), 1);
    libusb_close(handle);
    EXPECT_EQ(emitter, 1);
    // The transfer itself succeeds; only the journal tells of it, naming the control as
    // unit/selector.
    EXPECT_EQ(model->power_journal(), (std::vector<std::string>{"interface 0: control 3/2 while closed"}));
}

TEST(SimCamerasOnUsb, OddLayoutsAreListedAsTheyStand) {
    usbsim::testbed bench;
    // No vendor interface: the highest interface is then the colour stream's.
    auto plain = std::make_shared<camera_model>(0x0AD3);
    // The layout is edited in a description of its own and passed to mount, which leaves the
    // model's answers to commands as they were.
    auto desc = usb_description_of(*plain);
    desc.vendor.reset();
    desc.ports = {4};
    auto without_vendor = mount(bench, plain, desc);
    // A second camera on a lower port, plugged later: unique ids follow ports, not plug order.
    auto other = std::make_shared<camera_model>(0x0AD1);
    auto other_desc = usb_description_of(*other);
    other_desc.ports = {1};
    auto second = mount(bench, other, other_desc);
    ASSERT_EQ(usb_records_of(*plain).size(), 1u);
    // With its vendor interface this model is listed under 5, as in the listing test; without it
    // the last interface is 4.
    EXPECT_EQ(usb_records_of(*plain)[0].mi, 4);
    EXPECT_EQ(uvc_records_of(*plain).size(), 2u);
    EXPECT_EQ(uvc_records_of(*other).size(), 1u);
    EXPECT_NE(plain->port_path(), other->port_path());
    auto backend = quick_backend();
    // With the vendor interface gone, the firmware can only be reached through the extension unit,
    // and must answer as before.
    usb_channel channel(backend, *plain, true);
    EXPECT_EQ(channel.monitor->get_firmware_version_string(0x10, 12), "5.9.9.2");
}

}  // namespace
