// Controls of the simulated camera through the UVC host library: raw access and GET_LEN, the
// typed getters and setters on the wire, short and stalled replies, missing units, the power
// mode, and status interrupt packets reaching the status and button callbacks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "uvc_test_session.h"

using namespace uvc_wire;

namespace {

// Unit ids of the simulated camera. They travel in the high byte of wIndex with the interface
// number in the low byte, so XU on interface 0 gives 0x0400.
constexpr uint8_t CT = 1, PU = 2, XU = 4;

// Members are built top to bottom and torn down in reverse, so the order matters: `cam` needs
// `bench`, `vc` needs `cam`, and `o` goes away before the session and testbed it uses.
struct UvcControls : ::testing::Test {
    usbsim::testbed bench;
    std::shared_ptr<usbsim::camera> cam = bench.add(usbsim::basic_camera());
    uint8_t vc = cam->layout().functions[0].control_interface;
    session s;
    opened o{s, *cam};

    // The handle is opened while the fixture is constructed, where ASSERT macros cannot be used,
    // so the result is checked here. Clearing the journal drops the requests sent during opening,
    // so tests see their own.
    void SetUp() override {
        ASSERT_EQ(o.result, UVC_SUCCESS);
        cam->clear_journal();
    }
    // An empty journal fails the test and yields a default request, because calling back() on an
    // empty vector is undefined behaviour.
    usbsim::control_request last_request() {
        auto journal = cam->requests();
        EXPECT_FALSE(journal.empty());
        return journal.empty() ? usbsim::control_request{} : journal.back();
    }
    void set_control(uint8_t unit, uint8_t selector, usbsim::control_value value) {
        cam->set_control(vc, unit, selector, std::move(value));
    }
};

// The length is taken from `max` before it is moved away; in the other order the control would be
// sized from a moved-from vector. {0x40, 0x00} makes a 2-byte control whose maximum is 0x0040.
usbsim::control_value with_max(bytes max) {
    usbsim::control_value v = usbsim::control_value::of_length(static_cast<uint16_t>(max.size()));
    v.max = std::move(max);
    return v;
}

}  // namespace

TEST_F(UvcControls, RawAccessAndControlLength) {
    // Both bytes of 0x0104 (260) are nonzero and different, so a reply read in the wrong byte
    // order would show up as 0x0401, or 1025.
    set_control(XU, 1, usbsim::control_value::of_length(0x0104));
    EXPECT_EQ(uvc_get_ctrl_len(o.devh, XU, 1), 260);
    usbsim::control_request r = last_request();
    // 0xA1 is a device-to-host class request addressed to an interface. The selector sits in the
    // high byte of wValue, so selector 1 becomes 0x0100.
    EXPECT_EQ(r.request_type, 0xA1);
    EXPECT_EQ(r.request, UVC_GET_LEN);
    EXPECT_EQ(r.value, 0x0100);
    EXPECT_EQ(r.index, XU << 8 | vc);

    // Raw access returns the number of bytes moved. The 260-byte block needs both bytes of
    // wLength, so a length cut to 8 bits would move just 4.
    bytes data(260, 0x5A);
    EXPECT_EQ(uvc_set_ctrl(o.devh, XU, 1, data.data(), 260), 260);
    bytes back(260);
    EXPECT_EQ(uvc_get_ctrl(o.devh, XU, 1, back.data(), 260, UVC_GET_CUR), 260);
    EXPECT_EQ(back, data);

    // One GET_LEN reply is cut to 1 of its 2 bytes. The low byte alone would read as length 4, so
    // the count has to be checked before decoding.
    usbsim::control_value cut = usbsim::control_value::of_length(0x0104);
    cut.short_count = 1;
    cut.short_length = 1;
    set_control(XU, 1, cut);
    EXPECT_EQ(uvc_get_ctrl_len(o.devh, XU, 1), UVC_ERROR_IO) << "a short GET_LEN reply is a failure";
    EXPECT_EQ(uvc_get_ctrl_len(o.devh, XU, 9), UVC_ERROR_PIPE) << "no such control: the device stalls";
    EXPECT_EQ(uvc_get_ctrl_len(nullptr, XU, 1), UVC_ERROR_NO_DEVICE);
    EXPECT_EQ(uvc_get_ctrl(o.devh, XU, 1, data.data(), -1, UVC_GET_CUR), UVC_ERROR_INVALID_PARAM);
}

