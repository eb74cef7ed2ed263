// The status interrupt endpoint, the vendor command endpoints, disconnect mode and hot-plug of
// the simulated camera, through plain libusb.
#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "usb/libusb_session.h"

namespace {

using usbsim::bytes;

// Exercises the camera's status, video and vendor endpoints and its behaviour when unplugged. The
// submit_in helper starts an asynchronous read that has no timeout and counts completions in an
// int owned by the caller; the test then pumps libusb events until the count changes, and frees
// the transfer only after that. Buffer and counter must outlive the transfer. Vendor commands
// instead use blocking writes and reads through the fixture's exchange method. The hot-plug tests
// add and remove cameras while a session runs and watch arrivals, addresses and the lifetime of
// camera objects.
libusb_transfer* submit_in(libusb_device_handle* h, uint8_t ep, bytes& buffer, int& completed, bool interrupt) {
  libusb_transfer* t = libusb_alloc_transfer(0);
  // A lambda without captures converts to the C callback type, so the counter has to travel
  // through user_data.
  auto done = [](libusb_transfer* x) { ++*static_cast<int*>(x->user_data); };
  if (interrupt)
    libusb_fill_interrupt_transfer(t, h, ep, buffer.data(), static_cast<int>(buffer.size()), done, &completed, 0);
  else
    libusb_fill_bulk_transfer(t, h, ep, buffer.data(), static_cast<int>(buffer.size()), done, &completed, 0);
  // No callback runs for a transfer that was never submitted, so it is freed here. On success the
  // caller owns it.
  if (libusb_submit_transfer(t) != 0) {
    libusb_free_transfer(t);
    return nullptr;
  }
  return t;
}

TEST(UsbsimStatus, QueuedPacketsCompleteInterruptTransfersInOrder) {
  usbsim::testbed bench;
  auto cam = bench.add(usbsim::basic_camera());
  usb_session usb;
  device_handle h(usb.find(cam->bus_number(), cam->address()));
  ASSERT_TRUE(h);
  const auto& f = cam->layout().functions[0];
  ASSERT_EQ(libusb_claim_interface(h.get(), f.control_interface), 0);

  // The arguments are the originating unit, selector, attribute and new value. The last check of
  // this test gives the wire form: status type 1, unit 2, event 0, selector 2, attribute 0 and
  // then the value.
  const bytes change = usbsim::control_change_status(2, 0x02, 0x00, {0x40, 0x00});
  const bytes button = usbsim::button_status(1, 1);
  cam->queue_status(change);
  cam->queue_status(button);
  EXPECT_EQ(cam->queued_status(), 2u);
  // Each transfer takes one packet although both are queued and the buffer has room for more, so
  // packets are not merged.
  for (const bytes& expected : {change, button}) {
    bytes buffer(32);
    int completed = 0;
    libusb_transfer* t = submit_in(h.get(), f.status_endpoint, buffer, completed, true);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(pump_events(usb.context(), [&] { return completed == 1; }));
    // Only the first actual_length bytes were received; the rest of the buffer is still zero.
    EXPECT_EQ(bytes(buffer.begin(), buffer.begin() + t->actual_length), expected);
    libusb_free_transfer(t);
  }
  EXPECT_EQ(change, (bytes{0x01, 2, 0x00, 0x02, 0x00, 0x40, 0x00}));
}

struct UsbsimFirmware : ::testing::Test {
  usbsim::testbed bench;
  // The description needs its vendor interface before the camera is added, so a lambda called on
  // the spot builds it inside the member initialiser.
  std::shared_ptr<usbsim::camera> cam = bench.add([] {
    usbsim::camera_desc d = usbsim::basic_camera();
    d.vendor = usbsim::vendor_interface_desc{};
    return d;
  }());
  usb_session usb;
  device_handle h{usb.find(cam->bus_number(), cam->address())};

