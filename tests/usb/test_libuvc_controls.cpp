// Processing-unit, camera-terminal and extension-unit controls of the live UVC device on the
// wire of the simulated camera, and the retry of refused extension-unit controls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "enum-names.h"
#include "exceptions.h"
#include "usb/live_backend_fixture.h"

namespace {

using namespace ox2_usb_test;
using ::testing::StartsWith;

// Unit ids as the simulated camera knows them. On the wire they form the high byte of the
// request's index, so the processing unit on interface 0 gives 0x0200.
constexpr uint8_t camera_terminal = 1, processing_unit = 2, extension_unit = 4;

// Only the current value is replaced; the other fields stay as `of_length` made them. The length
// is passed separately from the bytes, so `cur` may be empty, as in the stall case further down.
usbsim::control_value control_of(uint16_t length, usbsim::bytes cur) {
    auto value = usbsim::control_value::of_length(length);
    value.cur = std::move(cur);
    return value;
}

// A camera opened through the bare device, without the retries of the backend's own. The order of
// the members matters: the bench must exist before the camera is added to it, and the device is
// built from the camera's record and destroyed first.
struct powered_camera {
    powered_camera() : cam(bench.add(camera_at({1}))), device(record_of(*cam), quick_power()) {
        device.set_power_state(lp::D0);
        // Drops whatever the power-up sent, so the tests see only the traffic of their own calls.
        cam->clear_journal();
    }
    usbsim::control_request last_request() const {
        const auto requests = cam->requests();
        // With no traffic an empty request is returned, so a test fails on its comparisons instead
        // of calling `back()` on an empty vector.
        return requests.empty() ? usbsim::control_request{} : requests.back();
    }

