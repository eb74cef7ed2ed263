// The simulated camera's bulk video endpoint through plain libusb: payload headers and frame
// marks, multi-payload frames and their variants, the frame clock, held transfers, stopping.
#include <gtest/gtest.h>
#include <libusb.h>

#include "usb/libusb_session.h"
#include "usbsim/wire.h"

namespace {

using usbsim::bytes;

// Reads the simulated camera's video endpoint with bulk transfers and splits each payload into its
// header and image data. The fixture claims the streaming interface and commits 640 x 480 at two
// bytes a pixel, after which tests emit frames on the camera's side and read them on the host's.
// The frame number travels as the PTS and the camera's mark as the STC, and both also seed the
// image pattern, so a test can tell which frame of which camera it got. The remaining tests cover
// transfers that wait for data, cancelling, and stopping the stream.
struct payload {
  bytes header;
  bytes data;
  uint8_t flags() const { return header.size() > 1 ? header[1] : 0; }
  uint32_t pts() const { return static_cast<uint32_t>(usbsim::load_le(header.data(), header.size(), 2, 4)); }
  uint32_t stc() const { return static_cast<uint32_t>(usbsim::load_le(header.data(), header.size(), 6, 4)); }
};

struct UsbsimStreaming : ::testing::Test {
  usbsim::testbed bench;
  std::shared_ptr<usbsim::camera> cam = bench.add(usbsim::basic_camera());
  usb_session usb;
  device_handle h{usb.find(cam->bus_number(), cam->address())};
  uint8_t vs = cam->layout().functions[0].streams[0].interface_number;
  uint8_t ep = cam->layout().functions[0].streams[0].endpoint;
  // Refers to a stream inside the camera, so it has to be declared after cam and is valid only
  // while the camera lives.
  usbsim::stream& stream = cam->stream_at(0);
  static constexpr size_t frame_bytes = 640 * 480 * 2;

  void SetUp() override {
    ASSERT_TRUE(h);
    ASSERT_EQ(libusb_claim_interface(h.get(), vs), 0);
    // Without a committed setting there is no stream to emit on. 34 is the probe block length,
    // followed by format 1, frame 1 and 30 frames a second.
    commit_stream(h.get(), vs, 34, 1, 1, 333333);
  }

  // One bulk read, split as a host parser would: the first byte is the header length.
  payload read_payload(size_t capacity = frame_bytes + 64) {
    bytes buffer(capacity);
    int got = 0;
    const int r = libusb_bulk_transfer(h.get(), ep, buffer.data(), static_cast<int>(capacity), &got, 2000);
    EXPECT_EQ(r, 0) << libusb_error_name(r);
    buffer.resize(static_cast<size_t>(got));
    // An empty transfer, or one whose first byte claims a longer header than arrived, is returned
    // as data alone with an empty header.
    if (buffer.empty() || buffer[0] > buffer.size()) return payload{{}, buffer};
    return payload{bytes(buffer.begin(), buffer.begin() + buffer[0]), bytes(buffer.begin() + buffer[0], buffer.end())};
  }

