// Cuts one frame into bulk payloads with UVC payload headers.
#pragma once

#include <cstdint>
#include <vector>

#include "usbsim.h"

namespace usbsim {

struct payload_header_fields {
  uint8_t header_length = 12;
  bool fid = false;
  bool end_of_frame = false;
  bool error = false;
  uint32_t pts = 0;       // the frame number
  uint32_t stc = 0;       // the camera's mark
  uint16_t sof = 0;
  const bytes* tail = nullptr;  // bytes after the first 12
};

bytes payload_header(const payload_header_fields& fields);

// The payloads of one frame, in order. `payload_size` includes the header.
std::vector<bytes> frame_payloads(const bytes& data, const frame_options& options, uint32_t payload_size,
                                  bool fid, frame_mark mark);

}  // namespace usbsim
