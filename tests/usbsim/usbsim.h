// The simulated USB camera: a test bench that answers the real libusb from below.
//
// A `testbed` fakes sysfs and usbdevfs through umockdev (the process must run under
// `umockdev-wrapper`). Each `camera` added to it is one USB device built from a
// `camera_desc`: its descriptors, a usbdevfs ioctl handler of its own (with its own lock), a
// control router, bulk video endpoints with a frame clock, a status interrupt endpoint and an
// optional vendor command interface. libusb, unchanged, enumerates, opens and streams from it.
//
// Typical use:
//
//     usbsim::testbed bench;                       // throws when not under umockdev-wrapper
//     auto cam = bench.add(usbsim::basic_camera()); // plugged in and announced
//     ... libusb / the library under test talks to it ...
//     cam->stream(0).emit_frame();                 // or stream(0).set_frame_clock(true)
//     EXPECT_EQ(cam->requests().size(), ...);      // the journal of control requests
//     bench.remove(cam);                           // unplugged while the host runs
//
// Frames are marked: the payload header's PTS carries the frame number and its SCR source
// clock the camera's mark; the pixel data start with the same two values (see `frame_mark`).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace usbsim {

using bytes = std::vector<uint8_t>;
using guid = std::array<uint8_t, 16>;

// ---------------------------------------------------------------------------------------------
// Describing a camera
// ---------------------------------------------------------------------------------------------

// The GUID of a FourCC-named format: the four characters, then 00 00 10 00 80 00 00 AA 00 38 9B 71.
guid guid_from_fourcc(const char* fourcc);

// A continuous frame-interval range (100 ns units).
struct interval_range {
  uint32_t min = 333333;
  uint32_t max = 1000000;
  uint32_t step = 333333;
};

struct frame_desc {
  uint16_t width = 640;
  uint16_t height = 480;
  std::vector<uint32_t> intervals{333333};  // discrete intervals, 100 ns units
  std::optional<interval_range> range;      // when set: a continuous range, `intervals` unused
  uint32_t default_interval = 0;            // 0: the first discrete interval or range.min
  uint32_t max_frame_size = 0;              // 0: width * height * bits_per_pixel / 8
  uint8_t capabilities = 0;
  uint32_t bytes_per_line = 0;              // frame-based frames; 0: width * bits_per_pixel / 8
};

enum class format_kind : uint8_t { uncompressed, mjpeg, frame_based };

struct format_desc {
  format_kind kind = format_kind::uncompressed;
  guid guid_format = guid_from_fourcc("YUY2");  // not written for MJPEG
  uint8_t bits_per_pixel = 16;                  // MJPEG: only sizes the frames the camera sends
  uint8_t default_frame_index = 1;
  bool variable_size = false;                   // frame-based formats
  std::vector<frame_desc> frames{frame_desc{}};
};

format_desc uncompressed_format(const char* fourcc, uint8_t bits_per_pixel, std::vector<frame_desc> frames);
format_desc mjpeg_format(std::vector<frame_desc> frames);
format_desc frame_based_format(const char* fourcc, uint8_t bits_per_pixel, std::vector<frame_desc> frames);

// One VideoStreaming interface (alternate setting 0 only, bulk IN endpoint).
struct streaming_desc {
  std::vector<format_desc> formats{format_desc{}};
  uint8_t endpoint = 0;               // 0: the next free IN endpoint
  uint16_t max_packet_size = 512;
  uint32_t max_payload_size = 0;      // reported as dwMaxPayloadTransferSize; 0: frame size + 12
  std::string kernel_driver;          // a driver the host must detach first; "" for none
  bytes extra_class_bytes;            // raw class-specific blocks appended after the formats
};

struct camera_terminal_desc {
  uint8_t id = 1;
  uint32_t controls = 0x00000A0E;     // bmControls (3 bytes): AE mode/priority, exposure, zoom, pan/tilt
  uint16_t focal_length_min = 0, focal_length_max = 0, ocular_focal_length = 0;
};

struct processing_unit_desc {
  uint8_t id = 2;
  uint8_t source_id = 1;
  uint32_t controls = 0x0000065B;     // bmControls (3 bytes): brightness, contrast, saturation, ...
  uint16_t max_multiplier = 0;
};