  // The caller must know the count: one read too many waits two seconds and then fails the test.
  std::vector<payload> read_frame(size_t payloads) {
    std::vector<payload> out;
    for (size_t i = 0; i < payloads; ++i) out.push_back(read_payload());
    return out;
  }
};

TEST_F(UsbsimStreaming, OnePayloadFrameCarriesItsMarks) {
  // One payload holds a whole frame and its 12-byte header: 614400 + 12 = 614412.
  EXPECT_EQ(stream.committed()->dwMaxPayloadTransferSize, frame_bytes + 12);
  const uint32_t number = stream.emit_frame();
  const payload p = read_payload();
  ASSERT_EQ(p.header.size(), 12u);
  EXPECT_EQ(p.flags(), 0x8F);  // EOH, SCR, PTS, EOF, FID
  EXPECT_EQ(p.pts(), number);
  EXPECT_EQ(p.stc(), cam->mark());
  ASSERT_EQ(p.data.size(), frame_bytes);
  EXPECT_TRUE(usbsim::matches_frame_pattern(p.data.data(), p.data.size(), {cam->mark(), number}));
  // An empty queue shows that the frame ended with this payload and nothing follows it.
  EXPECT_EQ(stream.queued_transfers(), 0u);
}

TEST_F(UsbsimStreaming, FrameVariantsOnTheWire) {
  struct case_t {
    const char* name;
    usbsim::frame_options options;
    size_t payloads;
    std::vector<uint8_t> flags_without_fid;
    size_t data_bytes;
  };
  usbsim::frame_options split;
  // 200012 leaves 200000 bytes of image after the header. The frame's 614400 bytes make three full
  // payloads and one of 14400, four in all.
  split.payload_size = 200012;
  usbsim::frame_options header_only = split;
  // The four data payloads then go out without the end mark, and a fifth that is only a header
  // carries it.
  header_only.header_only_eof = true;
  usbsim::frame_options error = split;
  error.error = true;
  // The index counts from 0, so the second payload gets the error bit 0x40: 0x8C becomes 0xCC.
  error.error_payload = 1;
  usbsim::frame_options long_header;
  long_header.header_length = 20;
  // Grows with the header, so that the frame still fits in one payload.
  long_header.payload_size = frame_bytes + 20;
  usbsim::frame_options no_eof;
  no_eof.end_of_frame = false;
  usbsim::frame_options tiny;
  tiny.size = 10;
  const std::vector<case_t> cases = {
      {"split", split, 4, {0x8C, 0x8C, 0x8C, 0x8E}, frame_bytes},
      {"header-only EOF", header_only, 5, {0x8C, 0x8C, 0x8C, 0x8C, 0x8E}, frame_bytes},
      {"error payload", error, 4, {0x8C, 0xCC, 0x8C, 0x8E}, frame_bytes},
      {"long header", long_header, 1, {0x8E}, frame_bytes},
      {"no EOF", no_eof, 1, {0x8C}, frame_bytes},
      {"short frame", tiny, 1, {0x8E}, 10},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t number = stream.emit_frame(c.options);
    const std::vector<payload> frame = read_frame(c.payloads);
    bytes data;
    std::vector<uint8_t> flags;
    for (const payload& p : frame) {
      EXPECT_EQ(p.header.size(), c.options.header_length);
      EXPECT_EQ(p.pts(), number);
      // The frame ID bit has to stay the same through all payloads of a frame, as a host uses its
      // change to find the next one.
      EXPECT_EQ(p.flags() & 1, frame.front().flags() & 1);
      // The frame ID is masked out because its value depends on how many frames earlier cases
      // sent.
      flags.push_back(p.flags() & 0xFE);
      data.insert(data.end(), p.data.begin(), p.data.end());
    }
    EXPECT_EQ(flags, c.flags_without_fid);
    ASSERT_EQ(data.size(), c.data_bytes);
    // The pattern is checked over the joined data, so a lost, repeated or swapped piece would
    // show.
    EXPECT_TRUE(usbsim::matches_frame_pattern(data.data(), data.size(), {cam->mark(), number}));
    EXPECT_EQ(stream.queued_transfers(), 0u);
  }
}

TEST_F(UsbsimStreaming, FidTogglesPerFrameUnlessHeldBack) {
  stream.emit_frame();
  stream.emit_frame();
  usbsim::frame_options same;
  same.toggle_fid = false;
  stream.emit_frame(same);
  // The three reads run from left to right, since each declarator is completed before the next, so
  // a, b and c follow the order of emission.
  const uint8_t a = read_payload().flags() & 1, b = read_payload().flags() & 1, c = read_payload().flags() & 1;
  EXPECT_NE(a, b);
  EXPECT_EQ(b, c);
}

TEST_F(UsbsimStreaming, TransferShorterThanPayloadContinuesInTheNext) {
  stream.emit_frame();
  const payload first = read_payload(1000);
  EXPECT_EQ(first.header.size(), 12u);
  // The transfer holds 1000 bytes, 12 of them header.
  EXPECT_EQ(first.data.size(), 988u);
  bytes rest(frame_bytes);
  int got = 0;
  ASSERT_EQ(libusb_bulk_transfer(h.get(), ep, rest.data(), static_cast<int>(rest.size()), &got, 2000), 0);
  EXPECT_EQ(static_cast<size_t>(got), frame_bytes - 988);  // no second header: the same payload
}

TEST_F(UsbsimStreaming, OversizeFrameGoesOutWhole) {
  usbsim::frame_options big;
  big.size = 17u << 20;
  // Each payload carries 4 MiB less 12 bytes, so 17 MiB needs four full payloads and a fifth for
  // the remainder.
  big.payload_size = 4u << 20;
  const uint32_t number = stream.emit_frame(big);
  size_t total = 0;
  uint8_t last_flags = 0;
  for (int i = 0; i < 5; ++i) {
    // The capacity equals the payload size, so each read ends at a payload boundary and the next
    // begins with a header.
    const payload p = read_payload(4u << 20);
    EXPECT_EQ(p.pts(), number);
    total += p.data.size();
    last_flags = p.flags();
  }
  EXPECT_EQ(total, size_t{17} << 20);
  EXPECT_TRUE(last_flags & 0x02);
}

TEST_F(UsbsimStreaming, FrameClockEmitsNumberedFramesWhileStreaming) {
  stream.set_frame_clock(true);
  uint32_t previous = 0;
  for (int i = 0; i < 3; ++i) {
    const payload p = read_payload();
    // Numbers must rise but may skip, so a slow reader does not fail the test. The first has to be
    // above 0.
    EXPECT_GT(p.pts(), previous);
    EXPECT_TRUE(usbsim::matches_frame_pattern(p.data.data(), p.data.size(), {cam->mark(), p.pts()}));
    previous = p.pts();
  }
  stream.set_frame_clock(false);
}

TEST_F(UsbsimStreaming, HeldTransferCompletesWhenAFrameIsEmitted) {
  bytes buffer(frame_bytes + 12);
  int completed = 0;
  libusb_transfer* t = libusb_alloc_transfer(0);
  libusb_fill_bulk_transfer(
      t, h.get(), ep, buffer.data(), static_cast<int>(buffer.size()),
      [](libusb_transfer* x) { ++*static_cast<int*>(x->user_data); }, &completed, 0);
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  // The transfer must already be waiting at the camera; otherwise the frame could be queued first
  // and the test would not cover a held transfer.
  ASSERT_TRUE(cam->wait_pending_transfers(ep, 1));
  stream.emit_frame();
  ASSERT_TRUE(pump_events(usb.context(), [&] { return completed == 1; }));
  EXPECT_EQ(t->status, LIBUSB_TRANSFER_COMPLETED);
  EXPECT_EQ(static_cast<size_t>(t->actual_length), frame_bytes + 12);
  libusb_free_transfer(t);
}

TEST_F(UsbsimStreaming, CancelledTransferIsReapedAsCancelled) {
  bytes buffer(1024);
  int completed = 0;
  libusb_transfer* t = libusb_alloc_transfer(0);
  libusb_fill_bulk_transfer(
      t, h.get(), ep, buffer.data(), static_cast<int>(buffer.size()),
      [](libusb_transfer* x) { ++*static_cast<int*>(x->user_data); }, &completed, 0);
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  ASSERT_TRUE(cam->wait_pending_transfers(ep, 1));
  // Cancelling only asks for the end of the transfer. The buffer and the transfer stay in use
  // until the callback has run, hence the pump before the free.
  ASSERT_EQ(libusb_cancel_transfer(t), 0);
  ASSERT_TRUE(pump_events(usb.context(), [&] { return completed == 1; }));
  EXPECT_EQ(t->status, LIBUSB_TRANSFER_CANCELLED);
  // The camera must drop the transfer too, or a later frame could be spent on it.
  EXPECT_EQ(cam->pending_transfers(ep), 0u);
  libusb_free_transfer(t);
}

TEST_F(UsbsimStreaming, SetInterfaceStopsTheStreamAndDropsQueuedData) {
  stream.emit_frame();
  // The frame waits as one transfer because nobody has read it yet.
  EXPECT_EQ(stream.queued_transfers(), 1u);
  ASSERT_EQ(libusb_set_interface_alt_setting(h.get(), vs, 0), 0);
  EXPECT_FALSE(stream.streaming());
  EXPECT_EQ(stream.queued_transfers(), 0u);
  // Setting the interface ended the earlier commit's stream, so a new commit is needed to start
  // again.
  commit_stream(h.get(), vs, 34, 1, 1, 333333);
  EXPECT_TRUE(stream.streaming());
}

}  // namespace
