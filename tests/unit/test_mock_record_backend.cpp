// The recording backend over the simulated platform: what each call leaves in the file, read
// back with the sqlite3 tool.
#include <gtest/gtest.h>

#include <chrono>

#include "exception-message.h"
#include "fake-backend.h"
#include "mock/record-backend.h"
#include "support/sqlite_cli.h"
#include "unit/sensor-test-support.h"

namespace lp = liborvix::platform;
using ox2_test::message_of;
using ox2_test::sqlite_cli;

namespace {

const lp::stream_profile vga{640, 480, 30, 0x59555956};

// Every call builds the same description, so the camera attached to the fake backend and the one
// asked of the recorder match.
lp::uvc_device_info camera_info() {
    lp::uvc_device_info info;
    info.id = "cam";
    info.vid = 0x1209;
    info.pid = 0x00A3;
    info.unique_id = "1-5";
    info.device_path = "/dev/bus/usb/001/005";
    return info;
}

// A device whose processing unit refuses writes with an exception, as a disconnected one does.
class refusing_uvc_device : public ox2_test::fake_uvc_device {
public:
    using fake_uvc_device::fake_uvc_device;
    // Throws instead of returning false, which takes the recorder down its path for failed calls.
    bool set_pu(ox2_option, int32_t) override {
        throw liborvix::backend_exception("set_pu refused", OX2_EXCEPTION_TYPE_BACKEND);
    }
};

struct record_backend_test : ::testing::Test {
    // Members are built in this order. The folder has to come first because the file's path is
    // made from it.
    ox2_test::scratch_folder folder{"ox2-mock"};
    std::string file = folder.file("rec.db");
    std::shared_ptr<ox2_test::fake_backend> live = std::make_shared<ox2_test::fake_backend>();

    // Each call makes a new recorder over the same fake backend and file. Its calls reach the file
    // when it is destroyed, so tests end the recorder before they use `sql`.
    std::unique_ptr<lp::record_backend> recorder(ox2_recording_mode mode = OX2_RECORDING_MODE_RAW,
                                                 const std::string& section = "s1") {
        return std::make_unique<lp::record_backend>(live, file, section, mode);
    }
    std::string sql(const std::string& commands) const { return sqlite_cli(file, commands); }
};

}  // namespace

