// Builds the USB and UVC class descriptors of a simulated camera from its description.
#include <cstring>
#include <set>
#include <stdexcept>

#include "negotiation.h"
#include <algorithm>

#include "usbsim.h"
#include "wire.h"

namespace usbsim {
namespace {

constexpr uint8_t cs_interface = 0x24;
constexpr uint8_t cs_endpoint = 0x25;
constexpr uint8_t video_class = 0x0E;

// Appends a block whose first byte is its own length, filled by `body`.
template <typename Body>
void block(bytes& out, Body body) {
  // The start is kept as an index because appending may reallocate the buffer. The length byte
  // counts itself, so a body of 8 bytes yields 9; a block can therefore hold at most 255 bytes.
  const size_t start = out.size();
  out.push_back(0);
  body(out);
  out[start] = static_cast<uint8_t>(out.size() - start);
}

// Index 0 tells the host that there is no such string, so it will not ask for one that
// string_descriptor() would stall.
uint8_t string_index(const std::string& text, uint8_t index) { return text.empty() ? 0 : index; }

// The endpoint count is taken as given: the caller must append exactly that many endpoint
// descriptors before the next interface.
void interface_descriptor(bytes& out, uint8_t number, uint8_t endpoints, uint8_t cls, uint8_t subclass,
                          uint8_t protocol) {
  block(out, [&](bytes& b) {
    put_u8(b, 4);
    put_u8(b, number);
    put_u8(b, 0);  // alternate setting
    put_u8(b, endpoints);
    put_u8(b, cls);
    put_u8(b, subclass);
    put_u8(b, protocol);
    put_u8(b, 0);
  });
}

void endpoint_descriptor(bytes& out, const camera_desc& desc, uint8_t address, uint8_t attributes,
                         uint16_t max_packet, uint8_t interval) {
  block(out, [&](bytes& b) {
    put_u8(b, 5);
    put_u8(b, address);
    put_u8(b, attributes);
    put_u16(b, max_packet);
    put_u8(b, interval);
  });
  // The companion must directly follow its endpoint, so it is written here rather than by the
  // callers. Other descriptors of the endpoint come after it.
  if (desc.bcd_usb >= 0x0300) {
    block(out, [&](bytes& b) {  // SuperSpeed endpoint companion
      put_u8(b, 0x30);
      put_u8(b, 0);
      put_u8(b, 0);
      // Bytes per interval apply to periodic endpoints; here that is the interrupt type (3), while
      // bulk endpoints report 0.
      put_u16(b, attributes == 3 ? max_packet : 0);
    });
  }
}

// SuperSpeed fixes the bulk packet size at 1024, so the described size counts only below USB 3.0.
uint16_t bulk_packet_size(const camera_desc& desc, uint16_t wanted) {
  return desc.bcd_usb >= 0x0300 ? 1024 : wanted;
}

// Writes the interval type byte: 0 announces a continuous range, any other value is the number of
// discrete intervals. It is separate from interval_values() because frame-based descriptors put a
// field between the two. Both must choose the range in the same way.
void intervals(bytes& b, const frame_desc& frame) {
  if (frame.range) {
    put_u8(b, 0);
    return;
  }
  put_u8(b, frame.intervals.size());
}

// A range takes 12 bytes and a list 4 bytes per entry. When a range is set, the list is ignored.
void interval_values(bytes& b, const frame_desc& frame) {
  if (frame.range) {
    put_u32(b, frame.range->min);
    put_u32(b, frame.range->max);
    put_u32(b, frame.range->step);
    return;
  }
  for (uint32_t i : frame.intervals) put_u32(b, i);
}

void frame_descriptor(bytes& out, const format_desc& format, const frame_desc& frame, uint8_t index) {
  const uint32_t size = frame_bytes(format, frame);
  const uint32_t interval = default_interval(frame);
  // Intervals are in units of 100 ns, so this gives bits per second: 614400 bytes every 333333
  // units is 147456147. The product needs 64 bits, and a zero interval gives 0 instead of a
  // division by zero.
  const uint64_t bit_rate = interval ? uint64_t(size) * 8 * 10000000 / interval : 0;
  block(out, [&](bytes& b) {
    put_u8(b, cs_interface);
    // Each frame subtype is one above the subtype format_descriptor() writes for the same kind.
    put_u8(b, format.kind == format_kind::uncompressed ? 5 : format.kind == format_kind::mjpeg ? 7 : 0x11);
    put_u8(b, index);
    put_u8(b, frame.capabilities);
    put_u16(b, frame.width);
    put_u16(b, frame.height);
    put_u32(b, bit_rate);
    put_u32(b, bit_rate);
    // Frame-based descriptors carry no maximum frame size and have bytes per line after the
    // interval type instead. The field order is fixed by the format, so the branches cannot be
    // merged.
    if (format.kind == format_kind::frame_based) {
      put_u32(b, interval);
      intervals(b, frame);
      // Without an explicit stride it is derived from the width: 1280 pixels at 16 bits give 2560
      // bytes.
      put_u32(b, frame.bytes_per_line ? frame.bytes_per_line : uint32_t(frame.width) * format.bits_per_pixel / 8);
    } else {
      put_u32(b, size);
      put_u32(b, interval);
      intervals(b, frame);
    }
    interval_values(b, frame);
  });
}

// Writes one format followed by its frames and a colour matching block. Hosts attach frames to the
// format before them, so this order matters.
void format_descriptor(bytes& out, const format_desc& format, uint8_t index) {
  block(out, [&](bytes& b) {
    put_u8(b, cs_interface);
    const uint8_t subtype = format.kind == format_kind::uncompressed ? 4 : format.kind == format_kind::mjpeg ? 6 : 0x10;
    put_u8(b, subtype);
    put_u8(b, index);
    put_u8(b, format.frames.size());
    // MJPEG descriptors have no GUID or bits per pixel, so those fields of the description are not
    // written for this kind.
    if (format.kind == format_kind::mjpeg) {
      put_u8(b, 0);  // bmFlags
    } else {
      b.insert(b.end(), format.guid_format.begin(), format.guid_format.end());
      put_u8(b, format.bits_per_pixel);
    }
    put_u8(b, format.default_frame_index);
    put_u8(b, 0);  // aspect ratio
    put_u8(b, 0);
    put_u8(b, 0);  // interlace flags
    put_u8(b, 0);  // copy protect
    if (format.kind == format_kind::frame_based) put_u8(b, format.variable_size ? 1 : 0);
  });
  // Frame indices start at 1, and default_frame_index uses the same numbering.
  for (size_t i = 0; i < format.frames.size(); ++i)
    frame_descriptor(out, format, format.frames[i], static_cast<uint8_t>(i + 1));
  block(out, [](bytes& b) {  // colour matching
    put_u8(b, cs_interface);
    put_u8(b, 0x0D);
    put_u8(b, 1);
    put_u8(b, 1);
    put_u8(b, 4);
  });
}

// The formats are built first because the input header, which precedes them, states the total size
// of both. Extra bytes from the description are included in that total.
bytes streaming_class_descriptors(const streaming_desc& s, const streaming_layout& where, uint8_t terminal_link) {
  bytes formats;
  for (size_t i = 0; i < s.formats.size(); ++i) format_descriptor(formats, s.formats[i], static_cast<uint8_t>(i + 1));
  formats.insert(formats.end(), s.extra_class_bytes.begin(), s.extra_class_bytes.end());

  bytes out;
  // Thirteen fixed bytes plus one control byte per format, so two formats give 15. This must agree
  // with what the block below writes.
  const size_t header_length = 13 + s.formats.size();
  block(out, [&](bytes& b) {
    put_u8(b, cs_interface);
    put_u8(b, 1);  // input header
    put_u8(b, s.formats.size());
    put_u16(b, header_length + formats.size());
    put_u8(b, where.endpoint);
    put_u8(b, 0);  // bmInfo
    put_u8(b, terminal_link);
    put_u8(b, 0);  // still capture
    put_u8(b, 0);  // trigger support
    put_u8(b, 0);  // trigger usage
    put_u8(b, 1);  // bControlSize
    for (size_t i = 0; i < s.formats.size(); ++i) put_u8(b, 0);
  });
  out.insert(out.end(), formats.begin(), formats.end());
  return out;
}

void bitmap(bytes& b, uint64_t bits, size_t size) { put_le(b, bits, size); }

// Writes the terminals and units in a fixed order: camera, selectors, processing, extension, then
// output. last_unit follows the most recent id so that the output terminal can name its source.
bytes control_class_units(const video_function_desc& f) {
  bytes out;
  uint8_t last_unit = 0;
  if (f.camera_terminal) {
    const auto& ct = *f.camera_terminal;
    block(out, [&](bytes& b) {
      put_u8(b, cs_interface);
      put_u8(b, 2);
      put_u8(b, ct.id);
      put_u16(b, 0x0201);
      put_u8(b, 0);  // associated terminal
      put_u8(b, 0);  // iTerminal
      put_u16(b, ct.focal_length_min);
      put_u16(b, ct.focal_length_max);
      put_u16(b, ct.ocular_focal_length);
      // The bitmap size must match the three bytes written next; add_default_controls() reads the
      // same bits to decide which controls exist.
      put_u8(b, 3);
      bitmap(b, ct.controls, 3);
    });
    last_unit = ct.id;
  }
  for (const auto& su : f.selector_units) {
    block(out, [&](bytes& b) {
      put_u8(b, cs_interface);
      put_u8(b, 4);
      put_u8(b, su.id);
      put_u8(b, su.sources.size());
      b.insert(b.end(), su.sources.begin(), su.sources.end());
      put_u8(b, 0);  // iSelector
    });
    last_unit = su.id;
  }
  for (const auto& pu : f.processing_units) {
    block(out, [&](bytes& b) {
      put_u8(b, cs_interface);
      put_u8(b, 5);
      put_u8(b, pu.id);
      put_u8(b, pu.source_id);
      put_u16(b, pu.max_multiplier);
      put_u8(b, 3);
      bitmap(b, pu.controls, 3);
      put_u8(b, 0);                                  // iProcessing
      // This field exists from UVC 1.1 on, making the block 13 bytes instead of 12.
      if (f.bcd_uvc >= 0x0110) put_u8(b, 0);         // bmVideoStandards
    });
    last_unit = pu.id;
  }
  for (const auto& xu : f.extension_units) {
    block(out, [&](bytes& b) {
      put_u8(b, cs_interface);
      put_u8(b, 6);
      put_u8(b, xu.id);
      b.insert(b.end(), xu.code.begin(), xu.code.end());
      put_u8(b, xu.num_controls);
      put_u8(b, 1);  // bNrInPins
      put_u8(b, xu.source_id);
      put_u8(b, xu.controls.size());
      b.insert(b.end(), xu.controls.begin(), xu.controls.end());
      put_u8(b, 0);  // iExtension
    });
    last_unit = xu.id;
  }
  // An output terminal id of 0 leaves the terminal out.
  if (f.output_terminal_id) {
    block(out, [&](bytes& b) {
      put_u8(b, cs_interface);
      put_u8(b, 3);
      put_u8(b, f.output_terminal_id);
      put_u16(b, 0x0101);  // streaming
      put_u8(b, 0);
      // The source is the last block written: an extension unit if there is one, otherwise a
      // processing unit, and so on back to the camera terminal. It is 0 when none exists.
      put_u8(b, last_unit);
      put_u8(b, 0);
    });
  }
  out.insert(out.end(), f.extra_class_bytes.begin(), f.extra_class_bytes.end());
  return out;
}

bytes control_class_descriptors(const video_function_desc& f, const function_layout& where) {
  const bytes units = control_class_units(f);
  bytes out;
  block(out, [&](bytes& b) {
    put_u8(b, cs_interface);
    put_u8(b, 1);
    put_u16(b, f.bcd_uvc);
    // The total covers this header, 12 bytes plus one per stream, and all the units after it. The
    // units are therefore built beforehand.
    put_u16(b, 12 + where.streams.size() + units.size());
    put_u32(b, f.clock_frequency);
    put_u8(b, where.streams.size());
    for (const auto& s : where.streams) put_u8(b, s.interface_number);
  });
  out.insert(out.end(), units.begin(), units.end());
  return out;
}

// Writes one function in interface order. The streams of the description and of the layout are
// matched by index, so both lists must have the same length and order.
void video_function(bytes& out, const camera_desc& desc, const video_function_desc& f, const function_layout& where) {
  const uint8_t protocol = f.bcd_uvc >= 0x0150 ? 1 : 0;
  block(out, [&](bytes& b) {  // interface association
    put_u8(b, 0x0B);
    put_u8(b, where.control_interface);
    // An association covers a contiguous run of interfaces. layout_of() guarantees this by placing
    // placeholders only between functions.
    put_u8(b, 1 + where.streams.size());
    put_u8(b, video_class);
    put_u8(b, 3);
    put_u8(b, 0);
    put_u8(b, 0);
  });
  interface_descriptor(out, where.control_interface, where.status_endpoint ? 1 : 0, video_class, 1, protocol);
  const bytes vc = control_class_descriptors(f, where);
  out.insert(out.end(), vc.begin(), vc.end());
  if (where.status_endpoint) {
    endpoint_descriptor(out, desc, where.status_endpoint, 3, 16, 8);
    // The class-specific endpoint block repeats the 16-byte transfer size given to the status
    // endpoint above.
    block(out, [](bytes& b) {
      put_u8(b, cs_endpoint);
      put_u8(b, 3);
      put_u16(b, 16);
    });
  }
  const uint8_t terminal_link = f.output_terminal_id;
  for (size_t i = 0; i < f.streams.size(); ++i) {
    const auto& s = f.streams[i];
    interface_descriptor(out, where.streams[i].interface_number, 1, video_class, 2, protocol);
    const bytes vs = streaming_class_descriptors(s, where.streams[i], terminal_link);
    out.insert(out.end(), vs.begin(), vs.end());
    endpoint_descriptor(out, desc, where.streams[i].endpoint, 2, bulk_packet_size(desc, s.max_packet_size), 0);
  }
}

// Hands out IN endpoint numbers not named explicitly by the description.
class endpoint_pool {
 public:
  // Reserves every explicitly named number before any is handed out, so an automatic choice for an
  // early stream cannot collide with an address named later. The mask drops the direction bit:
  // 0x83 reserves 3.
  explicit endpoint_pool(const camera_desc& desc) {
    if (desc.vendor) taken_.insert(desc.vendor->in_endpoint & 0x0F);
    for (const auto& f : desc.functions) {
      if (f.status_endpoint_address) taken_.insert(f.status_endpoint_address & 0x0F);
      for (const auto& s : f.streams)
        if (s.endpoint) taken_.insert(s.endpoint & 0x0F);
    }
  }
  uint8_t in(uint8_t wanted) {
    // Explicit addresses are returned as they are, with no check for duplicates.
    if (wanted) return wanted;
    // Takes the lowest free number; a successful insert both tests and reserves it. Number 0 is
    // left out because it is the control endpoint. If 1 is taken, the result is 0x82.
    for (uint8_t n = 1; n < 16; ++n)
      if (taken_.insert(n).second) return static_cast<uint8_t>(0x80 | n);
    throw std::invalid_argument("usbsim: no IN endpoint left");
  }

