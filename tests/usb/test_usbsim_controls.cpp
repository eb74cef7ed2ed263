// Control requests on the simulated camera through plain libusb: unit controls from the table,
// failure injection, request error codes, probe and commit, and interfaces held by a driver.
#include <gtest/gtest.h>
#include <libusb.h>

#include "usb/libusb_session.h"

namespace {

using usbsim::bytes;

// Sends UVC class requests to a simulated camera over libusb control transfers and checks both
// what the host gets back and what the camera recorded. The get and set helpers pack selector,
// unit and interface into the setup packet, and the fixture supplies a camera with its control
// interface already claimed. Unit tests cover round trips, injected failures and error codes. The
// streaming tests send a probe block first, read back the camera's answer and then commit it,
// since the commit is what starts the stream. The last test hands an interface from a kernel
// driver to the host and back.
constexpr uint8_t processing_unit = 2;
constexpr uint8_t brightness = 0x02;

// Request type 0xA1 is a device-to-host class request to an interface. The size of out on entry is
// the length asked for; the result is the count received or a negative libusb error, and out is
// not resized after a short reply.
int get(libusb_device_handle* h, uint8_t request, uint8_t unit, uint8_t selector, uint8_t interface_number,
        bytes& out) {
  // The selector goes in the high byte of wValue, the unit in the high byte of wIndex and the
  // interface in its low byte. Brightness on unit 2 of interface 0 gives 0x0200 for both.
  return libusb_control_transfer(h, 0xA1, request, static_cast<uint16_t>(selector << 8),
                                 static_cast<uint16_t>(unit << 8 | interface_number), out.data(),
                                 static_cast<uint16_t>(out.size()), 1000);
}

// Sends SET_CUR (0x01) with type 0x21, host to device. The data is taken by value because libusb
// wants a non-const buffer even for an OUT transfer.
int set(libusb_device_handle* h, uint8_t unit, uint8_t selector, uint8_t interface_number, bytes data) {
  return libusb_control_transfer(h, 0x21, 0x01, static_cast<uint16_t>(selector << 8),
                                 static_cast<uint16_t>(unit << 8 | interface_number), data.data(),
                                 static_cast<uint16_t>(data.size()), 1000);
}

// Member order matters: the camera is plugged in before the session and handle that look for it,
// and destruction runs in reverse, so the handle goes before the session and both before the
// bench.
struct UsbsimControls : ::testing::Test {
  usbsim::testbed bench;
  std::shared_ptr<usbsim::camera> cam = bench.add(usbsim::basic_camera());
  usb_session usb;
  device_handle h{usb.find(cam->bus_number(), cam->address())};
  uint8_t vc = cam->layout().functions[0].control_interface;

  void SetUp() override {
    ASSERT_TRUE(h);
    // A fatal failure here makes gtest skip the test body, so the tests can use the handle without
    // checking it again.
    ASSERT_EQ(libusb_claim_interface(h.get(), vc), 0);
  }
};

TEST_F(UsbsimControls, ProcessingUnitControlRoundTripIsJournalled) {
  bytes len(2);
  // 0x85 is GET_LEN, whose answer is a two-byte little-endian length: {2, 0} means that brightness
  // takes two bytes.
  ASSERT_EQ(get(h.get(), 0x85, processing_unit, brightness, vc, len), 2);
  EXPECT_EQ(len, (bytes{2, 0}));
  ASSERT_EQ(set(h.get(), processing_unit, brightness, vc, {0x40, 0x01}), 2);
  bytes cur(2);
  ASSERT_EQ(get(h.get(), 0x81, processing_unit, brightness, vc, cur), 2);
  EXPECT_EQ(cur, (bytes{0x40, 0x01}));
  // Reads the value on the camera's side as well, so an echo of the last write alone could not
  // pass.
  EXPECT_EQ(cam->control(vc, processing_unit, brightness).cur, (bytes{0x40, 0x01}));

  // The journal holds GET_LEN, SET_CUR and GET_CUR in that order. Reading the control through the
  // camera object adds no entry, hence exactly three.
  const auto journal = cam->requests();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[1].request_type, 0x21);
  EXPECT_EQ(journal[1].unit(), processing_unit);
  EXPECT_EQ(journal[1].selector(), brightness);
  EXPECT_EQ(journal[1].data_out, (bytes{0x40, 0x01}));
  EXPECT_EQ(journal[2].data_in, (bytes{0x40, 0x01}));
}