TEST_F(record_backend_test, FramesAreStoredAsTheModeSays) {
    struct expectation {
        ox2_recording_mode mode;
        const char* row;  // param3|param4|param6 of the frame call
        int pixel_blob_bytes;  // -1: no pixel blob
    };
    const expectation cases[] = {
            {OX2_RECORDING_MODE_SIZE_ONLY, "0|1000|20\n", -1},
            {OX2_RECORDING_MODE_RAW, "1|1000|20\n", 1000},
            {OX2_RECORDING_MODE_COMPRESSED, "2|", 0},
    };
    std::vector<uint8_t> pixels(1000), metadata(20, 7);
    // Neighbouring pixels differ by 148 or 103 in every byte, so the frame is not one flat run.
    // Values stay below 251 and fit in a byte.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 % 251);
    auto fake = std::make_shared<ox2_test::fake_uvc_device>(std::vector<lp::stream_profile>{vga});
    live->attach(camera_info(), fake);
    // The fake camera and this counter live through all three cases, so both totals keep growing
    // and can be compared after each.
    int delivered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The file of the previous case has to go first, because a recorder refuses a file that
        // already holds its section.
        std::remove(file.c_str());
        {
            auto backend = recorder(c.mode);
            auto device = backend->create_uvc_device(camera_info());
            device->probe_and_commit(vga, [&](lp::stream_profile, lp::frame_object fo, std::function<void()> done) {
                EXPECT_EQ(fo.frame_size, 1000u);
                ++delivered;
                done();
            }, 2);
            device->stream_on([](const liborvix::notification&) {});
            device->start_callbacks();
            ASSERT_TRUE(fake->emit(vga, pixels.data(), pixels.size(), metadata.data(), 20));
        }
        // Every buffer must reach the caller, and every continuation must run, whatever the mode
        // stores.
        EXPECT_EQ(delivered, fake->buffers_emitted());
        EXPECT_EQ(fake->continuations_run(), fake->buffers_emitted());
        const std::string frame = sql("SELECT param3, param4, param6 FROM ox_calls WHERE type = 24;");
        // Calls refer to other tables by a position counted from zero, so the number works
        // directly as an OFFSET.
        const std::string pixel_blob = "SELECT length(data) FROM ox_blobs LIMIT 1 OFFSET (SELECT param2 FROM ox_calls WHERE type = 24);";
        // The profile is stored as four 32-bit numbers with the low byte first: 80020000 is 0x280
        // = 640, E0010000 is 0x1E0 = 480 and 1E000000 is 30. The format follows.
        EXPECT_EQ(sql("SELECT hex(data) FROM ox_blobs LIMIT 1 OFFSET (SELECT param1 FROM ox_calls WHERE type = 24);"),
                  "80020000E00100001E00000056595559\n");
        EXPECT_EQ(sql("SELECT length(data) FROM ox_blobs LIMIT 1 OFFSET (SELECT param5 FROM ox_calls WHERE type = 24);"),
                  "20\n");
        if (c.mode == OX2_RECORDING_MODE_COMPRESSED) {
            // Skips the leading "2|"; the conversion then stops at the next bar. The stored size
            // is read back instead of being fixed here, then checked against the five-byte records
            // and the length of the pixel blob.
            const int stored = std::stoi(frame.substr(2));
            EXPECT_EQ(frame, "2|" + std::to_string(stored) + "|20\n");
            EXPECT_EQ(stored % 5, 0);
            EXPECT_EQ(sql(pixel_blob), std::to_string(stored) + "\n");
        } else {
            EXPECT_EQ(frame, c.row);
            // With only the size kept there is no pixel blob to look up, and the call holds -1 in
            // its place.
            if (c.pixel_blob_bytes < 0)
                EXPECT_EQ(sql("SELECT param2 FROM ox_calls WHERE type = 24;"), "-1\n");
            else
                EXPECT_EQ(sql(pixel_blob), std::to_string(c.pixel_blob_bytes) + "\n");
        }
        // The commit stores its profile; the caller's buffer count is not handed on.
        EXPECT_EQ(sql("SELECT width, height, fps, fourcc FROM ox_profile LIMIT 1 OFFSET "
                      "(SELECT param1 FROM ox_calls WHERE type = 19);"),
                  "640|480|30|1498765654\n");
    }
}

TEST_F(record_backend_test, AFailedCallIsOneRowWithItsTextAndTheCallerGetsTheSameError) {
    live->attach(camera_info(), std::make_shared<refusing_uvc_device>());
    {
        auto backend = recorder();
        auto device = backend->create_uvc_device(camera_info());
        // The camera's exception must reach the caller with its text unchanged.
        EXPECT_EQ(message_of([&] { device->set_pu(OX2_OPTION_BRIGHTNESS, 5); }), "set_pu refused");
        EXPECT_EQ(device->get_device_location(), "fake-bus/1");
    }
    // Three calls, three rows. Creating the camera is a call of entity 0, the backend, and stores
    // the new entity number 1. The failed write keeps the error text but not its option or value,
    // and the read after it is recorded as usual.
    EXPECT_EQ(sql("SELECT type, entity_id, had_errors, txt, param1, param2, param3 FROM ox_calls;"),
              "5|0|0||1|0|0\n12|1|1|set_pu refused|0|0|0\n6|1|0|fake-bus/1|0|0|0\n");
}