  void SetUp() override {
    ASSERT_TRUE(h);
    // The vendor interface number is optional in the layout; it can be dereferenced here because
    // the description above asks for one.
    ASSERT_EQ(libusb_claim_interface(h.get(), *cam->layout().vendor_interface), 0);
  }

  // One exchange as the command channel makes it: write the packet, read up to 1024 bytes.
  int exchange(bytes packet, bytes& reply, unsigned timeout_ms = 2000) {
    int written = 0;
    int r = libusb_bulk_transfer(h.get(), 0x01, packet.data(), static_cast<int>(packet.size()), &written, timeout_ms);
    // A failed write returns at once and leaves the caller's reply as it was.
    if (r) return r;
    reply.assign(1024, 0);
    int got = 0;
    r = libusb_bulk_transfer(h.get(), 0x81, reply.data(), 1024, &got, timeout_ms);
    // Trims the reply to what arrived, also when the read failed: a timeout without data leaves it
    // empty.
    reply.resize(static_cast<size_t>(got));
    return r;
  }
};

TEST_F(UsbsimFirmware, CommandsAreAnsweredByOpcode) {
  // The handler answers with the low byte of the first parameter, a marker byte and the command's
  // data. The echo reply puts the four-byte little-endian opcode in front, so opcode 0x10 with
  // parameter 7 gives 10 00 00 00 07 AA 01 02 03.
  cam->on_command(0x10, [](const usbsim::fw_command& c) {
    bytes data{static_cast<uint8_t>(c.params[0]), 0xAA};
    data.insert(data.end(), c.data.begin(), c.data.end());
    return usbsim::fw_reply::echo(data);
  });
  bytes reply;
  ASSERT_EQ(exchange(usbsim::build_fw_packet(0x10, {7, 0, 0, -1}, {1, 2, 3}), reply), 0);
  EXPECT_EQ(reply, (bytes{0x10, 0, 0, 0, 7, 0xAA, 1, 2, 3}));
  ASSERT_EQ(exchange(usbsim::build_fw_packet(0x22), reply), 0);
  EXPECT_EQ(reply, (bytes{0x22, 0, 0, 0}));  // unknown opcodes echo

  const auto journal = cam->commands();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_TRUE(journal[0].well_formed);
  // The length field leaves out four of the 27 bytes sent.
  EXPECT_EQ(journal[0].length_field, 23);
  // Parameters are signed, so -1 must come back as -1.
  EXPECT_EQ(journal[0].params[3], -1);
  EXPECT_EQ(journal[0].raw.size(), 27u);
}

TEST_F(UsbsimFirmware, ScriptedRepliesCanBeWrongOrMissing) {
  // One handler takes over for all opcodes here. Its replies go out as given, without the echo
  // being added.
  cam->on_any_command([](const usbsim::fw_command& c) {
    if (c.opcode == 1) return usbsim::fw_reply::exactly({0x02, 0, 0, 0});  // wrong echo
    if (c.opcode == 2) return usbsim::fw_reply::exactly({0x02, 0});        // too short
    return usbsim::fw_reply::silence();
  });
  bytes reply;
  ASSERT_EQ(exchange(usbsim::build_fw_packet(1), reply), 0);
  EXPECT_EQ(reply, (bytes{0x02, 0, 0, 0}));
  ASSERT_EQ(exchange(usbsim::build_fw_packet(2), reply), 0);
  EXPECT_EQ(reply.size(), 2u);
  // The write succeeds and the read runs out of time. A limit of 200 ms keeps the two silent cases
  // from costing two seconds each.
  EXPECT_EQ(exchange(usbsim::build_fw_packet(3), reply, 200), LIBUSB_ERROR_TIMEOUT);
  bytes bad = usbsim::build_fw_packet(4);
  bad[2] = 0;  // magic broken: no reply
  EXPECT_EQ(exchange(bad, reply, 200), LIBUSB_ERROR_TIMEOUT);
  // A malformed packet gets no answer but is still journalled, marked as not well formed.
  EXPECT_FALSE(cam->commands().back().well_formed);
}

TEST(UsbsimDisconnect, TransfersInFlightEndAndNewCallsFail) {
  usbsim::testbed bench;
  auto cam = bench.add(usbsim::basic_camera());
  usb_session usb;
  device_handle h(usb.find(cam->bus_number(), cam->address()));
  ASSERT_TRUE(h);
  const auto& f = cam->layout().functions[0];
  ASSERT_EQ(libusb_claim_interface(h.get(), f.streams[0].interface_number), 0);
  ASSERT_EQ(libusb_claim_interface(h.get(), f.control_interface), 0);

  // Nothing is queued on either endpoint, so both transfers stay pending until the camera goes.
  bytes video(4096), status(32);
  int video_done = 0, status_done = 0;
  libusb_transfer* v = submit_in(h.get(), f.streams[0].endpoint, video, video_done, false);
  libusb_transfer* s = submit_in(h.get(), f.status_endpoint, status, status_done, true);
  ASSERT_TRUE(v && s);
  // Submitting does not mean that the camera has seen the transfer yet; without this wait the
  // disconnect could come first.
  ASSERT_TRUE(cam->wait_pending_transfers(f.streams[0].endpoint, 1));
  cam->disconnect();
  // Both callbacks must have run before the statuses are read and the transfers freed.
  ASSERT_TRUE(pump_events(usb.context(), [&] { return video_done && status_done; }));
  EXPECT_EQ(v->status, LIBUSB_TRANSFER_NO_DEVICE);
  EXPECT_EQ(s->status, LIBUSB_TRANSFER_NO_DEVICE);
  libusb_free_transfer(v);
  libusb_free_transfer(s);

  bytes out(2);
  // Selector 2 of unit 2 on interface 0, which is the brightness length request.
  EXPECT_EQ(libusb_control_transfer(h.get(), 0xA1, 0x85, 0x0200, 0x0200, out.data(), 2, 500), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(libusb_release_interface(h.get(), f.control_interface), LIBUSB_ERROR_NO_DEVICE);
}

TEST(UsbsimHotplug, CamerasComeAndGoWhileLibusbRuns) {
  if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) GTEST_SKIP() << "libusb without hot-plug";
  usbsim::testbed bench;
  usb_session usb;
  std::atomic<int> arrived{0}, left{0};
  // The callback gets a single user pointer, so both counters are reached through one struct,
  // which has to live as long as the registration.
  struct counters {
    std::atomic<int>* arrived;
    std::atomic<int>* left;
  } c{&arrived, &left};
  libusb_hotplug_callback_handle handle;
  // Without the enumerate flag libusb reports only later changes, so both counts start from zero.
  // The vendor ID keeps other devices out of them.
  ASSERT_EQ(libusb_hotplug_register_callback(
                usb.context(),
                static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                LIBUSB_HOTPLUG_NO_FLAGS, 0x2E4B, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                [](libusb_context*, libusb_device*, libusb_hotplug_event e, void* p) {
                  auto* k = static_cast<counters*>(p);
                  ++*(e == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? k->arrived : k->left);
                  // Returning 0 keeps the callback registered; libusb drops it on any other value.
                  return 0;
                },
                &c, &handle),
            0);

  usbsim::camera_desc desc = usbsim::basic_camera();
  auto first = bench.add(desc);
  desc.ports = {2};
  auto second = bench.add(desc);
  ASSERT_TRUE(pump_events(usb.context(), [&] { return arrived == 2; }));
  EXPECT_NE(usb.find(second->bus_number(), second->address()), nullptr);

  bench.remove(first);
  ASSERT_TRUE(pump_events(usb.context(), [&] { return left == 1; }));
  EXPECT_EQ(usb.find(first->bus_number(), first->address()), nullptr);
  // The test's own shared pointer keeps the removed camera object usable for these checks.
  EXPECT_FALSE(first->connected());
  EXPECT_EQ(bench.cameras().size(), 1u);

  desc.ports = {1};
  auto again = bench.add(desc);  // the same port again: a new address
  ASSERT_TRUE(pump_events(usb.context(), [&] { return arrived == 3; }));
  EXPECT_NE(again->address(), first->address());
  libusb_hotplug_deregister_callback(usb.context(), handle);
}

}  // namespace