// Runs each setter against a control sized for its expected payload, then compares the journalled
// request field by field with the table row.
TEST_F(UvcControls, TypedSettersPackFieldsLittleEndian) {
    struct case_t {
        const char* name;
        int (*set)(uvc_device_handle*);
        uint8_t unit, selector;
        bytes sent;
    };
    // Values are chosen so that a wrong order or sign shows. 3600 is 0x00000E10 and goes out as 10
    // 0E 00 00; -3600 is 0xFFFFF1F0 and goes out as F0 F1 FF FF. The digital window uses a
    // different number for each field, and 0x0600 puts its nonzero byte last.
    const case_t cases[] = {
        {"pan/tilt absolute", [](uvc_device_handle* h) { return uvc_set_pantilt_abs(h, 3600, -3600); }, CT, 0x0D,
         {0x10, 0x0E, 0x00, 0x00, 0xF0, 0xF1, 0xFF, 0xFF}},
        {"exposure absolute", [](uvc_device_handle* h) { return uvc_set_exposure_abs(h, 0x01020304); }, CT, 0x04,
         {0x04, 0x03, 0x02, 0x01}},
        {"zoom relative", [](uvc_device_handle* h) { return uvc_set_zoom_rel(h, -1, 1, 7); }, CT, 0x0C, {0xFF, 0x01, 0x07}},
        {"digital window", [](uvc_device_handle* h) { return uvc_set_digital_window(h, 1, 2, 3, 4, 5, 0x0600); }, CT,
         0x13, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 6}},
        {"brightness", [](uvc_device_handle* h) { return uvc_set_brightness(h, -2); }, PU, 0x02, {0xFE, 0xFF}},
        {"white balance component", [](uvc_device_handle* h) { return uvc_set_white_balance_component(h, 0x1234, 0x5678); },
         PU, 0x0C, {0x34, 0x12, 0x78, 0x56}},
        {"power line frequency", [](uvc_device_handle* h) { return uvc_set_power_line_frequency(h, 2); }, PU, 0x05, {2}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        set_control(c.unit, c.selector, usbsim::control_value::of_length(static_cast<uint16_t>(c.sent.size())));
        EXPECT_EQ(c.set(o.devh), UVC_SUCCESS);
        usbsim::control_request r = last_request();
        // 0x21 is the host-to-device counterpart of 0xA1: class request, interface recipient.
        EXPECT_EQ(r.request_type, 0x21);
        EXPECT_EQ(r.request, UVC_SET_CUR);
        EXPECT_EQ(r.selector(), c.selector);
        EXPECT_EQ(r.unit(), c.unit);
        EXPECT_EQ(r.interface_number(), vc);
        EXPECT_EQ(r.data_out, c.sent);
    }
}

