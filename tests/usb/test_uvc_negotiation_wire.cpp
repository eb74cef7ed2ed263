// Probe and commit on the wire: the requests negotiation sends by UVC version, the rate rules,
// the device's answer taken back, commit at stream open, and the listing of modes.
#include <gtest/gtest.h>

#include <vector>

#include "uvc_test_session.h"

using namespace uvc_wire;

namespace {

// PROBE and COMMIT are selectors 1 and 2 already shifted into the high byte of wValue, to compare
// with journalled requests. Where a bare selector is needed, the tests shift them back with >> 8.
constexpr uint8_t SET_CUR = 0x01, GET_CUR = 0x81, GET_MAX = 0x83;
constexpr uint16_t PROBE = 0x0100, COMMIT = 0x0200;

// Keeps class requests to one interface. Bits 0x60 of the request type give its kind and 0x20
// means class, so 0x21 and 0xA1 pass while a standard request such as 0x01 is dropped.
std::vector<usbsim::control_request> requests_on(const usbsim::camera& cam, uint8_t interface_number) {
    std::vector<usbsim::control_request> on;
    for (const auto& r : cam.requests())
        if ((r.request_type & 0x60) == 0x20 && r.interface_number() == interface_number) on.push_back(r);
    return on;
}

// A plain struct rather than a gtest fixture, so that a test can choose the UVC version or build a
// fresh camera in each pass of a loop. `o` is declared after `s` and is therefore closed first.
struct wire_fixture {
    usbsim::testbed bench;
    std::shared_ptr<usbsim::camera> cam;
    session s;
    std::unique_ptr<opened> o;
    uint8_t vs = 0;

    // The journal is cleared last, so counts in the tests start after the requests made by
    // opening. A failed open is recorded with EXPECT because a constructor cannot use ASSERT.
    explicit wire_fixture(uint16_t bcd_uvc = 0x0110) : cam(bench.add(usbsim::basic_camera(bcd_uvc))) {
        o = std::make_unique<opened>(s, *cam);
        EXPECT_EQ(o->result, UVC_SUCCESS);
        vs = cam->layout().functions[0].streams[0].interface_number;
        cam->clear_journal();
    }
};

}  // namespace

TEST(UvcNegotiationWire, ProbeRequestsByVersion) {
    struct case_t {
        uint16_t bcd_uvc;
        size_t block;
    };
    // The probe block grows with the UVC version: 26 bytes for 1.0, 34 for 1.1 and 48 for 1.5.
    // Each request must use the size that fits the camera.
    for (case_t c : {case_t{0x0100, 26}, case_t{0x0110, 34}, case_t{0x0150, 48}}) {
        SCOPED_TRACE(c.bcd_uvc);
        wire_fixture w(c.bcd_uvc);
        uvc_stream_ctrl ctrl;
        ASSERT_EQ(uvc_get_stream_ctrl_format_size_all(w.o->devh, &ctrl, fourcc("YUY2"), 1280, 720, 30), UVC_SUCCESS);

        auto sent = requests_on(*w.cam, w.vs);
        // Exactly three requests make up a negotiation: GET_MAX reads the limits, SET_CUR proposes
        // a mode and GET_CUR reads the answer. The arrays below list them in that order.
        ASSERT_EQ(sent.size(), 3u);
        const uint8_t types[] = {0xA1, 0x21, 0xA1}, codes[] = {GET_MAX, SET_CUR, GET_CUR};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(sent[i].request_type, types[i]);
            EXPECT_EQ(sent[i].request, codes[i]);
            EXPECT_EQ(sent[i].value, PROBE);
            EXPECT_EQ(sent[i].length, c.block);
            EXPECT_FALSE(sent[i].stalled);
        }
        usbsim::probe_control set = usbsim::probe_control::parse(sent[1].data_out.data(), sent[1].data_out.size());
        EXPECT_EQ(sent[1].data_out.size(), c.block);
        // Hint bit 0 asks the device to keep the frame interval as sent. 30 fps becomes 10,000,000
        // / 30 = 333333 units of 100 ns.
        EXPECT_EQ(set.bmHint, 1);
        EXPECT_EQ(set.bFormatIndex, 1);
        EXPECT_EQ(set.bFrameIndex, 2);
        EXPECT_EQ(set.dwFrameInterval, 333333u);
        // The size fields go out as zero, since the device is the one to fill them in its answer.
        EXPECT_EQ(set.dwMaxVideoFrameSize, 0u);
        EXPECT_EQ(set.dwMaxPayloadTransferSize, 0u);

        // The control now holds the device's answer to the probe.
        usbsim::probe_control answer = w.cam->stream_at(0).current_probe();
        EXPECT_EQ(ctrl.bInterfaceNumber, w.vs);
        EXPECT_EQ(ctrl.bFormatIndex, 1);
        EXPECT_EQ(ctrl.bFrameIndex, 2);
        EXPECT_EQ(ctrl.dwFrameInterval, 333333u);
        EXPECT_EQ(ctrl.dwMaxVideoFrameSize, answer.dwMaxVideoFrameSize);
        EXPECT_EQ(ctrl.dwMaxPayloadTransferSize, answer.dwMaxPayloadTransferSize);
        // The clock frequency is expected from the answer just for the 48-byte block; with the
        // shorter blocks it comes from the parsed device information. The layout field likewise
        // has all bits set for 48 bytes and is zero otherwise.
        EXPECT_EQ(ctrl.dwClockFrequency, c.block == 48 ? answer.dwClockFrequency : w.o->devh->info->dwClockFrequency);
        EXPECT_EQ(ctrl.bmLayoutPerStream, c.block == 48 ? ~uint64_t{0} : 0u);
    }
}