TEST_F(UsbsimControls, InjectedStallsAndShortRepliesWearOff) {
  // Starts from the camera's present value so that the fields not set here keep their settings.
  usbsim::control_value v = cam->control(vc, processing_unit, brightness);
  v.max = {0x40, 0x00};
  v.stall_count = 2;
  v.short_count = 1;
  v.short_length = 1;
  cam->set_control(vc, processing_unit, brightness, v);

  bytes out(2);
  // The stalls are used up before the short reply. With counts of 2 and 1, four GET_MAX requests
  // give stall, stall, one byte, then the full two bytes.
  EXPECT_EQ(get(h.get(), 0x83, processing_unit, brightness, vc, out), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(get(h.get(), 0x83, processing_unit, brightness, vc, out), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(get(h.get(), 0x83, processing_unit, brightness, vc, out), 1);
  EXPECT_EQ(get(h.get(), 0x83, processing_unit, brightness, vc, out), 2);
  EXPECT_EQ(out, (bytes{0x40, 0x00}));
}

TEST_F(UsbsimControls, BadRequestsStallAndLeaveAnErrorCode) {
  struct case_t {
    uint8_t unit, selector, request;
    uint8_t error_code;
  };
  // The third case pairs a valid unit and control with 0x99, which is no UVC request, so only the
  // request code can be at fault.
  for (const case_t c : {case_t{0x33, 1, 0x81, 0x05},              // no such unit
                         case_t{processing_unit, 0x11, 0x81, 0x06},  // control not offered
                         case_t{processing_unit, brightness, 0x99, 0x07}}) {
    bytes out(2);
    EXPECT_EQ(get(h.get(), c.request, c.unit, c.selector, vc, out), LIBUSB_ERROR_PIPE);
    bytes code(1);
    // Unit 0 addresses the interface itself, where selector 2 is the request error code control.
    // It is read straight after the failing request, as it describes the latest one.
    ASSERT_EQ(get(h.get(), 0x81, 0, 0x02, vc, code), 1);
    EXPECT_EQ(code[0], c.error_code);
  }
  EXPECT_EQ(set(h.get(), processing_unit, brightness, vc, {1}), LIBUSB_ERROR_PIPE);  // wrong length
}

TEST_F(UsbsimControls, ExtensionUnitControlsComeFromItsBitmap) {
  bytes len(2);
  // Unit 4 is the extension unit. Its controls are four bytes long here, unlike the two of
  // brightness.
  ASSERT_EQ(get(h.get(), 0x85, 4, 1, vc, len), 2);
  EXPECT_EQ(len, (bytes{4, 0}));
  EXPECT_EQ(get(h.get(), 0x85, 4, 3, vc, len), LIBUSB_ERROR_PIPE);  // bitmap 0x03: selectors 1 and 2
}

struct probe_case {
  uint16_t bcd_uvc;
  size_t length;
};

class UsbsimProbe : public ::testing::TestWithParam<probe_case> {};

TEST_P(UsbsimProbe, ProbeAndCommitUseTheVersionsBlockLength) {
  usbsim::testbed bench;
  // The camera is built per parameter, since the UVC version decides the length of the probe
  // block.
  auto cam = bench.add(usbsim::basic_camera(GetParam().bcd_uvc));
  usb_session usb;
  device_handle h(usb.find(cam->bus_number(), cam->address()));
  ASSERT_TRUE(h);
  const uint8_t vs = cam->layout().functions[0].streams[0].interface_number;
  ASSERT_EQ(libusb_claim_interface(h.get(), vs), 0);
  const size_t length = GetParam().length;

  usbsim::probe_control asked;
  asked.bmHint = 1;
  asked.bFormatIndex = 1;
  asked.bFrameIndex = 2;
  asked.dwFrameInterval = 333333;
  // A block two bytes too long, such as 28 for version 1.00, must stall. The next request still
  // works, because a stall on the control endpoint ends with the next setup packet.
  EXPECT_EQ(set(h.get(), 0, 1, vs, asked.serialize(length + 2)), LIBUSB_ERROR_PIPE);
  ASSERT_EQ(set(h.get(), 0, 1, vs, asked.serialize(length)), static_cast<int>(length));
  // The buffer fits the longest block, so the returned count shows the length the camera chose and
  // not a limit set by the host.
  bytes block(48);
  ASSERT_EQ(get(h.get(), 0x81, 0, 1, vs, block), static_cast<int>(length));
  // Parsing stops at the version's length; fields beyond it keep zero, as the clock check below
  // relies on.
  const auto answer = usbsim::probe_control::parse(block.data(), length);
  EXPECT_EQ(answer.bFrameIndex, 2);
  // The host left this field unset. The camera fills it from the chosen frame: 1280 x 720 at two
  // bytes a pixel is 1843200.
  EXPECT_EQ(answer.dwMaxVideoFrameSize, 1280u * 720 * 2);
  // The clock frequency begins at offset 26, just past the end of a version 1.00 block.
  EXPECT_EQ(answer.dwClockFrequency, length >= 34 ? 30000000u : 0u);

  EXPECT_FALSE(cam->stream_at(0).streaming());
  // Selector 2 is the commit control. It gets the camera's answer and not the original request, as
  // the negotiated values are the ones to commit.
  ASSERT_EQ(set(h.get(), 0, 2, vs, answer.serialize(length)), static_cast<int>(length));
  EXPECT_TRUE(cam->stream_at(0).streaming());
  ASSERT_TRUE(cam->stream_at(0).committed());
  EXPECT_EQ(cam->stream_at(0).committed()->bFrameIndex, 2);
}

INSTANTIATE_TEST_SUITE_P(Versions, UsbsimProbe,
                         ::testing::Values(probe_case{0x0100, 26}, probe_case{0x0110, 34}, probe_case{0x0150, 48}));

// The camera accepts only what it offers: the nearest discrete interval, a continuous range
// snapped to its step, the default format and frame for indices it does not have.
TEST(UsbsimNegotiation, ProbeAnswersWithAnOfferedSetting) {
  usbsim::testbed bench;
  auto cam = bench.add(usbsim::basic_camera());
  usb_session usb;
  device_handle h(usb.find(cam->bus_number(), cam->address()));
  ASSERT_TRUE(h);
  const uint8_t vs = cam->layout().functions[0].streams[0].interface_number;
  struct case_t {
    uint8_t format, frame;
    uint32_t asked;
    uint8_t format_offered, frame_offered;
    uint32_t offered;
  };
  // Asking for 600000 lies 66666 from 666666 but 266667 from 333333, so the former wins. Format 2
  // runs from 333333 to 1000000 in steps of 333333: 700000 drops to one step above the minimum,
  // 666666, while 5000000 is capped at the maximum and then drops to two steps, 999999. Format and
  // frame 9 fall back to 1 and 1.
  for (const case_t c : {case_t{1, 1, 333333, 1, 1, 333333}, case_t{1, 1, 600000, 1, 1, 666666},
                         case_t{1, 2, 0, 1, 2, 333333}, case_t{2, 1, 700000, 2, 1, 666666},
                         case_t{2, 1, 5000000, 2, 1, 999999}, case_t{9, 9, 333333, 1, 1, 333333}}) {
    SCOPED_TRACE(c.asked);
    usbsim::probe_control asked;
    asked.bFormatIndex = c.format;
    asked.bFrameIndex = c.frame;
    asked.dwFrameInterval = c.asked;
    ASSERT_EQ(set(h.get(), 0, 1, vs, asked.serialize(34)), 34);
    // Takes the settled probe from the camera, so the check does not depend on a GET_CUR transfer.
    const usbsim::probe_control got = cam->stream_at(0).current_probe();
    EXPECT_EQ(got.bFormatIndex, c.format_offered);
    EXPECT_EQ(got.bFrameIndex, c.frame_offered);
    EXPECT_EQ(got.dwFrameInterval, c.offered);
  }
}

TEST(UsbsimDrivers, InterfaceHeldByAKernelDriverNeedsADetach) {
  usbsim::testbed bench;
  usbsim::camera_desc desc = usbsim::basic_camera();
  // The driver has to be named in the description before the camera is plugged in.
  desc.functions[0].kernel_driver = "uvcvideo";
  auto cam = bench.add(desc);
  usb_session usb;
  device_handle h(usb.find(cam->bus_number(), cam->address()));
  ASSERT_TRUE(h);
  const uint8_t vc = cam->layout().functions[0].control_interface;

  EXPECT_EQ(libusb_kernel_driver_active(h.get(), vc), 1);
  EXPECT_EQ(libusb_claim_interface(h.get(), vc), LIBUSB_ERROR_BUSY);
  bytes out(2);
  // Any negative result will do: the point is that the request fails while the driver holds the
  // interface.
  EXPECT_LT(get(h.get(), 0x85, processing_unit, brightness, vc, out), 0);
  ASSERT_EQ(libusb_detach_kernel_driver(h.get(), vc), 0);
  EXPECT_EQ(libusb_detach_kernel_driver(h.get(), vc), LIBUSB_ERROR_NOT_FOUND);
  ASSERT_EQ(libusb_claim_interface(h.get(), vc), 0);
  EXPECT_EQ(get(h.get(), 0x85, processing_unit, brightness, vc, out), 2);
  // The claim must be released first, since libusb refuses to attach a driver to an interface that
  // is still claimed.
  ASSERT_EQ(libusb_release_interface(h.get(), vc), 0);
  ASSERT_EQ(libusb_attach_kernel_driver(h.get(), vc), 0);
  EXPECT_TRUE(cam->driver_bound(vc));
}

}  // namespace