namespace {

TEST(UsbsimHotplug, AddressesComeRoundAgainAfterManyReplugs) {
  usbsim::testbed bench;
  std::set<uint8_t> seen;
  std::shared_ptr<usbsim::camera> cam;
  // The 126 possible addresses are used up after as many plugs, so the last four of the 130 must
  // reuse earlier ones.
  for (int i = 0; i < 130; ++i) {
    if (cam) bench.remove(cam, false);
    cam = bench.add(usbsim::basic_camera(), false);
    seen.insert(cam->address());
  }
  EXPECT_EQ(seen.size(), 126u);  // 2..127
  // The session opens after the replugs and therefore sees just the final camera.
  usb_session usb;
  device_handle h(usb.find(cam->bus_number(), cam->address()));
  ASSERT_TRUE(h);
  unsigned char text[64];
  // A string read shows that the camera at a reused address really answers.
  EXPECT_GT(libusb_get_string_descriptor_ascii(h.get(), 2, text, sizeof text), 0);
}

}  // namespace

namespace {

// An unplugged camera stays on the bench while a host has its device node open (its transfers in
// flight still end, as NO_DEVICE), and goes once no host has: a long run of replugs keeps no
// camera the host let go of.
TEST(UsbsimHotplug, AnUnpluggedCameraIsKeptOnlyWhileAHostHasItOpen) {
  usbsim::testbed bench;
  usbsim::camera_desc desc = usbsim::basic_camera();
  auto held = bench.add(desc);
  desc.ports = {2};
  auto unopened = bench.add(desc);
  // Weak pointers let the test see when the cameras are destroyed without keeping them alive
  // itself.
  const std::weak_ptr<usbsim::camera> held_watch = held, unopened_watch = unopened;
  const uint8_t status_endpoint = held->layout().functions[0].status_endpoint;

  usb_session usb;
  // Held by pointer so that the test can close the device at a chosen point, well before the end
  // of the scope.
  auto h = std::make_unique<device_handle>(usb.find(held->bus_number(), held->address()));
  ASSERT_TRUE(*h);
  ASSERT_EQ(libusb_claim_interface(h->get(), held->layout().functions[0].control_interface), 0);
  bytes status(32);
  int completed = 0;
  libusb_transfer* t = submit_in(h->get(), status_endpoint, status, completed, true);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(held->wait_pending_transfers(status_endpoint, 1));

  bench.remove(held);
  bench.remove(unopened);
  // The test must drop its own references, or neither camera could ever expire.
  held.reset();
  unopened.reset();
  EXPECT_TRUE(unopened_watch.expired());
  // Fatal, because the pending transfer below can only end properly if the camera is still there.
  ASSERT_FALSE(held_watch.expired());
  ASSERT_TRUE(pump_events(usb.context(), [&] { return completed == 1; }));
  EXPECT_EQ(t->status, LIBUSB_TRANSFER_NO_DEVICE);
  // Freed before the handle is closed, as the transfer refers to it.
  libusb_free_transfer(t);

  h.reset();  // the host closes the node; the bench hears of it on its own thread
  // Each plug looks again, with a fresh address: far fewer than the 126 that would hand the kept
  // camera's address out again.
  desc.ports = {3};
  // The close is noticed at no fixed time, so this polls for up to 40 x 250 ms, about ten seconds,
  // and stops early once the camera has gone.
  for (int plug = 0; plug < 40 && !held_watch.expired(); ++plug) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    bench.remove(bench.add(desc, false), false);
  }
  EXPECT_TRUE(held_watch.expired());
}

}  // namespace
