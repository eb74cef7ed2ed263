// What the library's blocks share in handling their input: finding the frame they work on, checking
// that it holds the image a kernel reads, and packaging the result as the input came.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/processing.h"
#include "frame.h"
#include "proc/image-rows.h"

namespace liborvix {

// The first part of a set whose stream is `stream`; null when there is none. Borrowed.
frame_interface* first_of_stream(const composite_frame& set, ox2_stream stream);

// The frame a depth filter works on: the first DEPTH frame of a set, or a single input itself.
frame_interface* depth_input_of(frame_interface* input);

// True when the frame is `width` x `height` pixels of `bits_per_pixel` each, its rows at least that
// long, and its data reaching the end of its last row.
bool holds_image(const video_frame& frame, int width, int height, int bits_per_pixel);

// `height` rows of `row_bytes` each, `stride` apart, copied back to back into `packed`.
void copy_rows_packed(uint8_t* packed, const uint8_t* data, size_t stride, size_t row_bytes, size_t height);

// The same into `scratch`, grown to fit.
const uint8_t* pack_rows(const uint8_t* data, size_t stride, size_t row_bytes, size_t height,
                         std::vector<uint8_t>& scratch);

// The rows of a frame that holds_image accepted, `row_bytes` long each, read in its own buffer by
// its stride. Rows that would not start on a boundary of `alignment` (an odd stride for 16-bit
// samples) are read from a packed copy in `scratch`, which the caller keeps so that steady
// streaming allocates nothing.
template <class T>
image_rows<T> rows_of(const video_frame& frame, size_t row_bytes, std::vector<uint8_t>& scratch,
                      size_t alignment = alignof(T)) {
    const uint8_t* data = frame.get_frame_data();
    const size_t stride = static_cast<size_t>(frame.get_stride());
    if (stride % alignment == 0 && reinterpret_cast<uintptr_t>(data) % alignment == 0) return {data, stride};
    return {pack_rows(data, stride, row_bytes, static_cast<size_t>(frame.get_height()), scratch), row_bytes};
}

// Remembers the last profile a block complained about, so that a stream of unusable frames logs
// one warning, not one per frame. The profile is held so that its address is not reused.
class complaint_filter {
public:
    bool first_for(const std::shared_ptr<stream_profile_interface>& profile);

private:
    std::shared_ptr<stream_profile_interface> last_;
};

// A result in the form of its input: a set holding only the result for a set, the result alone
// otherwise. Null when the pool refuses the set.
frame_holder package_like(bool input_is_set, frame_holder result, synthetic_source_interface& source);

}  // namespace liborvix