TEST_F(UvcControls, TypedGettersStoreOnlyWholeReplies) {
    // The getters are called with UVC_GET_MAX, so the bytes placed in `max` are what the camera
    // replies. 40 00 decodes to 64.
    set_control(PU, 0x02, with_max({0x40, 0x00}));
    int16_t brightness = 99;
    EXPECT_EQ(uvc_get_brightness(o.devh, &brightness, UVC_GET_MAX), UVC_SUCCESS);
    EXPECT_EQ(brightness, 64);
    EXPECT_EQ(last_request().request, UVC_GET_MAX);

    // Of the two bytes just 0x40 arrives. Decoded over a zeroed buffer it would still give a
    // plausible 64, so the 99 set beforehand proves that nothing was stored.
    usbsim::control_value cut = with_max({0x40, 0x00});
    cut.short_count = 1;
    cut.short_length = 1;
    set_control(PU, 0x02, cut);
    brightness = 99;
    EXPECT_EQ(uvc_get_brightness(o.devh, &brightness, UVC_GET_MAX), UVC_ERROR_IO);
    EXPECT_EQ(brightness, 99);

    // A stall is reported as a pipe error, distinct from the I/O error of a short reply; the
    // output variable keeps its 99 here too.
    usbsim::control_value stalls = with_max({0x40, 0x00});
    stalls.stall_count = 1;
    set_control(PU, 0x02, stalls);
    EXPECT_EQ(uvc_get_brightness(o.devh, &brightness, UVC_GET_MAX), UVC_ERROR_PIPE);
    EXPECT_EQ(brightness, 99);

    set_control(CT, 0x0D, with_max({0x10, 0x0E, 0x00, 0x00, 0xF0, 0xF1, 0xFF, 0xFF}));
    int32_t pan = 0, tilt = 0;
    EXPECT_EQ(uvc_get_pantilt_abs(o.devh, &pan, &tilt, UVC_GET_MAX), UVC_SUCCESS);
    EXPECT_EQ(pan, 3600);
    EXPECT_EQ(tilt, -3600);

    // The first two bytes are blue and the last two red. Different values in the two halves expose
    // swapped outputs.
    set_control(PU, 0x0C, with_max({0x34, 0x12, 0x78, 0x56}));
    uint16_t blue = 0, red = 0;
    EXPECT_EQ(uvc_get_white_balance_component(o.devh, &blue, &red, UVC_GET_MAX), UVC_SUCCESS);
    EXPECT_EQ(blue, 0x1234);
    EXPECT_EQ(red, 0x5678);
}

// Builds its own camera instead of using the fixture, because the camera terminal has to be taken
// out of the description before the camera joins the bench.
TEST(UvcControlsMissingUnits, AreNotSupported) {
    usbsim::testbed bench;
    usbsim::camera_desc desc = usbsim::basic_camera();
    desc.functions[0].camera_terminal.reset();
    auto cam = bench.add(desc);
    session s;
    opened o(s, *cam);
    ASSERT_EQ(o.result, UVC_SUCCESS);
    cam->clear_journal();
    uint8_t mode = 7;
    EXPECT_EQ(uvc_get_ae_mode(o.devh, &mode, UVC_GET_CUR), UVC_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(uvc_set_pantilt_abs(o.devh, 1, 2), UVC_ERROR_NOT_SUPPORTED);
    uint8_t input = 0;
    EXPECT_EQ(uvc_get_input_select(o.devh, &input, UVC_GET_CUR), UVC_ERROR_NOT_SUPPORTED) << "no selector unit";
    EXPECT_EQ(mode, 7);
    // The empty journal shows that the refusals come from the parsed descriptors: not one request
    // was sent to a unit the camera lacks. It holds because the journal was cleared after opening.
    EXPECT_TRUE(cam->requests().empty());
    EXPECT_EQ(uvc_set_gain(nullptr, 1), UVC_ERROR_NO_DEVICE);
}

// Power mode belongs to the control interface itself, so it is addressed as unit 0 and wIndex is
// the bare interface number.
TEST_F(UvcControls, PowerMode) {
    usbsim::control_value mode = usbsim::control_value::of_length(1);
    mode.cur = {0x12};
    set_control(0, 0x01, mode);
    int value = -1;
    EXPECT_EQ(uvc_get_power_mode(o.devh, &value, UVC_GET_CUR), UVC_SUCCESS);
    EXPECT_EQ(value, 0x12);

    // A reply of zero bytes is not a stall, so the getter has to notice the missing byte itself.
    // The -1 shows that the output was left alone.
    mode.short_count = 1;
    mode.short_length = 0;
    set_control(0, 0x01, mode);
    value = -1;
    EXPECT_EQ(uvc_get_power_mode(o.devh, &value, UVC_GET_CUR), UVC_ERROR_IO) << "an empty reply is a failure";
    EXPECT_EQ(value, -1);

    // The control is one byte wide, so the low byte of 0x0120 is what goes out: 0x20. The camera's
    // stored value confirms that it arrived.
    EXPECT_EQ(uvc_set_power_mode(o.devh, 0x0120), UVC_SUCCESS);
    usbsim::control_request r = last_request();
    EXPECT_EQ(r.index, vc);
    EXPECT_EQ(r.value, 0x0100);
    EXPECT_EQ(r.data_out, bytes{0x20});
    EXPECT_EQ(cam->control(vc, 0, 0x01).cur, bytes{0x20});
}

namespace {

// Collects callback calls as text. The test thread blocks in wait_for while callbacks arrive on
// another thread, so `calls` is accessed under the mutex.
struct status_log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;

    void add(std::string call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(call));
        changed.notify_all();
    }
    // The predicate covers calls logged before the wait began as well as spurious wakeups. Returns
    // false when `patience` runs out with fewer than `count` calls.
    bool wait_for(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, patience, [&] { return calls.size() >= count; });
    }
};