struct selector_unit_desc {
  uint8_t id = 5;
  std::vector<uint8_t> sources{1};    // its input pins; answers SU_INPUT_SELECT (selector 1)
};

struct extension_unit_desc {
  uint8_t id = 4;
  guid code{};
  uint8_t source_id = 2;
  uint8_t num_controls = 2;
  bytes controls{0x03};               // bmControls bitmap; bit n is selector n + 1
  uint16_t control_length = 4;        // length of every control the table creates for the unit
};

// One video function: a VideoControl interface and its VideoStreaming interfaces.
struct video_function_desc {
  uint16_t bcd_uvc = 0x0110;
  uint32_t clock_frequency = 30000000;
  std::optional<camera_terminal_desc> camera_terminal = camera_terminal_desc{};
  std::vector<selector_unit_desc> selector_units;
  std::vector<processing_unit_desc> processing_units{processing_unit_desc{}};
  std::vector<extension_unit_desc> extension_units;
  uint8_t output_terminal_id = 3;     // its source is the last unit above; 0 for none
  bool status_endpoint = true;
  uint8_t status_endpoint_address = 0;  // 0: the next free IN endpoint
  std::vector<streaming_desc> streams{streaming_desc{}};
  std::string kernel_driver;          // on the VideoControl interface
  bytes extra_class_bytes;            // raw class-specific blocks appended to the VideoControl ones
};

// A vendor-specific interface with bulk endpoints carrying firmware command packets.
struct vendor_interface_desc {
  uint8_t out_endpoint = 0x01;
  uint8_t in_endpoint = 0x81;
  std::string kernel_driver;
};

struct camera_desc {
  uint16_t vendor_id = 0x2E4B;
  uint16_t product_id = 0x0B07;
  uint16_t bcd_device = 0x0100;
  uint16_t bcd_usb = 0x0200;
  std::string manufacturer = "Simulated Maker";  // "" gives no string descriptor
  std::string product = "Simulated Camera";
  std::string serial = "SIM0001";
  std::vector<video_function_desc> functions{video_function_desc{}};
  std::optional<vendor_interface_desc> vendor;   // placed after every video function
  // Interface numbers taken by vendor-class interfaces without endpoints (class 0xFF): they fill
  // the gaps a real camera's layout has (another function's interfaces, a HID interface).
  std::vector<uint8_t> placeholder_interfaces;
  uint8_t bus = 1;
  std::vector<uint8_t> ports{1};                 // port path below the root hub: sysfs 1-1, 1-2.3 ...
  unsigned speed_mbps = 480;
  uint32_t mark = 0;                             // frame mark; 0: assigned by the testbed
  // Last word on the configuration descriptor (malformed-descriptor tests).
  std::function<void(bytes&)> patch_configuration;
};

// A camera with one video function: YUY2 640x480 at 30 and 15 fps and 1280x720 at 30 fps, and
// MJPEG 640x480 with a continuous interval range; UVC version `bcd_uvc`.
camera_desc basic_camera(uint16_t bcd_uvc = 0x0110);

// Interface numbers and endpoints as laid out by the descriptor builder.
struct streaming_layout {
  uint8_t interface_number = 0;
  uint8_t endpoint = 0;
};
struct function_layout {
  uint8_t control_interface = 0;
  uint8_t status_endpoint = 0;  // 0 when the function has none
  std::vector<streaming_layout> streams;
};
struct camera_layout {
  std::vector<function_layout> functions;
  std::vector<uint8_t> placeholders;
  std::optional<uint8_t> vendor_interface;
  uint8_t interface_count = 0;
};

camera_layout layout_of(const camera_desc& desc);
bytes build_device_descriptor(const camera_desc& desc);
bytes build_configuration_descriptor(const camera_desc& desc);  // patch applied

// Control lengths of the standard camera-terminal and processing-unit controls (0: unknown).
uint16_t camera_terminal_control_length(uint8_t selector);
uint16_t processing_unit_control_length(uint8_t selector);

// ---------------------------------------------------------------------------------------------
// Wire records
// ---------------------------------------------------------------------------------------------