TEST(UvcNegotiationWire, RateRules) {
    wire_fixture w;
    struct case_t {
        const char* format;
        int width, height, fps;
        int result;
        uint8_t format_index, frame_index;
        uint32_t interval;
    };
    // YUY2 offers a fixed set of intervals, MJPG a range stepping by 333333 from 333333. 15 fps is
    // 666666, one step up, and is accepted; 20 fps is 500000, which is 166667 above the start and
    // no whole step. An fps of 0 picks the frame's default interval.
    const case_t cases[] = {
        {"YUY2", 640, 480, 30, UVC_SUCCESS, 1, 1, 333333},
        {"YUY2", 640, 480, 15, UVC_SUCCESS, 1, 1, 666666},
        {"YUY2", 640, 480, 29, UVC_ERROR_INVALID_MODE, 0, 0, 0},  // a 30/15 fps-only mode
        {"YUY2", 640, 480, 0, UVC_SUCCESS, 1, 1, 333333},
        {"MJPG", 640, 480, 15, UVC_SUCCESS, 2, 1, 666666},         // on the range's step
        {"MJPG", 640, 480, 20, UVC_ERROR_INVALID_MODE, 0, 0, 0},   // inside the range, off its step
        {"MJPG", 640, 480, 0, UVC_SUCCESS, 2, 1, 333333},          // the range's default interval
        {"YUY2", 320, 240, 30, UVC_ERROR_INVALID_MODE, 0, 0, 0},
        {"UYVY", 640, 480, 30, UVC_ERROR_INVALID_MODE, 0, 0, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width) + " " + std::to_string(c.fps));
        w.cam->clear_journal();
        uvc_stream_ctrl ctrl;
        // A marker that no listed format uses. If it survives a refused mode, the caller's control
        // was not touched, and the empty request list shows that the refusal happened before
        // anything was sent.
        ctrl.bFormatIndex = 77;
        EXPECT_EQ(uvc_get_stream_ctrl_format_size_all(w.o->devh, &ctrl, fourcc(c.format), c.width, c.height, c.fps),
                  c.result);
        if (c.result != UVC_SUCCESS) {
            EXPECT_EQ(ctrl.bFormatIndex, 77) << "left as it was";
            EXPECT_TRUE(requests_on(*w.cam, w.vs).empty());
            continue;
        }
        auto sent = requests_on(*w.cam, w.vs);
        ASSERT_EQ(sent.size(), 3u);
        usbsim::probe_control set = usbsim::probe_control::parse(sent[1].data_out.data(), sent[1].data_out.size());
        EXPECT_EQ(set.bFormatIndex, c.format_index);
        EXPECT_EQ(set.bFrameIndex, c.frame_index);
        EXPECT_EQ(set.dwFrameInterval, c.interval);
    }
    uvc_stream_ctrl ctrl;
    EXPECT_EQ(uvc_get_stream_ctrl_format_size(w.o->devh, &ctrl, fourcc("YUY2"), 640, 480, 30, w.vs), UVC_SUCCESS);
    // Naming an interface that does not stream is a parameter error, distinct from the
    // invalid-mode error for an unsupported size or rate.
    EXPECT_EQ(uvc_get_stream_ctrl_format_size(w.o->devh, &ctrl, fourcc("YUY2"), 640, 480, 30, w.vs + 1),
              UVC_ERROR_INVALID_PARAM);
}

TEST(UvcNegotiationWire, ZeroFrameSizeInTheAnswerTakesTheFrameBufferSize) {
    wire_fixture w;
    w.cam->stream_at(0).override_max_video_frame_size(0u);
    // With two bytes per YUY2 pixel, 640 x 480 x 2 = 614400 and 1280 x 720 x 2 = 1843200. The
    // camera's own probe still says 0, so the value in `ctrl` was filled in by the host.
    for (auto [width, height, size] : {std::tuple{640, 480, 614400u}, std::tuple{1280, 720, 1843200u}}) {
        uvc_stream_ctrl ctrl;
        ASSERT_EQ(uvc_get_stream_ctrl_format_size_all(w.o->devh, &ctrl, fourcc("YUY2"), width, height, 30), UVC_SUCCESS);
        EXPECT_EQ(w.cam->stream_at(0).current_probe().dwMaxVideoFrameSize, 0u);
        EXPECT_EQ(ctrl.dwMaxVideoFrameSize, size);
    }
}