// Flattens a status call into one line of decimal numbers, payload last. With a length of 0 the
// loop does not run, so `data` is not dereferenced.
void on_status(uvc_status_class status_class, int event, int selector, uvc_status_attribute attribute, void* data,
               size_t length, void* user) {
    std::string call = "status " + std::to_string(status_class) + " " + std::to_string(event) + " " +
                       std::to_string(selector) + " " + std::to_string(attribute);
    for (size_t i = 0; i < length; ++i) call += " " + std::to_string(static_cast<uint8_t*>(data)[i]);
    static_cast<status_log*>(user)->add(call);
}

void on_button(int button, int state, void* user) {
    static_cast<status_log*>(user)->add("button " + std::to_string(button) + " " + std::to_string(state));
}

}  // namespace

TEST_F(UvcControls, StatusPacketsReachTheStatusAndButtonCallbacks) {
    status_log log;
    uvc_set_status_callback(o.devh, on_status, &log);
    uvc_set_button_callback(o.devh, on_button, &log);
    const uint8_t vs = cam->layout().functions[0].streams[0].interface_number;
    // Expected as "status 18 0 2 0 64 0": class, event, selector and attribute, then the payload
    // bytes 0x40 and 0x00. The next packet has no payload, so its line ends after the attribute.
    cam->queue_status(usbsim::control_change_status(PU, 0x02, 0, {0x40, 0x00}));
    cam->queue_status(usbsim::control_change_status(CT, 0x04, 1, {}));
    cam->queue_status({0x01, PU, 0x00, 0x02});                           // 4 bytes: too short, ignored
    cam->queue_status(usbsim::control_change_status(9, 0x02, 0, {1}));  // no such entity, ignored
    cam->queue_status(usbsim::button_status(vs, 1));
    // The two ignored packets are queued ahead of the button packet. Had either been delivered, it
    // would appear in the list before the third expected call and break the exact comparison.
    ASSERT_TRUE(log.wait_for(3));
    // wait_for has released the mutex by now. It is not recursive, so this lock must not overlap
    // that call.
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"status 18 0 2 0 64 0", "status 17 0 4 1",
                                                   "button " + std::to_string(vs) + " 1"}));
}

TEST_F(UvcControls, AControlLeftUnansweredTimesOut) {
    usbsim::control_value silent = usbsim::control_value::of_length(2);
    // Two requests go unanswered: the GET bounded at 100 uses up the first and the SET the second,
    // so the third request, a plain GET, succeeds.
    silent.unanswered_count = 2;
    set_control(XU, 1, silent);
    bytes data(2, 0);
    EXPECT_EQ(uvc_get_ctrl_with_timeout(o.devh, XU, 1, data.data(), 2, UVC_GET_CUR, 100), UVC_ERROR_TIMEOUT);
    EXPECT_EQ(uvc_set_ctrl(o.devh, XU, 1, data.data(), 2), UVC_ERROR_TIMEOUT) << "the usual bound applies";
    EXPECT_EQ(uvc_get_ctrl(o.devh, XU, 1, data.data(), 2, UVC_GET_CUR), 2) << "the control answers again";
    EXPECT_EQ(uvc_get_ctrl_with_timeout(o.devh, XU, 1, data.data(), 2, UVC_GET_CUR, 0), UVC_ERROR_INVALID_PARAM)
        << "no transfer waits without a bound";
}