TEST_F(record_backend_test, DevicesCountEntitiesAcrossKinds) {
    const lp::usb_device_info usb{"usb", 1, 2, 0, "1-6", lp::usb2_type};
    // The ids are text in hexadecimal here and end up as numbers: 8086 becomes 32902 and 0B3A
    // becomes 2874, as the last query shows.
    const lp::hid_device_info hid{"hid", "8086", "0B3A", "1-5", "/dev/hidraw0"};
    live->set_usb_devices({usb});
    live->set_hid_devices({hid});
    auto motion = std::make_shared<ox2_test::fake_hid_device>(std::vector<std::string>{"accel"});
    live->attach(hid, motion);
    {
        auto backend = recorder();
        // The camera becomes entity 1, the USB device 2 and the motion sensor 3: one count for all
        // kinds. The HID device that cannot be created is still recorded, with 0 as its entity.
        backend->create_uvc_device(camera_info());
        backend->query_usb_devices();
        auto command = backend->create_usb_device(usb);
        backend->query_hid_devices();
        auto sensor = backend->create_hid_device(hid);
        EXPECT_EQ(backend->create_hid_device({"none", "1", "2", "", ""}), nullptr);  // no such device
        command->send_receive({1, 2, 3}, 100, true);
        // Only the next start fails; the one after it succeeds on the same device.
        motion->failures().inject("start_capture");
        EXPECT_THROW(sensor->start_capture([](const lp::sensor_data&) {}), liborvix::backend_exception);
        sensor->start_capture([](const lp::sensor_data&) {});
        motion->push_sample("accel", {9, 8, 7});
        // The sample has to be through before the capture stops, or its row might be missing.
        motion->wait_idle();
        sensor->stop_capture();
    }
    EXPECT_EQ(sql("SELECT type, param1 FROM ox_calls WHERE type IN (4, 5, 25);"), "5|1\n4|2\n25|3\n25|0\n");
    // Row ids begin at 1 while positions begin at 0, hence the `+ 1` in the look-up.
    EXPECT_EQ(sql("SELECT param3, param4, (SELECT hex(data) FROM ox_blobs b WHERE b.rowid = c.param1 + 1) "
                  "FROM ox_calls c WHERE type = 3;"),
              "100|1|010203\n");
    // A start that worked leaves no call; the one that failed does.
    EXPECT_EQ(sql("SELECT entity_id, had_errors, txt FROM ox_calls WHERE type = 30;"),
              "3|1|fake start_capture failure\n");
    // The sample is stored under the sensor's entity, with its name as text and its three bytes as
    // a blob.
    EXPECT_EQ(sql("SELECT entity_id, txt, (SELECT hex(data) FROM ox_blobs b WHERE b.rowid = c.param1 + 1) "
                  "FROM ox_calls c WHERE type = 31;"),
              "3|accel|090807\n");
    EXPECT_EQ(sql("SELECT type, id, pid, vid, mi FROM ox_device_info WHERE type = 2;"), "2|hid|2874|32902|/dev/hidraw0\n");
}

TEST_F(record_backend_test, DeviceChangesAreRecordedWithBothGroups) {
    const auto cam = camera_info();
    live->set_uvc_devices({cam});
    std::vector<size_t> seen;
    {
        auto backend = recorder();
        backend->query_uvc_devices();
        auto watcher = backend->create_device_watcher();
        watcher->start([&](lp::backend_device_group old, lp::backend_device_group curr) {
            // Collects the number of cameras before and after the change, so losing the only one
            // reads as 1, 0.
            seen.push_back(old.uvc_devices.size());
            seen.push_back(curr.uvc_devices.size());
        });
        // The event is fired at the live backend's watcher and has to pass through the recorder's
        // watcher to reach the callback.
        live->watcher()->fire(lp::backend_device_group({cam}, {}, {}), lp::backend_device_group());
        watcher->stop();
    }
    EXPECT_EQ(seen, (std::vector<size_t>{1, 0}));
    // Device lists are stored as begin and end positions in the device table. The query took rows
    // 0 to 1. The change stores its old cameras as 1 to 2, which is one device, and its new ones
    // in the last two columns as 2 to 2, which is none.
    EXPECT_EQ(sql("SELECT type, param1, param2, param3, param4, param5, param6, param7, param8 FROM ox_calls;"),
              "1|0|1|0|0|0|0|0|0\n35|1|2|0|0|0|0|2|2\n");
}

TEST_F(record_backend_test, NothingIsWrittenBeforeTheBackendGoes) {
    // The recorder sits in a pointer so that the test can choose the moment it ends.
    auto backend = recorder();
    backend->query_uvc_devices();
    EXPECT_FALSE(ox2_test::path_exists(file));
    backend.reset();
    EXPECT_EQ(sql("SELECT COUNT(*) FROM ox_calls;"), "1\n");
}

TEST_F(record_backend_test, ASecondRecordingOfTheSameSectionReportsOnStandardError) {
    // Both recorders are created while the file does not exist, so neither is refused at creation.
    // The clash appears only when the second one saves.
    auto first = recorder();
    auto second = recorder();
    first->query_uvc_devices();
    first.reset();
    // Taken after the first save, to show further down that the failed second one leaves every
    // byte in place.
    const auto before = ox2_test::read_file(file);
    ::testing::internal::CaptureStderr();
    // The save runs while the recorder is being destroyed, so its failure is printed for the
    // caller and not thrown.
    second.reset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Recording failed: Append record - can't save over existing section in file " + file + "!\n");
    EXPECT_EQ(ox2_test::read_file(file), before);
}

