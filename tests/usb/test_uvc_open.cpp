// Opening video functions of simulated cameras: the descriptor model as built, interface numbers
// out of range, interface claims and kernel drivers, the status endpoint, and the event thread's
// life from the first open to the last close.
#include <gtest/gtest.h>

#include <vector>

#include "uvc_test_session.h"

using namespace uvc_wire;

namespace {

// Opens video functions of simulated cameras and checks the descriptors, interface claims,
// references and threads that result. A test adds a camera to a testbed, opens it through the
// library, and compares the library's view with the camera's own layout and state. Declaration
// order matters: the testbed comes first and is destroyed last, after the handle is closed and the
// context has ended. The uvc_exit test drives the raw calls instead, because there the context
// must end while a handle is still open. Linked descriptor lists are flattened into vectors so
// that their length and order can be asserted.
template <class T>
std::vector<const T*> items(const T* head) {
    std::vector<const T*> all;
    for (; head; head = head->next) all.push_back(head);
    return all;
}

}  // namespace

TEST(UvcOpen, BuildsTheModelAsDescribed) {
    usbsim::testbed bench;
    usbsim::camera_desc desc = usbsim::basic_camera();
    usbsim::extension_unit_desc second;
    // The new unit takes its input from unit 4, the extension unit the basic camera already has,
    // so the two form a chain.
    second.id = 5;
    second.source_id = 4;
    second.controls = {0x01, 0x80};
    // Distinct bytes, 0x30 upwards, make a shifted or swapped extension code show up in the
    // comparison below.
    for (size_t i = 0; i < second.code.size(); ++i) second.code[i] = static_cast<uint8_t>(0x30 + i);
    desc.functions[0].extension_units.push_back(second);
    // Units and terminals of one function share a single id space. Id 5 now belongs to the new
    // unit, so the output terminal is given 6.
    desc.functions[0].output_terminal_id = 6;
    auto cam = bench.add(desc);
    const usbsim::function_layout& layout = cam->layout().functions[0];
    session s;
    opened o(s, *cam);
    ASSERT_EQ(o.result, UVC_SUCCESS);
    uvc_device_handle* devh = o.devh;

    EXPECT_EQ(devh->info->bcdUVC, 0x0110);
    EXPECT_EQ(devh->info->bInterfaceNumber, layout.control_interface);
    EXPECT_EQ(devh->info->bEndpointAddress, layout.status_endpoint);
    EXPECT_NE(devh->status_transfer, nullptr);

    const uvc_input_terminal* ct = uvc_get_camera_terminal(devh);
    ASSERT_NE(ct, nullptr);
    EXPECT_EQ(ct->bTerminalID, 1);
    EXPECT_EQ(ct->bmControls, 0x0A0Eu);
    EXPECT_EQ(uvc_get_input_terminals(devh), ct);
    // The camera does describe an output terminal, with id 6, but the library returns null here,
    // so callers must not expect a list.
    EXPECT_EQ(uvc_get_output_terminals(devh), nullptr);

    auto pus = items(uvc_get_processing_units(devh));
    ASSERT_EQ(pus.size(), 1u);
    EXPECT_EQ(pus[0]->bUnitID, 2);
    EXPECT_EQ(pus[0]->bSourceID, 1);
    EXPECT_EQ(pus[0]->bmControls, 0x065Bu);

    auto xus = items(uvc_get_extension_units(devh));
    ASSERT_EQ(xus.size(), 2u);
    EXPECT_EQ(xus[0]->bUnitID, 4);
    EXPECT_EQ(bytes(xus[0]->guidExtensionCode, xus[0]->guidExtensionCode + 16),
              bytes(desc.functions[0].extension_units[0].code.begin(), desc.functions[0].extension_units[0].code.end()));
    EXPECT_EQ(xus[0]->bmControls, 0x03u);
    EXPECT_EQ(xus[1]->bUnitID, 5);
    EXPECT_EQ(bytes(xus[1]->guidExtensionCode, xus[1]->guidExtensionCode + 16),
              bytes(second.code.begin(), second.code.end()));
    // Control bytes are read with the lowest first: {0x01, 0x80} becomes 0x01 | 0x80 << 8 =
    // 0x8001.
    EXPECT_EQ(xus[1]->bmControls, 0x8001u);

    auto streams = items(devh->info->streaming_interfaces);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]->bInterfaceNumber, layout.streams[0].interface_number);
    EXPECT_EQ(streams[0]->bEndpointAddress, layout.streams[0].endpoint);
    auto formats = items(uvc_get_format_descs(devh));
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0]->bDescriptorSubtype, UVC_VS_FORMAT_UNCOMPRESSED);
    EXPECT_EQ(uvc_fourcc_of_guid(formats[0]->guidFormat), fourcc("YUY2"));
    auto frames = items(formats[0]->frame_descriptors);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->wWidth, 640);
    EXPECT_EQ(frames[0]->wHeight, 480);
    EXPECT_EQ(frames[0]->dwMaxVideoFrameBufferSize, 614400u);
    // The interval list ends with a zero, so two intervals give three elements. Code that walks
    // the list stops at that zero.
    EXPECT_EQ(frames[0]->intervals, std::vector<uint32_t>({333333, 666666, 0}));
    EXPECT_EQ(frames[1]->wWidth, 1280);
    EXPECT_EQ(formats[1]->bDescriptorSubtype, UVC_VS_FORMAT_MJPEG);
    ASSERT_NE(formats[1]->frame_descriptors, nullptr);
    // A continuous frame descriptor gives a range with a step in place of a list of discrete
    // intervals, which is why the step is checked here.
    EXPECT_TRUE(formats[1]->frame_descriptors->is_continuous());
    EXPECT_EQ(formats[1]->frame_descriptors->dwFrameIntervalStep, 333333u);
}