    usbsim::testbed bench;
    std::shared_ptr<usbsim::camera> cam;
    lp::libuvc_uvc_device device;
};

TEST(LibuvcControls, OptionsAddressTheirUnitWithTheStandardLength) {
    struct row {
        ox2_option option;
        uint8_t unit;
        uint8_t selector;
        usbsim::bytes cur;
        int32_t value;
    };
    // Bytes are little-endian: 10 27 is 0x2710, or 10000, and 70 17 is 0x1770, or 6000. C0 FF is
    // 0xFFC0, which is -64 only when read as a signed 16-bit number. The size of `cur` is also the
    // length the request is expected to ask for.
    const row rows[] = {
        {OX2_OPTION_EXPOSURE, camera_terminal, 4, {0x10, 0x27, 0, 0}, 10000},
        {OX2_OPTION_GAIN, processing_unit, 4, {0x40, 0x00}, 64},
        {OX2_OPTION_BRIGHTNESS, processing_unit, 2, {0xC0, 0xFF}, -64},  // signed
        {OX2_OPTION_WHITE_BALANCE, processing_unit, 10, {0x70, 0x17}, 6000},
        {OX2_OPTION_ENABLE_AUTO_EXPOSURE, camera_terminal, 2, {0x08}, 8},
        {OX2_OPTION_POWER_LINE_FREQUENCY, processing_unit, 5, {0x02}, 2},
        {OX2_OPTION_AUTO_EXPOSURE_PRIORITY, camera_terminal, 3, {0x01}, 1},
    };
    powered_camera c;
    for (const row& r : rows) {
        SCOPED_TRACE(liborvix::get_string(r.option));
        c.cam->set_control(0, r.unit, r.selector, control_of(static_cast<uint16_t>(r.cur.size()), r.cur));
        int32_t value = 0;
        ASSERT_TRUE(c.device.get_pu(r.option, value));
        EXPECT_EQ(value, r.value);
        const auto request = c.last_request();
        // Device to host, class request, addressed to an interface.
        EXPECT_EQ(request.request_type, 0xA1);
        EXPECT_EQ(request.request, 0x81);  // GET_CUR
        // The selector sits in the high byte: selector 4 gives 0x0400.
        EXPECT_EQ(request.value, r.selector << 8);
        EXPECT_EQ(request.index, r.unit << 8);  // interface 0 in the low byte
        EXPECT_EQ(request.length, r.cur.size());
    }
}

TEST(LibuvcControls, SetWritesTheControlsOwnBytes) {
    powered_camera c;
    c.cam->set_control(0, processing_unit, 2, control_of(2, {0, 0}));
    ASSERT_TRUE(c.device.set_pu(OX2_OPTION_BRIGHTNESS, -2));
    const auto request = c.last_request();
    EXPECT_EQ(request.request_type, 0x21);
    EXPECT_EQ(request.request, 0x01);  // SET_CUR
    // -2 is 0xFFFE in 16 bits, sent low byte first. Only the control's two bytes go out, although
    // the option value is an `int32_t`.
    EXPECT_EQ(request.data_out, (usbsim::bytes{0xFE, 0xFF}));
    // Read from the camera itself, which shows that the write took effect there and was not merely
    // sent.
    EXPECT_EQ(c.cam->control(0, processing_unit, 2).cur, (usbsim::bytes{0xFE, 0xFF}));
}

TEST(LibuvcControls, RangeReadsMinimumMaximumResolutionAndDefault) {
    powered_camera c;
    auto brightness = usbsim::control_value::of_length(2);
    brightness.min = {0xC0, 0xFF};
    brightness.max = {0x40, 0x00};
    brightness.res = {0x01, 0x00};
    brightness.def = {0x00, 0x00};
    c.cam->set_control(0, processing_unit, 2, brightness);

    const auto range = c.device.get_pu_range(OX2_OPTION_BRIGHTNESS);
    // The range is widened to four bytes with its sign kept: C0 FF becomes C0 FF FF FF, while 40
    // 00 is filled with zeros.
    EXPECT_EQ(range.min, (std::vector<uint8_t>{0xC0, 0xFF, 0xFF, 0xFF}));  // -64
    EXPECT_EQ(range.max, (std::vector<uint8_t>{0x40, 0, 0, 0}));
    EXPECT_EQ(range.step, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(range.def, (std::vector<uint8_t>{0, 0, 0, 0}));
    std::vector<uint8_t> order;
    for (const auto& request : c.cam->requests()) order.push_back(request.request);
    // GET_MIN, GET_MAX, GET_RES and GET_DEF, once each. The extension unit's range below asks for
    // the maximum first.
    EXPECT_EQ(order, (std::vector<uint8_t>{0x82, 0x83, 0x84, 0x87}));
}

TEST(LibuvcControls, AnUnknownOptionFailsBeforeAnyTraffic) {
    powered_camera c;
    int32_t value = 0;
    try {
        c.device.get_pu(OX2_OPTION_LASER_POWER, value);
        FAIL() << "laser power was read as a standard control";
    } catch (const liborvix::backend_exception& e) {
        // The message carries the option's number. Only its beginning is compared, as the text
        // after "Last Error" is not this test's concern.
        EXPECT_THAT(e.what(), StartsWith("invalid option : 13 Last Error: "));
    }
    // The journal was cleared after power-up, so an empty one means the option was turned down
    // before any transfer.
    EXPECT_TRUE(c.cam->requests().empty());
}

TEST(LibuvcControls, ShortAndStalledTransfersAreBackendErrors) {
    powered_camera c;
    auto gain = control_of(2, {1, 0});
    // One transfer moves 1 byte of the 2 that the control has.
    gain.short_count = 1;
    gain.short_length = 1;
    c.cam->set_control(0, processing_unit, 4, gain);
    int32_t value = 0;
    try {
        c.device.get_pu(OX2_OPTION_GAIN, value);
        FAIL() << "a 1-byte reply was accepted";
    } catch (const liborvix::backend_exception& e) {
        EXPECT_STREQ(e.what(), "insufficient data read from USB");
    }

    // The short reply is switched off, so the stall is the only thing that can fail the write.
    gain.short_count = 0;
    gain.stall_count = 1;
    c.cam->set_control(0, processing_unit, 4, gain);
    try {
        c.device.set_pu(OX2_OPTION_GAIN, 3);
        FAIL() << "a stalled write was accepted";
    } catch (const liborvix::backend_exception& e) {
        // libusb reports a stalled control transfer as a pipe error. A processing-unit write
        // throws on it, whereas the same refusal of an extension-unit write returns false.
        EXPECT_STREQ(e.what(), "libusb_control_transfer(...) returned LIBUSB_ERROR_PIPE");
    }
}

TEST(LibuvcControls, ExtensionUnitControlsReadAndWriteTheUnit) {
    powered_camera c;
    c.cam->set_control(0, extension_unit, 1, control_of(4, {0, 0, 0, 0}));
    const lp::extension_unit xu{0, extension_unit, 2, {}};
    const uint8_t written[4] = {1, 2, 3, 4};
    ASSERT_TRUE(c.device.set_xu(xu, 1, written, 4));
    // Starts as zeros, so the bytes compared below must have come from the camera.
    uint8_t read[4] = {};
    ASSERT_TRUE(c.device.get_xu(xu, 1, read, 4));
    EXPECT_EQ(std::vector<uint8_t>(read, read + 4), std::vector<uint8_t>(written, written + 4));
    const auto request = c.last_request();
    EXPECT_EQ(request.index, extension_unit << 8);
    EXPECT_EQ(request.value, 1 << 8);

    auto stalling = control_of(4, {});
    // A single stall is enough to show that there is no retry: a second attempt would find the
    // count used up and succeed.
    stalling.stall_count = 1;
    c.cam->set_control(0, extension_unit, 1, stalling);
    EXPECT_FALSE(c.device.set_xu(xu, 1, written, 4));  // the undecorated device does not retry
}

TEST(LibuvcControls, ExtensionUnitRangeReadsMaximumFirst) {
    powered_camera c;
    auto control = usbsim::control_value::of_length(4);
    control.min = {1, 0, 0, 0};
    control.max = {0xFF, 0, 0, 0};
    control.res = {1, 0, 0, 0};
    control.def = {0x10, 0, 0, 0};
    c.cam->set_control(0, extension_unit, 2, control);
    const auto range = c.device.get_xu_range({0, extension_unit, 2, {}}, 2, 4);
    EXPECT_EQ(range.min, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(range.max, (std::vector<uint8_t>{0xFF, 0, 0, 0}));
    EXPECT_EQ(range.def, (std::vector<uint8_t>{0x10, 0, 0, 0}));
    std::vector<uint8_t> order;
    for (const auto& request : c.cam->requests()) order.push_back(request.request);
    EXPECT_EQ(order, (std::vector<uint8_t>{0x83, 0x82, 0x84, 0x87}));

    // One stall hits the first request of the range, GET_MAX, which is why the message names it.
    // The -9 in it is libusb's pipe error.
    control.stall_count = 1;
    c.cam->set_control(0, extension_unit, 2, control);
    try {
        c.device.get_xu_range({0, extension_unit, 2, {}}, 2, 4);
        FAIL() << "a stalled range read was accepted";
    } catch (const liborvix::backend_exception& e) {
        EXPECT_STREQ(e.what(), "uvc_get_ctrl(...) returned for UVC_GET_MAX -9");
    }
}

TEST(LibuvcControls, TheBackendsDeviceRetriesARefusedExtensionUnitWrite) {
    usbsim::testbed bench;
    auto cam = bench.add(camera_at({1}));
    lp::libuvc_backend::timing timing;
    timing.power = quick_power();
    // Shortens the pause between attempts, so the two refusals cost the test next to nothing.
    timing.retry_delay = std::chrono::milliseconds(1);
    auto device = lp::libuvc_backend(timing).create_uvc_device(record_of(*cam));
    device->set_power_state(lp::D0);
    auto control = control_of(4, {0, 0, 0, 0});
    control.stall_count = 2;
    cam->set_control(0, extension_unit, 1, control);
    // Cleared after power-up, so the count below holds only the attempts of the one write.
    cam->clear_journal();

    const uint8_t data[4] = {9, 9, 9, 9};
    EXPECT_TRUE(device->set_xu({0, extension_unit, 2, {}}, 1, data, 4));
    // Two refused attempts and the one that succeeds.
    EXPECT_EQ(cam->requests().size(), 3u);
    EXPECT_EQ(cam->control(0, extension_unit, 1).cur, (usbsim::bytes{9, 9, 9, 9}));
}

// The backend's device, whose refused controls are tried again (1 ms apart here).
struct retried_camera {
    // The delay is a parameter so that one test can run with the backend's default. The journal is
    // not cleared here, so a test that counts requests must do that itself.
    explicit retried_camera(std::chrono::milliseconds retry_delay = std::chrono::milliseconds(1))
        : cam(bench.add(camera_at({1}))) {
        lp::libuvc_backend::timing timing;
        timing.power = quick_power();
        timing.retry_delay = retry_delay;
        // The device comes from the backend, not from a direct construction as in
        // `powered_camera`, and that is what brings in the retries.
        device = lp::libuvc_backend(timing).create_uvc_device(record_of(*cam));
        device->set_power_state(lp::D0);
    }
    usbsim::testbed bench;
    std::shared_ptr<usbsim::camera> cam;
    std::shared_ptr<lp::uvc_device> device;
};

const lp::extension_unit depth_xu{0, extension_unit, 2, {}};

// Runs each named call, which must throw a library exception that `check` then looks at.
void expect_each_throws(const std::vector<std::pair<const char*, std::function<void()>>>& calls,
                        const std::function<void(const liborvix::liborvix_exception&)>& check) {
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        try {
            call();
            // Records the failure without leaving the function, so the remaining calls still run.
            // An exception of another type is not caught here and ends the test.
            ADD_FAILURE() << "no exception";
        } catch (const liborvix::liborvix_exception& e) {
            check(e);
        }
    }
}

// A 2-byte control (laser power 300: 2C 01) moved with fewer bytes is never decoded from the
// bytes that did not come. A short write is tried again, as a refused one is, and the retries end
// in failure; a short reply is the camera's answer, so it fails at once and says so.
TEST(LibuvcControls, AShortExtensionUnitTransferFails) {
    struct row {
        bool read;
        uint16_t moved;
    };
    // A transfer that moves nothing is tested beside one that moves half, in both directions.
    const row rows[] = {{true, 1}, {true, 0}, {false, 1}, {false, 0}};
    retried_camera c;
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.read ? "get_xu" : "set_xu") << " moving " << r.moved << " bytes");
        auto laser_power = control_of(2, {0x2C, 0x01});
        // Larger than the number of attempts, so the camera never recovers during a call. The
        // count falls by one per short transfer, which lets it serve as the counter of attempts
        // below.
        laser_power.short_count = 1000;
        laser_power.short_length = r.moved;
        c.cam->set_control(0, extension_unit, 4, laser_power);
        uint8_t value[2] = {0xEE, 0xEE};
        if (r.read) {
            try {
                c.device->get_xu(depth_xu, 4, value, 2);
                ADD_FAILURE() << "a short reply was taken";
            } catch (const liborvix::liborvix_exception& e) {
                EXPECT_EQ(e.get_exception_type(), OX2_EXCEPTION_TYPE_BACKEND);
                EXPECT_EQ(e.get_message(), "uvc_get_ctrl(...) returned a short reply: " + std::to_string(r.moved) +
                                                   " of 2 bytes");
            }
            // 1000 less one attempt: the short reply was not asked for again.
            EXPECT_EQ(c.cam->control(0, extension_unit, 4).short_count, 999) << "tried once";
        } else {
            // Exhausted retries come back as false, not as an exception.
            EXPECT_FALSE(c.device->set_xu(depth_xu, 4, value, 2));
            // 1000 less 100 attempts.
            EXPECT_EQ(c.cam->control(0, extension_unit, 4).short_count, 900) << "tried 100 times";
        }
    }
}

