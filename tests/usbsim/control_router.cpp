/*
 * Answers the control transfers sent to endpoint 0 of the simulated device. handle() asks the
 * device core whether the client may use the interface, lets route() split the request by its type
 * bits, then trims the reply and journals it. Class requests on a control interface are served
 * from a table of controls seeded from the device description, unless a handler is registered for
 * that unit; those on a streaming interface go to its stream_endpoint. Injected failures are
 * counters inside the table entries. The last error of each control interface is kept between
 * requests, so a host can stall first and ask for the reason afterwards.
 */
#include "control_router.h"

#include <algorithm>
#include <cerrno>

#include "uvc_codes.h"
#include "wire.h"

namespace usbsim {
namespace {

// UVC request error codes.
constexpr uint8_t error_none = 0x00;
constexpr uint8_t error_invalid_unit = 0x05;
constexpr uint8_t error_invalid_control = 0x06;
constexpr uint8_t error_invalid_request = 0x07;

// Selector of each bmControls bit.
constexpr uint8_t camera_terminal_selector[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x09, 0x0A, 0x0B, 0x0C,
                                               0x0D, 0x0E, 0x0F, 0x10, 0x00, 0x00, 0x08, 0x11, 0x12, 0x13, 0x14};
// The array index is the bit number, so bit 0 enables selector 0x02 and bit 8 enables selector
// 0x01. Unlike the camera table, it has no zero entries for unassigned bits, so its loop needs no
// test for them.
constexpr uint8_t processing_unit_selector[] = {0x02, 0x03, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0C, 0x01, 0x04,
                                               0x05, 0x10, 0x0B, 0x0D, 0x0E, 0x0F, 0x11, 0x12, 0x13};

// Builds a string descriptor by widening each char to two bytes with a zero high byte, which suits
// plain ASCII text. The length byte is filled in last: "abc" gives 8 bytes. It can express at most
// 126 characters (2 + 2 * 126 = 254).
bytes utf16_string(const std::string& text) {
  bytes out{0, 3};
  for (char c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  out[0] = static_cast<uint8_t>(out.size());
  return out;
}

// Returns a pointer into the entry, valid while that entry stays in place. Null means the request
// code does not read a stored value, which unit_request() turns into an invalid request error.
const bytes* value_for(const control_value& c, uint8_t request) {
  switch (request) {
    case get_cur: return &c.cur;
    case get_min: return &c.min;
    case get_max: return &c.max;
    case get_res: return &c.res;
    case get_def: return &c.def;
    default: return nullptr;
  }
}

}  // namespace

// Reads exactly eight bytes, with the 16-bit fields in little-endian order whatever the host:
// bytes 00 02 become 0x0200.
setup_packet setup_packet::parse(const uint8_t* b) {
  setup_packet s;
  s.request_type = b[0];
  s.request = b[1];
  s.value = static_cast<uint16_t>(b[2] | b[3] << 8);
  s.index = static_cast<uint16_t>(b[4] | b[5] << 8);
  s.length = static_cast<uint16_t>(b[6] | b[7] << 8);
  return s;
}

// Gives a control the widest range its size allows. The byte arrays are little-endian, so for
// length 2 the maximum is 65535 and the resolution {1, 0} is a step of 1. A zero length leaves all
// arrays empty, hence the test before res[0].
control_value control_value::of_length(uint16_t length) {
  control_value c;
  c.length = length;
  c.cur.assign(length, 0);
  c.min.assign(length, 0);
  c.max.assign(length, 0xFF);
  c.res.assign(length, 0);
  if (length) c.res[0] = 1;
  c.def.assign(length, 0);
  return c;
}

// The core and the stream endpoints are only referenced here, so they must outlive the router. The
// core's description and layout must already be complete, because the control table is filled from
// them once.
control_router::control_router(device_core& core, std::vector<stream_endpoint*> streams)
    : core_(core), streams_(std::move(streams)) {
  add_default_controls();
}

void control_router::add_default_controls() {
  for (size_t f = 0; f < core_.desc.functions.size(); ++f) {
    const auto& fn = core_.desc.functions[f];
    const uint8_t vc = core_.layout.functions[f].control_interface;
    // Unit 0 addresses the control interface itself rather than a unit or terminal.
    controls_[{vc, 0, vc_video_power_mode_control}] = control_value::of_length(1);
    control_value error_code = control_value::of_length(1);
    // Without the 0x02 bit a SET_CUR on this control is refused. Its GET_CUR is answered in
    // unit_request() before the table is searched, so this entry serves the other requests, such
    // as GET_LEN and GET_INFO.
    error_code.info = 0x01;
    controls_[{vc, 0, vc_request_error_code_control}] = error_code;
    if (fn.camera_terminal) {
      for (size_t bit = 0; bit < std::size(camera_terminal_selector); ++bit) {
        const uint8_t sel = camera_terminal_selector[bit];
        // A zero selector marks a bit with no control assigned, which must not create a table
        // entry.
        if (sel && (fn.camera_terminal->controls >> bit & 1))
          controls_[{vc, fn.camera_terminal->id, sel}] = control_value::of_length(camera_terminal_control_length(sel));
      }
    }
    for (const auto& su : fn.selector_units) {
      control_value input = control_value::of_length(1);
      // Input pins are numbered from 1, so a unit with three sources accepts 1 to 3 and starts at
      // 1.
      input.min = {1};
      input.max = {static_cast<uint8_t>(su.sources.size())};
      input.cur = input.def = {1};
      controls_[{vc, su.id, 0x01}] = input;
    }
    for (const auto& pu : fn.processing_units)
      for (size_t bit = 0; bit < std::size(processing_unit_selector); ++bit) {
        const uint8_t sel = processing_unit_selector[bit];
        if (pu.controls >> bit & 1) controls_[{vc, pu.id, sel}] = control_value::of_length(processing_unit_control_length(sel));
      }
    // Bit n of an extension unit's bitmap stands for selector n + 1, so bit 0 of the second byte
    // enables selector 9. All controls of one unit share the same length.
    for (const auto& xu : fn.extension_units)
      for (size_t bit = 0; bit < xu.controls.size() * 8; ++bit)
        if (xu.controls[bit / 8] >> (bit % 8) & 1)
          controls_[{vc, xu.id, static_cast<uint8_t>(bit + 1)}] = control_value::of_length(xu.control_length);
  }
}

// Replaces the whole entry, including any failure counters still pending in it. Adding an entry
// also makes has_unit() accept its unit.
void control_router::set_control(uint8_t interface_number, uint8_t unit, uint8_t selector, control_value value) {
  controls_[{interface_number, unit, selector}] = std::move(value);
}

control_value control_router::control(uint8_t interface_number, uint8_t unit, uint8_t selector) const {
  auto it = controls_.find({interface_number, unit, selector});
  return it == controls_.end() ? control_value{} : it->second;
}

control_router::result control_router::handle(UMockdevIoctlClient* client, const setup_packet& setup,
                                              const bytes& data_out) {
  // The payload is journalled only for host-to-device requests. The outcome fields are filled in
  // after routing.
  control_request entry{setup.request_type, setup.request, setup.value, setup.index, setup.length,
                        setup.device_to_host() ? bytes{} : data_out, {}, false};
  result r;
  // Only requests whose recipient is an interface need this check; the low byte of the index names
  // it. A refused request is neither routed nor journalled, so it cannot change a control or use
  // up an injected failure.
  if ((setup.request_type & 0x1F) == 0x01) r.submit_error = core_.check_interface(client, setup.index & 0xFF);
  if (!r.submit_error) {
    r.outcome = route(setup, data_out);
    // A device may not send more than the host asked for. This lets a host read the first 9 bytes
    // of the configuration descriptor to learn its total length.
    if (r.outcome.data.size() > setup.length) r.outcome.data.resize(setup.length);
    entry.stalled = r.outcome.stalled;
    entry.data_in = r.outcome.data;
    core_.requests.push_back(std::move(entry));
  }
  core_.changed.notify_all();
  return r;
}

// Bits 5 and 6 hold the request type: 0xA1 & 0x60 is 0x20, a class request. The fourth value,
// 0x60, stalls.
control_outcome control_router::route(const setup_packet& setup, const bytes& data_out) {
  switch (setup.request_type & 0x60) {
    case 0x00: return standard_request(setup);
    case 0x20: return class_request(setup, data_out);
    case 0x40: return vendor_request(setup, data_out);
    default: return control_outcome::stall();
  }
}

control_outcome control_router::standard_request(const setup_packet& s) const {
  constexpr uint8_t get_status = 0x00, get_descriptor = 0x06, get_configuration = 0x08, get_interface = 0x0A;
  if (!s.device_to_host()) return control_outcome{};  // SET_FEATURE, CLEAR_FEATURE, ... accepted
  switch (s.request) {
    case get_status: return control_outcome{false, bytes{0, 0}};
    // Matches the configuration value written by build_configuration_descriptor().
    case get_configuration: return control_outcome{false, bytes{1}};
    case get_interface: {
      const unsigned i = s.index & 0xFF;
      if (!core_.has_interface(i)) return control_outcome::stall();
      return control_outcome{false, bytes{core_.interfaces[i].alternate_setting}};
    }
    case get_descriptor: break;
    default: return control_outcome::stall();
  }
  // The high byte of the value is the descriptor type and the low byte its index, so 0x0302 asks
  // for string 2.
  switch (s.value >> 8) {
    case 1: return control_outcome{false, core_.device_descriptor};
    case 2:
      if ((s.value & 0xFF) != 0) return control_outcome::stall();
      return control_outcome{false, core_.configuration_descriptor};
    case 3: return string_descriptor(static_cast<uint8_t>(s.value & 0xFF));
    default: return control_outcome::stall();
  }
}

// Indices 1 to 3 must match those placed in the device descriptor, where an empty text is given
// index 0. The failure switch also covers index 0, the list of language ids.
control_outcome control_router::string_descriptor(uint8_t index) const {
  if (fail_strings_) return control_outcome::stall();
  const camera_desc& d = core_.desc;
  switch (index) {
    case 0: return control_outcome{false, bytes{4, 3, 0x09, 0x04}};
    case 1: return d.manufacturer.empty() ? control_outcome::stall() : control_outcome{false, utf16_string(d.manufacturer)};
    case 2: return d.product.empty() ? control_outcome::stall() : control_outcome{false, utf16_string(d.product)};
    case 3: return d.serial.empty() ? control_outcome::stall() : control_outcome{false, utf16_string(d.serial)};
    default: return control_outcome::stall();
  }
}

bool control_router::is_control_interface(uint8_t interface_number) const {
  return std::any_of(core_.layout.functions.begin(), core_.layout.functions.end(),
                     [&](const function_layout& f) { return f.control_interface == interface_number; });
}

stream_endpoint* control_router::stream_on(uint8_t interface_number) const {
  for (stream_endpoint* s : streams_)
    if (s->interface_number() == interface_number) return s;
  return nullptr;
}

// Separates an unknown unit from a known unit without the requested control, since the two report
// different error codes. A handler set with on_unit_control() does not count, so its unit must be
// described or have a table entry.
bool control_router::has_unit(uint8_t interface_number, uint8_t unit) const {
  if (unit == 0) return true;
  for (size_t f = 0; f < core_.layout.functions.size(); ++f) {
    if (core_.layout.functions[f].control_interface != interface_number) continue;
    const auto& fn = core_.desc.functions[f];
    if (fn.camera_terminal && fn.camera_terminal->id == unit) return true;
    if (fn.output_terminal_id == unit) return true;
    for (const auto& pu : fn.processing_units)
      if (pu.id == unit) return true;
    for (const auto& su : fn.selector_units)
      if (su.id == unit) return true;
    for (const auto& xu : fn.extension_units)
      if (xu.id == unit) return true;
  }
  // Controls a test added by hand make their unit exist.
  return std::any_of(controls_.begin(), controls_.end(), [&](const auto& c) {
    return std::get<0>(c.first) == interface_number && std::get<1>(c.first) == unit;
  });
}

control_outcome control_router::class_request(const setup_packet& s, const bytes& data_out) {
  if ((s.request_type & 0x1F) != 0x01) return control_outcome::stall();  // interface requests only
  const uint8_t interface_number = static_cast<uint8_t>(s.index & 0xFF);
  // An index of 0x0200 with a value of 0x0300 means interface 0, unit 2, selector 3.
  const key k{interface_number, static_cast<uint8_t>(s.index >> 8), static_cast<uint8_t>(s.value >> 8)};
  // Injected failures come before the interface is looked up, so they work for streaming controls
  // too. They leave the stored error code unchanged. If both counters are set, the stalls are used
  // up first.
  if (injected_stall(k)) return control_outcome::stall();
  if (injected_silence(k)) return control_outcome::silence();
  control_outcome outcome;
  if (is_control_interface(interface_number))
    outcome = unit_request(interface_number, s, data_out);
  else if (stream_endpoint* st = stream_on(interface_number))
    outcome = st->handle_control(s.request, static_cast<uint8_t>(s.value >> 8), s.length, data_out);
  else
    return control_outcome::stall();
  // Runs after the request has taken effect: a shortened SET_CUR on a table control has already
  // stored its full value.
  apply_short_reply(k, s.device_to_host(), outcome);
  return outcome;
}

// Counts down once per request, whatever the request code: a count of 2 stalls two requests and
// lets the third through.
bool control_router::injected_stall(const key& k) {
  auto it = controls_.find(k);
  if (it == controls_.end() || it->second.stall_count <= 0) return false;
  --it->second.stall_count;
  return true;
}

bool control_router::injected_silence(const key& k) {
  auto it = controls_.find(k);
  if (it == controls_.end() || it->second.unanswered_count <= 0) return false;
  --it->second.unanswered_count;
  return true;
}

// A stalled request does not use up a short reply. Data is only ever cut: a 2-byte answer with a
// short length of 5 stays at 2 bytes, yet still consumes one count.
void control_router::apply_short_reply(const key& k, bool device_to_host, control_outcome& outcome) {
  auto it = controls_.find(k);
  if (outcome.stalled || it == controls_.end() || it->second.short_count <= 0) return;
  --it->second.short_count;
  if (device_to_host)
    outcome.data.resize(std::min<size_t>(outcome.data.size(), it->second.short_length));
  else
    outcome.accepted = it->second.short_length;  // the data stage ends early
}

control_outcome control_router::unit_request(uint8_t interface_number, const setup_packet& s, const bytes& data_out) {
  const uint8_t unit = static_cast<uint8_t>(s.index >> 8);
  const uint8_t selector = static_cast<uint8_t>(s.value >> 8);
  // The first access creates a zero entry, which equals error_none.
  uint8_t& error = error_codes_[interface_number];
  // Must come before the normal path, which would clear the code on success. Reading it does not
  // reset it.
  if (unit == 0 && selector == vc_request_error_code_control && s.request == get_cur)
    return control_outcome{false, bytes{error}};
  auto fail = [&](uint8_t code) {
    error = code;
    return control_outcome::stall();
  };
  if (!has_unit(interface_number, unit)) return fail(error_invalid_unit);
  // A registered handler takes over the whole unit, for reads and writes alike, so table entries
  // of that unit are not consulted. An empty answer becomes an invalid control error.
  if (auto handler = dynamic_.find({interface_number, unit}); handler != dynamic_.end()) {
    std::optional<bytes> answer = handler->second(s.request, selector, s.length, data_out);
    if (!answer) return fail(error_invalid_control);
    error = error_none;
    if (!s.device_to_host()) return control_outcome{};
    answer->resize(std::min<size_t>(answer->size(), s.length));
    return control_outcome{false, *answer};
  }
  auto it = controls_.find({interface_number, unit, selector});
  if (it == controls_.end()) return fail(error_invalid_control);
  control_value& c = it->second;

  control_outcome outcome;
  if (s.request == set_cur) {
    // A write needs the 0x02 info bit, and both the announced length and the actual payload must
    // equal the control's length.
    if (!(c.info & 0x02) || s.length != c.length || data_out.size() != c.length) return fail(error_invalid_request);
    c.cur = data_out;
  } else if (s.request == get_len) {
    put_u16(outcome.data, c.length);
  } else if (s.request == get_info) {
    outcome.data = {c.info};
  } else if (const bytes* v = value_for(c, s.request); v && (c.info & 0x01)) {
    outcome.data = *v;
  } else {
    return fail(error_invalid_request);
  }
  error = error_none;
  return outcome;
}

// With no handler, or an empty answer from it, the request stalls. For a host-to-device request
// the answer only signals acceptance and its bytes are dropped.
control_outcome control_router::vendor_request(const setup_packet& s, const bytes& data_out) {
  if (!vendor_) return control_outcome::stall();
  control_request request{s.request_type, s.request, s.value, s.index, s.length, data_out, {}, false};
  std::optional<bytes> answer = vendor_(request);
  if (!answer) return control_outcome::stall();
  return control_outcome{false, s.device_to_host() ? *answer : bytes{}};
}

}  // namespace usbsim
