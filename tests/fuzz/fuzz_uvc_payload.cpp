// Fuzz target: a run of bulk payloads (see payload_records.h) through a stream's payload state
// machine, with the frame record populated after every hand-over as a consumer would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/payload_records.h"
#include "libuvc/uvc_payload.h"

using namespace liborvix::libuvc;

namespace {

// Buffers live across inputs: 2 x 16 MiB per stream is too much to allocate per run.
struct bench {
    uvc_frame_descriptor frame;
    uvc_stream_handle stream;
    // The spare 256 bytes hold the largest header, 255 bytes, in front of a full 1 MiB of data.
    std::unique_ptr<uint8_t[]> scratch{new uint8_t[ox2_fuzz::MAX_SYNTHETIC_DATA + 256]};

    bench() {
        frame.wWidth = 640;
        frame.wHeight = 480;
        stream.frame_descriptor = &frame;
        stream.frame_format = UVC_FRAME_FORMAT_YUYV;
        stream.frame.owns_data = 1;
        if (!_uvc_allocate_stream_buffers(&stream)) abort();
        // Each synthetic record rewrites bytes 0 and 1 alone, so the rest of its header and its
        // data start out as 0xAB.
        std::memset(scratch.get(), 0xAB, ox2_fuzz::MAX_SYNTHETIC_DATA + 256);
    }
};

bench& the_bench() {
    static bench b;
    return b;
}

void check_hand_over(uvc_stream_handle& s, uint32_t& last_sequence) {
    std::lock_guard<std::mutex> lock(s.delivery_mutex);
    // An unchanged sequence means no new frame since the last check; a lower one traps, as numbers
    // may not go back within an input.
    if (s.held_sequence == last_sequence) return;
    if (s.held_sequence < last_sequence) __builtin_trap();
    last_sequence = s.held_sequence;
    if (_uvc_populate_frame(&s) != 0) return;
    if (s.frame.data_bytes == 0 || s.frame.data_bytes > UVC_FRAME_BUFFER_SIZE) __builtin_trap();
    if (s.frame.sequence != s.held_sequence) __builtin_trap();
    // The volatile read forces a real load of the last byte, so a sanitizer can catch a data_bytes
    // that overruns the buffer.
    volatile uint8_t touch = static_cast<uint8_t*>(s.frame.data)[s.frame.data_bytes - 1];
    (void)touch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bench& b = the_bench();
    b.stream.isight = data[0] & 1;
    // The stream outlives the input, so its run is reset before last_sequence restarts at 0.
    _uvc_reset_stream_run(&b.stream);
    uint32_t last_sequence = 0;
    size_t described = 0;
    size_t at = 1;
    // The limit is tested before each record, so the last one may carry the total past it.
    while (at + 2 <= size && described <= ox2_fuzz::MAX_INPUT_DATA) {
        uint8_t kind = data[at] & 1;
        if (kind == ox2_fuzz::LITERAL) {
            size_t n = data[at + 1];
            at += 2;
            // A literal cut off by the end of the input delivers the bytes that remain.
            if (n > size - at) n = size - at;
            _uvc_process_payload(&b.stream, data + at, n);
            described += n;
            at += n;
        } else {
            if (at + 6 > size) break;
            uint8_t header_length = data[at + 1];
            // For example lo 0x00, hi 0x96, shift 4 gives 38400 << 4 = 614400 bytes, one 640x480
            // YUYV frame.
            size_t data_size = ox2_fuzz::synthetic_size(data[at + 3], data[at + 4], data[at + 5]);
            uint8_t* payload = b.scratch.get();
            payload[0] = header_length;
            payload[1] = data[at + 2];
            _uvc_process_payload(&b.stream, payload, header_length + data_size);
            described += data_size;
            at += 6;
        }
        check_hand_over(b.stream, last_sequence);
    }
    return 0;
}