// The probe/commit control block. `serialize(length)` writes the first 26, 34 or 48 bytes.
struct probe_control {
  uint16_t bmHint = 0;
  uint8_t bFormatIndex = 0;
  uint8_t bFrameIndex = 0;
  uint32_t dwFrameInterval = 0;
  uint16_t wKeyFrameRate = 0, wPFrameRate = 0, wCompQuality = 0, wCompWindowSize = 0, wDelay = 0;
  uint32_t dwMaxVideoFrameSize = 0;
  uint32_t dwMaxPayloadTransferSize = 0;
  uint32_t dwClockFrequency = 0;
  uint8_t bmFramingInfo = 0, bPreferredVersion = 0, bMinVersion = 0, bMaxVersion = 0;
  uint8_t bUsage = 0, bBitDepthLuma = 0, bmSettings = 0, bMaxNumberOfRefFramesPlus1 = 0;
  uint16_t bmRateControlModes = 0;
  uint64_t bmLayoutPerStream = 0;

  static probe_control parse(const uint8_t* data, size_t length);  // missing bytes read 0
  bytes serialize(size_t length) const;
};

// Probe block length for a UVC version: 34 for 0x0110, 48 for 0x0150, else 26.
size_t probe_length(uint16_t bcd_uvc);

// One control transfer seen on endpoint 0, in arrival order.
struct control_request {
  uint8_t request_type = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  bytes data_out;        // host to device
  bytes data_in;         // device to host (what the host received)
  bool stalled = false;

  uint8_t selector() const { return static_cast<uint8_t>(value >> 8); }
  uint8_t unit() const { return static_cast<uint8_t>(index >> 8); }
  uint8_t interface_number() const { return static_cast<uint8_t>(index & 0xFF); }
};

// Other usbdevfs operations the host performed, in order (control transfers are in the
// request journal instead).
struct usb_event {
  enum class kind { claim, release, set_interface, clear_halt, reset, detach_driver, attach_driver,
                    set_configuration, unknown_ioctl };
  kind what;
  unsigned target = 0;   // interface, endpoint or ioctl request number
  unsigned value = 0;    // alternate setting
  int error = 0;         // errno answered, 0 for success
};

// One class-specific control of a unit (or of the interface itself: unit 0).
struct control_value {
  uint16_t length = 0;
  bytes cur, min, max, res, def;  // each `length` bytes
  uint8_t info = 0x03;            // GET_INFO: 1 supports GET, 2 supports SET
  int stall_count = 0;            // the next N requests to the control stall
  int short_count = 0;            // the next N replies move only `short_length` bytes: a GET's
                                  // data are cut, a SET's data stage ends early
  uint16_t short_length = 0;
  int unanswered_count = 0;       // the next N requests get no answer: the host's transfer stays
                                  // pending until the host gives up on it

  static control_value of_length(uint16_t length);  // min 0, max all 0xFF, res 1, def and cur 0
};

// A firmware command packet received on the vendor OUT endpoint.
struct fw_command {
  bool well_formed = false;   // 24-byte header at least, magic 0xCDAB, length field consistent
  uint16_t length_field = 0;
  uint32_t opcode = 0;
  std::array<int32_t, 4> params{};
  bytes data;
  bytes raw;
};

// Builds a command packet as the host sends it: length field 20 + n, magic, opcode, params, data.
bytes build_fw_packet(uint32_t opcode, std::array<int32_t, 4> params = {}, const bytes& data = {});

// What a scripted command answers.
struct fw_reply {
  bytes data;                 // result data after the opcode echo
  bool raw = false;           // true: send `data` as the whole reply, without the echo
  bool none = false;          // true: send no reply at all (the host's read times out)

  static fw_reply echo(bytes data = {}) { return fw_reply{std::move(data), false, false}; }
  static fw_reply exactly(bytes reply) { return fw_reply{std::move(reply), true, false}; }
  static fw_reply silence() { return fw_reply{{}, false, true}; }
};
using fw_handler = std::function<fw_reply(const fw_command&)>;

// Status interrupt packets.
bytes control_change_status(uint8_t entity, uint8_t selector, uint8_t attribute, const bytes& value);
bytes button_status(uint8_t interface_number, uint8_t state);

// Frame marks carried by every emitted frame.
struct frame_mark {
  uint32_t camera = 0;
  uint32_t number = 0;
};
std::optional<frame_mark> read_frame_mark(const uint8_t* data, size_t size);  // needs 8 bytes
// The bytes a camera sends for a frame of `size` bytes (mark first, then a fixed pattern).
bytes frame_pattern(frame_mark mark, size_t size);
bool matches_frame_pattern(const uint8_t* data, size_t size, frame_mark mark);