// Nothing mends a camera that is gone: every control fails at once with the disconnected type,
// although the backend's device would retry a refused one for seconds.
TEST(LibuvcControls, ControlsOfAnUnpluggedCameraFailAtOnceAsDisconnected) {
    // Uses the backend's default delay instead of the 1 ms of the other tests, so the retries
    // would run at their real pace if a control were wrongly tried again.
    retried_camera c(lp::backend_timing{}.retry_delay);
    // Both controls exist before the camera is removed, so the failures come from the unplugging
    // and not from an unknown control.
    c.cam->set_control(0, extension_unit, 4, control_of(2, {0, 0}));
    c.cam->set_control(0, processing_unit, 4, control_of(2, {0, 0}));
    c.bench.remove(c.cam);
    uint8_t bytes[2] = {};
    int32_t value = 0;
    expect_each_throws(
        {
            {"get_xu", [&] { c.device->get_xu(depth_xu, 4, bytes, 2); }},
            {"set_xu", [&] { c.device->set_xu(depth_xu, 4, bytes, 2); }},
            {"get_pu", [&] { c.device->get_pu(OX2_OPTION_GAIN, value); }},
            {"set_pu", [&] { c.device->set_pu(OX2_OPTION_GAIN, 1); }},
        },
        [](const liborvix::liborvix_exception& e) {
            // One type for reads and writes of both kinds of unit. `set_xu` throws here too,
            // although a refused write makes it return false.
            EXPECT_EQ(e.get_exception_type(), OX2_EXCEPTION_TYPE_CAMERA_DISCONNECTED) << e.what();
        });
}