TEST(UvcOpen, InterfaceNumberOutOfRangeFailsAndLeavesNothingOpen) {
    usbsim::testbed bench;
    auto cam = bench.add(usbsim::basic_camera());
    const int count = cam->layout().interface_count;
    session s;
    uvc_device* dev = s.entry(*cam);
    ASSERT_NE(dev, nullptr);
    // Each kind of bad number has its own error. With interfaces 0 to count - 1, count itself
    // gives INVALID_DEVICE, anything one further gives NO_DEVICE, and a negative number is refused
    // as a parameter.
    for (auto [number, result] : {std::pair{count, UVC_ERROR_INVALID_DEVICE}, std::pair{count + 1, UVC_ERROR_NO_DEVICE},
                                  std::pair{-1, UVC_ERROR_INVALID_PARAM}}) {
        SCOPED_TRACE(number);
        uvc_device_handle* devh = nullptr;
        EXPECT_EQ(uvc_open2(dev, &devh, number), result);
        EXPECT_EQ(devh, nullptr);
        // The one reference left is the one that entry() took for this test. A higher count would
        // mean that the failed open kept a reference to the device.
        EXPECT_EQ(dev->ref.load(), 1);
        EXPECT_EQ(uvc_num_devices(s.ctx), 0);
        // A failed open must not leave the event thread running, since no later close would come
        // to stop it.
        EXPECT_FALSE(uvc_handler_thread_running(s.ctx));
    }
    uvc_unref_device(dev);
}

TEST(UvcOpen, OpenFindsTheVideoControlInterfaceOfEachFunction) {
    usbsim::testbed bench;
    usbsim::camera_desc desc = usbsim::basic_camera();
    usbsim::video_function_desc second;
    second.bcd_uvc = 0x0150;
    second.status_endpoint = false;
    desc.functions.push_back(second);
    auto cam = bench.add(desc);
    const usbsim::camera_layout& layout = cam->layout();
    session s;
    for (size_t f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        // The handle is closed at the end of each pass, so the second function is opened after the
        // first has been given back.
        opened o(s, *cam, layout.functions[f].control_interface);
        ASSERT_EQ(o.result, UVC_SUCCESS);
        EXPECT_EQ(o.devh->info->bInterfaceNumber, layout.functions[f].control_interface);
        ASSERT_NE(o.devh->info->streaming_interfaces, nullptr);
        EXPECT_EQ(o.devh->info->streaming_interfaces->bInterfaceNumber, layout.functions[f].streams[0].interface_number);
        EXPECT_EQ(o.devh->info->bcdUVC, f == 0 ? 0x0110 : 0x0150);
    }
    // The second function has no status endpoint: it opens without a status transfer.
    opened o(s, *cam, layout.functions[1].control_interface);
    ASSERT_EQ(o.result, UVC_SUCCESS);
    EXPECT_EQ(o.devh->info->bEndpointAddress, 0);
    EXPECT_EQ(o.devh->status_transfer, nullptr);
}