// How one emitted frame goes on the wire.
struct frame_options {
  std::optional<bytes> data;         // pixel data; default: `frame_pattern` of the frame's size
  std::optional<size_t> size;        // pattern of this size (oversize or short frames)
  uint32_t payload_size = 0;         // bytes per payload, header included; 0: committed
                                     // dwMaxPayloadTransferSize (or the whole frame when that is 0)
  uint8_t header_length = 12;        // 2 or more; PTS from 6, SCR from 12; extra bytes are zero
  std::optional<uint32_t> pts;       // the PTS of every payload; default: the frame number
  bytes header_tail;                 // bytes after the first 12 of every payload's header; when
                                     // set, the header is 12 + its size long
  bool end_of_frame = true;          // EOF on the last payload with data
  bool header_only_eof = false;      // instead: EOF on an extra payload without data
  bool error = false;                // ERR bit on the payloads of the frame
  int error_payload = -1;            // with `error`: only this payload (from 0); -1 all
  bool toggle_fid = true;            // false: reuse the previous frame's FID
};

// ---------------------------------------------------------------------------------------------
// The running camera
// ---------------------------------------------------------------------------------------------

constexpr std::chrono::milliseconds default_wait{5000};

// The device side of one VideoStreaming interface.
class stream {
 public:
  virtual ~stream() = default;
  virtual uint8_t interface_number() const = 0;
  virtual uint8_t endpoint() const = 0;

  // Streaming runs from a commit until SET_INTERFACE, CLEAR_HALT of the endpoint, a reset, a
  // disconnect, or the host that claimed the interface closing the device; a stop drops what
  // waits on the endpoint.
  virtual bool streaming() const = 0;
  virtual bool wait_streaming(bool on, std::chrono::milliseconds timeout = default_wait) const = 0;
  virtual std::optional<probe_control> committed() const = 0;
  virtual probe_control current_probe() const = 0;

  // Overrides in every probe/commit answer (e.g. 0 for dwMaxVideoFrameSize).
  virtual void override_max_video_frame_size(std::optional<uint32_t> value) = 0;
  virtual void override_max_payload_size(std::optional<uint32_t> value) = 0;
  // The next `count` transfers the host submits on the video endpoint fail with a stall, as a
  // halted endpoint answers (a clear-halt does not end it); -1: every one.
  virtual void stall_transfers(int count) = 0;
  virtual int stalled_transfers() const = 0;  // how many were answered with a stall so far

  // Manual emission: queues one frame; returns its number (1, 2, ...). The frame is sized by
  // the committed setting, or by the current probe before any commit.
  virtual uint32_t emit_frame(const frame_options& options = {}) = 0;
  // Queues raw bytes as one bulk transfer (a payload made by hand).
  virtual void emit_payload(bytes payload) = 0;
  // Frame clock: while on and streaming, emits a frame per committed interval with `options`.
  // At most two frames wait on the endpoint; later ones are dropped (their numbers skipped).
  virtual void set_frame_clock(bool on, const frame_options& options = {}) = 0;
  // Called for every frame, manual or clocked, before it is cut into payloads: it may fill the
  // frame's options (data, PTS, header bytes) from the frame number. Runs with the camera locked.
  virtual void set_frame_writer(std::function<void(uint32_t number, frame_options& options)> writer) = 0;

  virtual uint32_t frames_emitted() const = 0;
  virtual size_t queued_transfers() const = 0;   // payloads waiting for the host
  virtual bool wait_drained(std::chrono::milliseconds timeout = default_wait) const = 0;
};

class camera {
 public:
  virtual ~camera() = default;
  virtual const camera_desc& description() const = 0;
  virtual const camera_layout& layout() const = 0;
  virtual uint32_t mark() const = 0;
  virtual uint8_t bus_number() const = 0;
  virtual uint8_t address() const = 0;
  virtual std::string sysfs_path() const = 0;    // /sys/devices/.../usb1/1-2
  virtual std::string device_node() const = 0;   // /dev/bus/usb/001/005
  virtual std::string port_path() const = 0;     // bus-ports-address, e.g. 1-2.3-5

  // VideoStreaming interfaces in descriptor order over all functions, or by function.
  virtual stream& stream_at(size_t index) = 0;
  virtual stream& stream_of(size_t function, size_t index) = 0;
  virtual size_t stream_count() const = 0;