TEST(UvcNegotiationWire, OpeningAStreamCommitsItsControl) {
    wire_fixture w;
    uvc_stream_ctrl ctrl;
    ASSERT_EQ(uvc_get_stream_ctrl_format_size_all(w.o->devh, &ctrl, fourcc("YUY2"), 640, 480, 15), UVC_SUCCESS);
    // Drops the three probe requests, so that the single request seen afterwards is the commit.
    w.cam->clear_journal();
    uvc_stream_handle* stream = nullptr;
    ASSERT_EQ(uvc_stream_open_ctrl(w.o->devh, &stream, &ctrl), UVC_SUCCESS);
    auto sent = requests_on(*w.cam, w.vs);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request, SET_CUR);
    EXPECT_EQ(sent[0].value, COMMIT);
    // Checked with ASSERT because the next line dereferences the committed block. 666666 is the 15
    // fps interval negotiated above.
    ASSERT_TRUE(w.cam->stream_at(0).committed());
    EXPECT_EQ(w.cam->stream_at(0).committed()->dwFrameInterval, 666666u);
    EXPECT_TRUE(w.cam->claimed(w.vs));

    uvc_stream_handle* second = nullptr;
    // The interface already has an open stream, so a second open is refused even with the same
    // control.
    EXPECT_EQ(uvc_stream_open_ctrl(w.o->devh, &second, &ctrl), UVC_ERROR_BUSY);
    uvc_stream_ctrl elsewhere = ctrl;
    elsewhere.bInterfaceNumber = static_cast<uint8_t>(w.vs + 1);
    // A stream accepts a control for its own interface only; the changed interface number is
    // refused both on the open stream and when opening anew.
    EXPECT_EQ(uvc_stream_commit_ctrl(stream, &elsewhere), UVC_ERROR_INVALID_PARAM);
    EXPECT_EQ(uvc_stream_open_ctrl(w.o->devh, &second, &elsewhere), UVC_ERROR_INVALID_PARAM);

    // Closing both releases the interface and puts it back on alternate setting 0.
    uvc_stream_close(stream);
    EXPECT_FALSE(w.cam->claimed(w.vs));
    EXPECT_EQ(w.cam->alternate_setting(w.vs), 0);
}

// A commit the camera stalls, or whose block it takes only in part (26 of 34 bytes).
TEST(UvcNegotiationWire, FailedCommitReleasesTheStreamingInterface) {
    struct case_t {
        const char* what;
        usbsim::control_value commit;
        int expected;
    };
    usbsim::control_value stall, cut;
    stall.stall_count = 1;
    cut.short_count = 1;
    cut.short_length = 26;
    for (const case_t& c : {case_t{"stalled", stall, UVC_ERROR_PIPE}, case_t{"cut short", cut, UVC_ERROR_IO}}) {
        SCOPED_TRACE(c.what);
        // A new camera for each case, so a claim or stream left by one failure cannot affect the
        // next.
        wire_fixture w;
        uvc_stream_ctrl ctrl;
        ASSERT_EQ(uvc_get_stream_ctrl_format_size_all(w.o->devh, &ctrl, fourcc("YUY2"), 640, 480, 30), UVC_SUCCESS);
        // Negotiation has already claimed the interface. Without this check, the unclaimed state
        // tested after the failure could simply mean that it was not claimed at all.
        ASSERT_TRUE(w.cam->claimed(w.vs));
        // Installed after negotiation, on the commit selector (0x0200 >> 8 = 2) of unit 0, so the
        // fault hits the commit made by opening the stream.
        w.cam->set_control(w.vs, 0, COMMIT >> 8, c.commit);
        uvc_stream_handle* stream = nullptr;
        EXPECT_EQ(uvc_stream_open_ctrl(w.o->devh, &stream, &ctrl), c.expected);
        EXPECT_EQ(stream, nullptr);
        EXPECT_FALSE(w.cam->claimed(w.vs));
        // Neither the caller's pointer nor the device's stream list may keep a handle whose commit
        // failed.
        EXPECT_EQ(w.o->devh->streams, nullptr);
    }
}

