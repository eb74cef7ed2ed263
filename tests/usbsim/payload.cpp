/*
 * Turns a frame into the bulk payloads a UVC camera would send and makes test frames that can be
 * recognised later. frame_payloads slices the data and puts a header from payload_header before
 * each slice. frame_pattern and matches_frame_pattern share pattern_byte, so a received frame can
 * be checked from its mark alone.
 */
#include "payload.h"

#include <algorithm>

#include "wire.h"

namespace usbsim {
namespace {

constexpr uint8_t flag_fid = 0x01;
constexpr uint8_t flag_eof = 0x02;
constexpr uint8_t flag_pts = 0x04;
constexpr uint8_t flag_scr = 0x08;
constexpr uint8_t flag_err = 0x40;
constexpr uint8_t flag_eoh = 0x80;

// The sum is cut to a byte: index 8 of frame 2 from camera mark 1 gives 56 + 26 + 31 = 113.
uint8_t pattern_byte(frame_mark mark, size_t i) {
  return static_cast<uint8_t>(i * 7 + mark.number * 13 + mark.camera * 31);
}

}  // namespace

bytes payload_header(const payload_header_fields& f) {
  // Two bytes is the least a header can be, since it holds its own length and the flags.
  const uint8_t h = std::max<uint8_t>(f.header_length, 2);
  bytes out(h, 0);
  out[0] = h;
  uint8_t flags = flag_eoh;
  if (f.fid) flags |= flag_fid;
  if (f.end_of_frame) flags |= flag_eof;
  if (f.error) flags |= flag_err;
  // A timestamp or clock field is written, and its flag set, only when the header is long enough
  // to hold it.
  if (h >= 6) {
    flags |= flag_pts;
    store_le(&out[2], f.pts, 4);
  }
  if (h >= 12) {
    flags |= flag_scr;
    store_le(&out[6], f.stc, 4);
    store_le(&out[10], f.sof, 2);
    if (f.tail) std::copy_n(f.tail->begin(), std::min<size_t>(f.tail->size(), h - 12u), out.begin() + 12);
  }
  out[1] = flags;
  return out;
}

std::vector<bytes> frame_payloads(const bytes& data, const frame_options& options, uint32_t payload_size, bool fid,
                                  frame_mark mark) {
  // A tail overrides the requested header length, capped at 255 because the length is stored in
  // one byte.
  const uint8_t h = options.header_tail.empty()
                        ? std::max<uint8_t>(options.header_length, 2)
                        : static_cast<uint8_t>(std::min<size_t>(12 + options.header_tail.size(), 255));
  // The payload size includes the header: 1036 with a 12-byte header carries 1024 bytes, so a
  // 2000-byte frame splits into 1024 and 976. A size no larger than the header puts the whole
  // frame in one payload.
  const size_t per_payload = payload_size > h ? payload_size - h : std::max<size_t>(data.size(), 1);
  payload_header_fields fields;
  fields.header_length = h;
  fields.fid = fid;
  fields.pts = options.pts.value_or(mark.number);
  fields.tail = options.header_tail.empty() ? nullptr : &options.header_tail;
  fields.stc = mark.camera;
  fields.sof = static_cast<uint16_t>(mark.number);

  std::vector<bytes> payloads;
  size_t offset = 0;
  // The body runs at least once, so an empty frame still yields a payload with just a header.
  do {
    const size_t n = std::min(per_payload, data.size() - offset);
    const bool last = offset + n == data.size();
    const int index = static_cast<int>(payloads.size());
    fields.end_of_frame = last && options.end_of_frame && !options.header_only_eof;
    // A negative error_payload marks each data payload, otherwise only the one with that index.
    fields.error = options.error && (options.error_payload < 0 || options.error_payload == index);
    bytes p = payload_header(fields);
    p.insert(p.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
             data.begin() + static_cast<std::ptrdiff_t>(offset + n));
    payloads.push_back(std::move(p));
    offset += n;
  } while (offset < data.size());

  if (options.header_only_eof) {
    fields.end_of_frame = true;
    fields.error = false;
    payloads.push_back(payload_header(fields));
  }
  return payloads;
}

std::optional<frame_mark> read_frame_mark(const uint8_t* data, size_t size) {
  if (!data || size < 8) return std::nullopt;
  return frame_mark{static_cast<uint32_t>(load_le(data, size, 0, 4)), static_cast<uint32_t>(load_le(data, size, 4, 4))};
}

bytes frame_pattern(frame_mark mark, size_t size) {
  bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = pattern_byte(mark, i);
  uint8_t head[8];
  store_le(head, mark.camera, 4);
  store_le(head + 4, mark.number, 4);
  std::copy(head, head + std::min<size_t>(8, size), out.begin());
  return out;
}

bool matches_frame_pattern(const uint8_t* data, size_t size, frame_mark mark) {
  const auto found = read_frame_mark(data, size);
  if (!found || found->camera != mark.camera || found->number != mark.number) return false;
  // Starts at 8 because the mark overwrote the pattern there.
  for (size_t i = 8; i < size; ++i)
    if (data[i] != pattern_byte(mark, i)) return false;
  return true;
}

}  // namespace usbsim
