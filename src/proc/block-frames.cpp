/*
 * Picks the frame a block works on, checks that its buffer covers the image, packs strided rows
 * and wraps the result. holds_image has to come before the row helpers, which check no sizes
 * themselves.
 */
#include "proc/block-frames.h"

#include <cstring>

namespace liborvix {

frame_interface* first_of_stream(const composite_frame& set, ox2_stream stream) {
    for (size_t i = 0; i < set.get_embedded_frames_count(); ++i) {
        auto part = set.get_frame(i);
        if (part && part->get_stream() && part->get_stream()->get_stream_type() == stream) return part;
    }
    return nullptr;
}

frame_interface* depth_input_of(frame_interface* input) {
    if (auto set = dynamic_cast<composite_frame*>(input)) return first_of_stream(*set, OX2_STREAM_DEPTH);
    return input;
}

bool holds_image(const video_frame& frame, int width, int height, int bits_per_pixel) {
    if (frame.get_bpp() != bits_per_pixel || frame.get_width() != width || frame.get_height() != height) return false;
    if (width <= 0 || height <= 0 || !frame.get_frame_data()) return false;
    const size_t row = static_cast<size_t>(width) * static_cast<size_t>(bits_per_pixel) / 8;
    // A negative stride must be refused before the cast, which would turn it into a huge size_t
    // that passes the row test.
    if (frame.get_stride() < 0 || static_cast<size_t>(frame.get_stride()) < row) return false;
    // The last row counts with its padding: 480 rows at a stride of 1300 need 624000 readable
    // bytes, even if each row holds only 1280.
    return frame.get_readable_size() >= static_cast<size_t>(frame.get_stride()) * static_cast<size_t>(height);
}

const uint8_t* pack_rows(const uint8_t* data, size_t stride, size_t row_bytes, size_t height,
                         std::vector<uint8_t>& scratch) {
    scratch.resize(row_bytes * height);
    copy_rows_packed(scratch.data(), data, stride, row_bytes, height);
    // Valid until `scratch` is next resized or destroyed.
    return scratch.data();
}

void copy_rows_packed(uint8_t* packed, const uint8_t* data, size_t stride, size_t row_bytes, size_t height) {
    for (size_t r = 0; r < height; ++r) std::memcpy(packed + r * row_bytes, data + r * stride, row_bytes);
}

// Takes no lock; align and colorizer each call it while holding a mutex of their own.
bool complaint_filter::first_for(const std::shared_ptr<stream_profile_interface>& profile) {
    if (last_ == profile) return false;
    last_ = profile;
    return true;
}

frame_holder package_like(bool input_is_set, frame_holder result, synthetic_source_interface& source) {
    if (!input_is_set) return result;
    return frame_holder(source.allocate_composite_frame(&result, 1));
}

}  // namespace liborvix