TEST(UvcOpen, ControlInterfaceIsClaimedFromItsDriverAndGivenBack) {
    usbsim::testbed bench;
    usbsim::camera_desc desc = usbsim::basic_camera();
    desc.functions[0].kernel_driver = "uvcvideo";
    auto cam = bench.add(desc);
    const uint8_t vc = cam->layout().functions[0].control_interface;
    // Without a bound driver at the start, the later checks that it was detached and bound again
    // would prove nothing.
    ASSERT_TRUE(cam->driver_bound(vc));
    session s;
    {
        opened o(s, *cam);
        ASSERT_EQ(o.result, UVC_SUCCESS);
        EXPECT_TRUE(cam->claimed(vc));
        EXPECT_FALSE(cam->driver_bound(vc));
        // Waits until the status transfer is really pending. Otherwise the zero count after the
        // close could be reached without any cancelling.
        ASSERT_TRUE(cam->wait_pending_transfers(cam->layout().functions[0].status_endpoint, 1));
    }
    EXPECT_FALSE(cam->claimed(vc));
    EXPECT_TRUE(cam->driver_bound(vc));
    EXPECT_EQ(cam->pending_transfers(cam->layout().functions[0].status_endpoint), 0u)
        << "the status transfer was cancelled and reaped before close returned";
}

TEST(UvcOpen, EventThreadRunsFromFirstOpenToLastCloseAndRestarts) {
    usbsim::testbed bench;
    auto first = bench.add(usbsim::basic_camera());
    usbsim::camera_desc other = usbsim::basic_camera();
    other.ports = {2};
    auto second = bench.add(other);
    session s;
    EXPECT_FALSE(uvc_handler_thread_running(s.ctx));

    // Held by pointer so that each handle can be closed at a chosen point, not at the end of the
    // scope.
    auto a = std::make_unique<opened>(s, *first);
    ASSERT_EQ(a->result, UVC_SUCCESS);
    EXPECT_TRUE(uvc_handler_thread_running(s.ctx));
    auto b = std::make_unique<opened>(s, *second);
    ASSERT_EQ(b->result, UVC_SUCCESS);
    EXPECT_EQ(uvc_num_devices(s.ctx), 2);

    // Closing one of two handles must leave the event thread alive, because the other handle still
    // depends on it for its transfers.
    b.reset();
    EXPECT_TRUE(uvc_handler_thread_running(s.ctx));
    EXPECT_EQ(uvc_num_devices(s.ctx), 1);
    a.reset();
    EXPECT_FALSE(uvc_handler_thread_running(s.ctx));
    EXPECT_EQ(uvc_num_devices(s.ctx), 0);

    // Opening after the last close shows that the thread can be started a second time in the same
    // context.
    opened again(s, *second);
    ASSERT_EQ(again.result, UVC_SUCCESS);
    EXPECT_TRUE(uvc_handler_thread_running(s.ctx));
    uvc_device* dev = uvc_get_device(again.devh);
    EXPECT_EQ(dev, again.dev);
    // uvc_get_device adds a reference for its caller, so it is dropped here. The handle and the
    // opened object keep their own.
    uvc_unref_device(dev);
    EXPECT_NE(uvc_get_libusb_handle(again.devh), nullptr);
}

TEST(UvcOpen, ExitClosesHandlesStillOpen) {
    usbsim::testbed bench;
    auto cam = bench.add(usbsim::basic_camera());
    const uint8_t vc = cam->layout().functions[0].control_interface;
    uvc_context* ctx = nullptr;
    // Neither session nor opened is used here: their destructors would close the handle and end
    // the context again after uvc_exit.
    ASSERT_EQ(uvc_init(&ctx, nullptr), UVC_SUCCESS);
    uvc_device* dev = nullptr;
    ASSERT_EQ(uvc_find_device(ctx, &dev, 0, 0, nullptr), UVC_SUCCESS);
    uvc_device_handle* devh = nullptr;
    ASSERT_EQ(uvc_open(dev, &devh), UVC_SUCCESS);
    uvc_unref_device(dev);  // the handle keeps its own reference
    EXPECT_TRUE(cam->claimed(vc));
    // From here on ctx, dev and devh are dangling, so only the camera is asked whether the
    // interface was released.
    uvc_exit(ctx);
    EXPECT_FALSE(cam->claimed(vc));
}

TEST(UvcOpen, CloseAfterTheCameraIsUnpluggedReturns) {
    usbsim::testbed bench;
    auto cam = bench.add(usbsim::basic_camera());
    session s;
    opened o(s, *cam);
    ASSERT_EQ(o.result, UVC_SUCCESS);
    bench.remove(cam);
    {
        std::unique_lock<std::mutex> lock(o.devh->status_mutex);
        // The flag is read under status_mutex and the wait is bounded, so a transfer that never
        // ends fails the test instead of hanging it. Only then is close called, which makes this
        // the case of closing with no status transfer left to cancel.
        ASSERT_TRUE(o.devh->status_released.wait_for(lock, patience, [&] { return !o.devh->status_in_flight; }))
            << "the status transfer ends with the device";
    }
    o.close();
    EXPECT_EQ(uvc_num_devices(s.ctx), 0);
    EXPECT_FALSE(uvc_handler_thread_running(s.ctx));
}