 private:
  std::set<uint8_t> taken_;
};

}  // namespace

// The first four bytes of the GUID are the code itself and the rest is the common tail for such
// formats. Exactly four characters are copied, so the argument must have at least that many.
guid guid_from_fourcc(const char* fourcc) {
  guid g{0, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::memcpy(g.data(), fourcc, 4);
  return g;
}

format_desc uncompressed_format(const char* fourcc, uint8_t bits_per_pixel, std::vector<frame_desc> frames) {
  format_desc f;
  f.kind = format_kind::uncompressed;
  f.guid_format = guid_from_fourcc(fourcc);
  f.bits_per_pixel = bits_per_pixel;
  f.frames = std::move(frames);
  return f;
}

format_desc mjpeg_format(std::vector<frame_desc> frames) {
  format_desc f;
  f.kind = format_kind::mjpeg;
  f.guid_format = guid{'M', 'J', 'P', 'G'};
  f.frames = std::move(frames);
  return f;
}

format_desc frame_based_format(const char* fourcc, uint8_t bits_per_pixel, std::vector<frame_desc> frames) {
  format_desc f = uncompressed_format(fourcc, bits_per_pixel, std::move(frames));
  f.kind = format_kind::frame_based;
  return f;
}

// Relies on a default camera_desc having one function with one stream; at() throws otherwise. The
// result has an uncompressed format with two frame sizes, an MJPEG format with a continuous
// interval range, and one extension unit.
camera_desc basic_camera(uint16_t bcd_uvc) {
  camera_desc desc;
  auto& f = desc.functions.at(0);
  f.bcd_uvc = bcd_uvc;
  frame_desc vga;
  // In units of 100 ns these are 30 and 15 frames per second.
  vga.intervals = {333333, 666666};
  frame_desc hd;
  hd.width = 1280;
  hd.height = 720;
  frame_desc mjpeg_vga;
  mjpeg_vga.intervals.clear();
  mjpeg_vga.range = interval_range{};
  f.streams.at(0).formats = {uncompressed_format("YUY2", 16, {vga, hd}), mjpeg_format({mjpeg_vga})};
  extension_unit_desc xu;
  for (size_t i = 0; i < xu.code.size(); ++i) xu.code[i] = static_cast<uint8_t>(0xA0 + i);
  f.extension_units = {xu};
  return desc;
}

// Assigns interface numbers and endpoint addresses in one pass. The result depends only on the
// description, so separate calls with the same description agree.
camera_layout layout_of(const camera_desc& desc) {
  camera_layout layout;
  endpoint_pool endpoints(desc);
  uint8_t next = 0;
  // Consumes consecutive placeholder numbers from the current position. With placeholder 0 and one
  // single-stream function, the control interface becomes 1 and the stream 2.
  const auto skip_placeholders = [&] {
    while (std::find(desc.placeholder_interfaces.begin(), desc.placeholder_interfaces.end(), next) !=
           desc.placeholder_interfaces.end())
      layout.placeholders.push_back(next++);
  };
  for (const auto& f : desc.functions) {
    skip_placeholders();
    function_layout fl;
    fl.control_interface = next++;
    // The status endpoint is chosen before the streams: with no explicit addresses it gets 0x81
    // and the first stream 0x82.
    fl.status_endpoint = f.status_endpoint ? endpoints.in(f.status_endpoint_address) : 0;
    for (const auto& s : f.streams) fl.streams.push_back({next++, endpoints.in(s.endpoint)});
    layout.functions.push_back(fl);
  }
  skip_placeholders();
  if (desc.vendor) layout.vendor_interface = next++;
  skip_placeholders();
  layout.interface_count = next;
  return layout;
}

bytes build_device_descriptor(const camera_desc& desc) {
  bytes out;
  block(out, [&](bytes& b) {
    put_u8(b, 1);
    put_u16(b, desc.bcd_usb);
    put_u8(b, 0xEF);  // miscellaneous: interface association
    put_u8(b, 2);
    put_u8(b, 1);
    // SuperSpeed states the control packet size as a power of two, 9 meaning 512; older versions
    // give it in bytes.
    put_u8(b, desc.bcd_usb >= 0x0300 ? 9 : 64);
    put_u16(b, desc.vendor_id);
    put_u16(b, desc.product_id);
    put_u16(b, desc.bcd_device);
    put_u8(b, string_index(desc.manufacturer, 1));
    put_u8(b, string_index(desc.product, 2));
    put_u8(b, string_index(desc.serial, 3));
    put_u8(b, 1);
  });
  return out;
}

bytes build_configuration_descriptor(const camera_desc& desc) {
  const camera_layout layout = layout_of(desc);
  bytes body;
  size_t placeholders_done = 0;
  // Writes the placeholders numbered below the given interface that are still pending. The shared
  // counter makes each appear once and keeps the interfaces in ascending order.
  const auto placeholders_before = [&](unsigned interface_number) {
    for (; placeholders_done < layout.placeholders.size() && layout.placeholders[placeholders_done] < interface_number;
         ++placeholders_done)
      interface_descriptor(body, layout.placeholders[placeholders_done], 0, 0xFF, 0, 0);
  };
  for (size_t i = 0; i < desc.functions.size(); ++i) {
    placeholders_before(layout.functions[i].control_interface);
    video_function(body, desc, desc.functions[i], layout.functions[i]);
  }
  // Without a vendor interface the limit is the interface count, which flushes all remaining
  // placeholders.
  placeholders_before(layout.vendor_interface.value_or(layout.interface_count));
  if (desc.vendor) {
    interface_descriptor(body, *layout.vendor_interface, 2, 0xFF, 0, 0);
    endpoint_descriptor(body, desc, desc.vendor->out_endpoint, 2, bulk_packet_size(desc, 512), 0);
    endpoint_descriptor(body, desc, desc.vendor->in_endpoint, 2, bulk_packet_size(desc, 512), 0);
  }
  placeholders_before(layout.interface_count);
  bytes out;
  block(out, [&](bytes& b) {
    put_u8(b, 2);
    // The total length includes the 9 bytes of this header, so the body has to be complete first.
    put_u16(b, 9 + body.size());
    put_u8(b, layout.interface_count);
    put_u8(b, 1);     // bConfigurationValue
    put_u8(b, 0);
    put_u8(b, 0x80);  // bus powered
    put_u8(b, 250);
  });
  out.insert(out.end(), body.begin(), body.end());
  // Runs last, on the finished bytes. Nothing is recomputed afterwards, so a patch that changes
  // the size must also adjust the length fields itself.
  if (desc.patch_configuration) desc.patch_configuration(out);
  return out;
}

// Indexed by selector, not by bitmap bit: selector 0x04 has 4 bytes. Selector 0 and values past
// the table give 0, which of_length() turns into an empty control.
uint16_t camera_terminal_control_length(uint8_t selector) {
  static const uint16_t lengths[] = {0, 1, 1, 1, 4, 1, 2, 2, 1, 2, 1, 2, 3, 8, 4, 2, 2, 1, 1, 12, 10};
  return selector < std::size(lengths) ? lengths[selector] : 0;
}

// Covers selectors up to 0x13, the highest in the router's processing unit table, so no default
// control falls back to length 0.
uint16_t processing_unit_control_length(uint8_t selector) {
  static const uint16_t lengths[] = {0, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 1, 4, 1, 2, 2, 1, 1, 1, 1};
  return selector < std::size(lengths) ? lengths[selector] : 0;
}

}  // namespace usbsim
