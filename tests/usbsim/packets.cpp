// Status interrupt packets and firmware command packets.
#include "packets.h"

#include <algorithm>
#include <iterator>

#include "wire.h"

namespace usbsim {

// The value follows a five-byte head, so a two-byte value makes a seven-byte packet.
bytes control_change_status(uint8_t entity, uint8_t selector, uint8_t attribute, const bytes& value) {
  // Sized first and filled: growing the vector by insert trips a false out-of-bounds warning of
  // GCC 12 at -O3.
  bytes out(5 + value.size());
  const uint8_t head[] = {0x01, entity, 0x00, selector, attribute};
  std::copy(std::begin(head), std::end(head), out.begin());
  std::copy(value.begin(), value.end(), out.begin() + 5);
  return out;
}

bytes button_status(uint8_t interface_number, uint8_t state) { return bytes{0x02, interface_number, 0x00, state}; }

bytes build_fw_packet(uint32_t opcode, std::array<int32_t, 4> params, const bytes& data) {
  bytes out;
  // The length field leaves out the first four bytes of the packet. With 3 data bytes it holds 23
  // while the packet is 27 bytes long.
  put_u16(out, 20 + data.size());
  put_u16(out, fw_magic);
  put_u32(out, opcode);
  for (int32_t p : params) put_u32(out, static_cast<uint32_t>(p));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

fw_command parse_fw_packet(const bytes& raw) {
  fw_command cmd;
  cmd.raw = raw;
  const size_t n = raw.size();
  // A packet too short for the header comes back with only raw filled in, so the journal still
  // shows what arrived.
  if (n < fw_header_size) return cmd;
  cmd.length_field = static_cast<uint16_t>(load_le(raw.data(), n, 0, 2));
  cmd.opcode = static_cast<uint32_t>(load_le(raw.data(), n, 4, 4));
  for (size_t i = 0; i < 4; ++i) cmd.params[i] = static_cast<int32_t>(load_le(raw.data(), n, 8 + 4 * i, 4));
  cmd.data.assign(raw.begin() + fw_header_size, raw.end());
  // The fields above are filled even when this check fails. A length field of 23 needs exactly 27
  // bytes.
  cmd.well_formed = load_le(raw.data(), n, 2, 2) == fw_magic && cmd.length_field + 4u == n;
  return cmd;
}

bytes fw_answer(const fw_command& cmd, const fw_reply& reply) {
  // A raw reply goes out as it is, while other replies are prefixed with the command's opcode.
  if (reply.raw) return reply.data;
  bytes out;
  put_u32(out, cmd.opcode);
  out.insert(out.end(), reply.data.begin(), reply.data.end());
  return out;
}

}  // namespace usbsim