// A camera that leaves a control unanswered fails the control when its time-out passes, once:
// waiting again would only multiply the wait.
TEST(LibuvcControls, AnUnansweredControlFailsOnceItsTimeOutPasses) {
    retried_camera c;
    auto silent_xu = control_of(2, {0, 0});
    // Only the first request goes unanswered. A retry would get its answer and the call would not
    // throw, so the exception itself already speaks against one.
    silent_xu.unanswered_count = 1;
    c.cam->set_control(0, extension_unit, 4, silent_xu);
    auto silent_pu = control_of(2, {0, 0});
    silent_pu.unanswered_count = 1;
    c.cam->set_control(0, processing_unit, 4, silent_pu);
    // Leaves just the requests of the two calls below in the journal, one for each.
    c.cam->clear_journal();
    uint8_t bytes[2] = {};
    int32_t value = 0;
    expect_each_throws(
        {
            {"get_xu within 200 ms",
             [&] { c.device->get_xu_within(depth_xu, 4, bytes, 2, std::chrono::milliseconds(200)); }},
            {"get_pu", [&] { c.device->get_pu(OX2_OPTION_GAIN, value); }},
        },
        [](const liborvix::liborvix_exception& e) {
            EXPECT_EQ(e.get_exception_type(), OX2_EXCEPTION_TYPE_BACKEND);
            // The time-out keeps the general backend type, unlike an unplugged camera, so the text
            // is what tells it from other transfer errors.
            EXPECT_THAT(e.what(), testing::HasSubstr("LIBUSB_ERROR_TIMEOUT"));
        });
    EXPECT_EQ(c.cam->requests().size(), 2u) << "neither was tried again";
}

}  // namespace