  // Control table: created on first use when absent (so a test can add any control). An entry
  // for unit 0 of a VideoStreaming interface injects failures into its probe (selector 1) or
  // commit (selector 2) requests.
  virtual void set_control(uint8_t interface_number, uint8_t unit, uint8_t selector, control_value value) = 0;
  virtual control_value control(uint8_t interface_number, uint8_t unit, uint8_t selector) const = 0;
  virtual void fail_string_descriptors(bool fail) = 0;  // every string request stalls
  // Vendor requests on endpoint 0: the answer (IN data, or any value for OUT) or nullopt to stall.
  virtual void on_vendor_request(std::function<std::optional<bytes>(const control_request&)> handler) = 0;
  // Dynamic controls: every class request to `unit` of VideoControl interface `interface_number`
  // goes to the handler instead of the table (GET_* answer the bytes returned, SET_CUR succeeds
  // on any answer); nullopt stalls. The unit must be in the descriptors. Runs with the camera
  // locked, on umockdev's thread.
  using control_handler =
      std::function<std::optional<bytes>(uint8_t request, uint8_t selector, uint16_t length, const bytes& data_out)>;
  virtual void on_unit_control(uint8_t interface_number, uint8_t unit, control_handler handler) = 0;

  // Journal: control transfers the device received, and other usbdevfs operations. Requests
  // usbdevfs refuses before they reach the device (an interface a kernel driver holds) are absent.
  virtual std::vector<control_request> requests() const = 0;
  virtual std::vector<usb_event> events() const = 0;
  virtual void clear_journal() = 0;
  virtual bool claimed(uint8_t interface_number) const = 0;
  virtual uint8_t alternate_setting(uint8_t interface_number) const = 0;
  virtual bool driver_bound(uint8_t interface_number) const = 0;

  // Status interrupt endpoint of a function: packets wait until the host reads them.
  virtual void queue_status(bytes packet, size_t function = 0) = 0;
  virtual size_t queued_status(size_t function = 0) const = 0;

  // Vendor command endpoints: replies by opcode; unknown opcodes get the default handler
  // (initially: the opcode echo with no data). Malformed packets get no reply. Handlers (these
  // and the vendor request handler) run on umockdev's thread with the camera locked: they may
  // call the camera (the lock is recursive) but must not wait for the host.
  virtual void on_command(uint32_t opcode, fw_handler handler) = 0;
  virtual void on_any_command(fw_handler handler) = 0;
  virtual std::vector<fw_command> commands() const = 0;

  // URBs the host has in flight on an endpoint (0x80 bit for IN).
  virtual size_t pending_transfers(uint8_t endpoint) const = 0;
  virtual bool wait_pending_transfers(uint8_t endpoint, size_t count,
                                      std::chrono::milliseconds timeout = default_wait) const = 0;
  // Waits until `condition` holds; it is checked whenever the device changes state.
  virtual bool wait_until(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout = default_wait) const = 0;

  // Disconnect mode: transfers in flight complete with ENODEV, every later call fails with it.
  virtual void disconnect() = 0;
  virtual bool connected() const = 0;
};

// The umockdev testbed with its cameras. One at a time per process (std::logic_error otherwise).
// Destroy it after every libusb context that used it has exited.
class testbed {
 public:
  testbed();   // std::runtime_error when not running under umockdev-wrapper
  ~testbed();
  testbed(const testbed&) = delete;
  testbed& operator=(const testbed&) = delete;

  static bool in_wrapper();  // LD_PRELOAD names the umockdev preload library

  // Plugs a camera in: sysfs entries (with the hubs of its port path), its device node with the
  // ioctl handler, and an "add" uevent when `announce`. A libusb context created afterwards
  // finds it at once; one that already runs learns of it from the uevent, asynchronously (its
  // hot-plug callback fires, or its device list shows it a little later).
  std::shared_ptr<camera> add(camera_desc desc, bool announce = true);
  // Unplugs: disconnect mode, a "remove" uevent when `announce`, then the sysfs entry goes.
  void remove(const std::shared_ptr<camera>& cam, bool announce = true);
  std::vector<std::shared_ptr<camera>> cameras() const;  // plugged in, in plug order

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace usbsim