TEST(UvcNegotiationWire, ListsEveryDiscreteMode) {
    wire_fixture w;
    uvc_format_entry* list = nullptr;
    ASSERT_EQ(uvc_get_available_formats_all(w.o->devh, &list), UVC_SUCCESS);
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> modes;
    for (uvc_format_entry* e = list; e; e = e->next) modes.emplace_back(e->width, e->height, e->fourcc, e->fps);
    uvc_free_formats(list);
    const uint32_t yuy2 = fourcc("YUY2");
    // Entries follow descriptor order, one per fixed interval. The MJPG frame gives a range of
    // intervals instead of a set, so it has no entry here.
    EXPECT_EQ(modes, (std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>>{
                         {640, 480, yuy2, 30}, {640, 480, yuy2, 15}, {1280, 720, yuy2, 30}}));

    uvc_format_entry* one = nullptr;
    EXPECT_EQ(uvc_get_available_formats(w.o->devh, w.vs, &one), UVC_SUCCESS);
    EXPECT_NE(one, nullptr);
    uvc_free_formats(one);
    uvc_format_entry* untouched = nullptr;
    // An unknown interface is reported as a bad parameter and the output pointer keeps its null.
    EXPECT_EQ(uvc_get_available_formats(w.o->devh, w.vs + 5, &untouched), UVC_ERROR_INVALID_PARAM);
    EXPECT_EQ(untouched, nullptr);

    uvc_stream_entry* streams = nullptr;
    ASSERT_EQ(uvc_get_available_streams(w.o->devh, &streams), UVC_SUCCESS);
    ASSERT_NE(streams, nullptr);
    EXPECT_EQ(streams->interface_number, w.vs);
    EXPECT_EQ(streams->next, nullptr);
    uvc_free_streams(streams);
}

// A probe or commit block that does not move whole is refused, never unpacked over zeros; a GET
// that came short leaves the control as it was.
TEST(UvcNegotiationWire, AShortProbeOrCommitBlockIsRefused) {
    struct case_t {
        uint8_t probe;
        uvc_req_code request;
        uint16_t moved;
    };
    // The lengths cover a partial block, an empty one and one that lacks a single byte (33 of 34),
    // for GETs as well as SETs.
    const case_t cases[] = {{1, UVC_GET_MAX, 10}, {1, UVC_GET_CUR, 0}, {1, UVC_SET_CUR, 10}, {0, UVC_SET_CUR, 33}};
    wire_fixture w;
    uvc_stream_ctrl ctrl;
    // 15 fps is used because its interval, 666666, differs from the default 333333, so a control
    // overwritten with defaults or zeros would be noticed.
    ASSERT_EQ(uvc_get_stream_ctrl_format_size_all(w.o->devh, &ctrl, fourcc("YUY2"), 640, 480, 15), UVC_SUCCESS);
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.probe ? "probe " : "commit ") << int(c.request) << ", " << c.moved
                                        << " of 34 bytes");
        usbsim::control_value cut;
        cut.short_count = 1;
        cut.short_length = c.moved;
        // Each fault applies to one transfer and is used up by the query below, so one camera can
        // serve all the cases.
        w.cam->set_control(w.vs, 0, c.probe ? PROBE >> 8 : COMMIT >> 8, cut);
        uvc_stream_ctrl answer = ctrl;
        EXPECT_EQ(uvc_query_stream_ctrl(w.o->devh, &answer, c.probe, c.request), UVC_ERROR_IO);
        EXPECT_EQ(answer.dwFrameInterval, 666666u);
        EXPECT_EQ(answer.dwMaxPayloadTransferSize, ctrl.dwMaxPayloadTransferSize);
    }
}

// Negotiation ends at the first request that fails or comes short, with its code.
TEST(UvcNegotiationWire, NegotiationFailsWithItsFirstFailedRequest) {
    wire_fixture w;
    uvc_stream_ctrl ctrl;
    usbsim::control_value probe;
    probe.short_count = 1;  // the camera's limits come short
    probe.short_length = 20;
    w.cam->set_control(w.vs, 0, PROBE >> 8, probe);
    EXPECT_EQ(uvc_get_stream_ctrl_format_size_all(w.o->devh, &ctrl, fourcc("YUY2"), 640, 480, 30), UVC_ERROR_IO);
    // Resets the value first, so that the short reply set up before is not combined with the
    // stall.
    probe = {};
    probe.stall_count = 1;
    w.cam->set_control(w.vs, 0, PROBE >> 8, probe);
    EXPECT_EQ(uvc_get_stream_ctrl_format_size_all(w.o->devh, &ctrl, fourcc("YUY2"), 640, 480, 30), UVC_ERROR_PIPE);
    // The single stall was spent by the call above. Success here shows that a failed negotiation
    // leaves the handle usable for another try.
    EXPECT_EQ(uvc_get_stream_ctrl_format_size_all(w.o->devh, &ctrl, fourcc("YUY2"), 640, 480, 30), UVC_SUCCESS)
        << "the camera answers whole again";
}