TEST_F(record_backend_test, CreationRefusesFilesItCouldNotSaveInto) {
    // The recorder is a temporary that ends with this statement, so the file and its section "s1"
    // exist from here on.
    recorder()->query_uvc_devices();
    EXPECT_EQ(message_of([&] { recorder(); }), "Append record - can't save over existing section in file " + file + "!");
    // Adds a table that a recording does not have. The next recorder asks for the unused section
    // "s2", so the clash of sections cannot be what refuses it.
    sql("CREATE TABLE extra(x);");
    EXPECT_EQ(message_of([&] { recorder(OX2_RECORDING_MODE_RAW, "s2"); }),
              "Invalid recording, unexpected database schema: table extra");
    // The folder "missing" was never made, so the file cannot be created. This is reported at
    // creation, before anything has been recorded.
    const std::string nowhere = folder.file("missing/rec.db");
    try {
        lp::record_backend(live, nowhere, "s1", OX2_RECORDING_MODE_RAW);
        ADD_FAILURE() << "no error";
    } catch (const liborvix::io_exception& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write recording file \"" + nowhere + "\"");
    }
}

TEST_F(record_backend_test, DevicesOutlivingTheBackendStillWork) {
    live->attach(camera_info(), std::make_shared<ox2_test::fake_uvc_device>());
    auto backend = recorder();
    auto device = backend->create_uvc_device(camera_info());
    // The recording is saved here while the device is still held by the test.
    backend.reset();
    device->set_power_state(lp::D0);
    EXPECT_EQ(device->get_power_state(), lp::D0);
    // The device keeps passing its calls on to the camera, but the file was already written, so it
    // holds only the creation of the device.
    EXPECT_EQ(sql("SELECT type FROM ox_calls;"), "5\n");
}

// A stream error the camera reports reaches the sensor's notifications through the recording as
// it does straight from the camera; the recording keeps its stream_on call.
TEST_F(record_backend_test, StreamErrorsReachTheSensorAsWithoutTheRecording) {
    auto backend = recorder();
    // An empty route leaves the rig's sensor on its own camera. The other one attaches that camera
    // to the fake backend and gives the sensor the recorder's device for it.
    const std::pair<const char*, ox2_test::uvc_rig::device_route> routes[] = {
            {"live", {}},
            {"recorded", [&](std::shared_ptr<ox2_test::fake_uvc_device> camera) {
                 live->attach(camera_info(), std::move(camera));
                 return backend->create_uvc_device(camera_info());
             }}};
    for (const auto& [name, route] : routes) {
        SCOPED_TRACE(name);
        ox2_test::uvc_rig rig({ox2_test::yuy2_vga}, {liborvix::pf_yuy2}, route);
        ox2_test::notification_recorder notes;
        rig.sensor->register_notifications_callback(ox2_test::borrow(notes));
        rig.sensor->open({rig.profile(OX2_STREAM_COLOR, 0, 640, 480, 30, OX2_FORMAT_YUYV)});
        // The error is raised at the camera itself on both routes, so any difference in what
        // arrives comes from the recorder.
        ASSERT_TRUE(rig.uvc->raise_stream_error(
                {OX2_NOTIFICATION_CATEGORY_FRAMES_TIMEOUT, 7, OX2_LOG_SEVERITY_ERROR, "the stream stalled"}));
        ASSERT_TRUE(notes.wait_for(1, std::chrono::minutes(1)));
        const auto told = notes.received().at(0);
        EXPECT_EQ(told.category, OX2_NOTIFICATION_CATEGORY_FRAMES_TIMEOUT);
        EXPECT_EQ(told.type, 7);
        EXPECT_EQ(told.description, "the stream stalled");
        rig.sensor->close();
    }
    // The recorder has to end before its file can be read.
    backend.reset();
    // One row, because the live route never touched the recorder. Its error mark is 0: `stream_on`
    // itself succeeded, and the stall was reported later through the callback.
    EXPECT_EQ(sql("SELECT had_errors FROM ox_calls WHERE type = 20;"), "0\n");
}
