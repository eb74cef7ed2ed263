/*
 * Measures a serialised body by stepping over its fields in order, without decoding them. A cursor
 * holds the bytes that are left, and body_fits() picks the chain of steps for the layout; the
 * first step that does not fit ends the chain with false. Only counts are read, since they decide
 * how far the next step goes.
 */
#include "media/ros/message-layouts.h"

#include <cstring>

namespace liborvix {

namespace {

// A read position that only moves forward while what it skips lies inside the body.
class body_cursor {
public:
    body_cursor(const uint8_t* body, size_t size) : body_(body), left_(size) {}

    // Compares with the bytes left before moving, so the pointer cannot pass the end and the
    // subtraction cannot wrap. A refused skip leaves the position as it was.
    bool skip(uint64_t bytes) {
        if (bytes > left_) return false;
        body_ += bytes;
        left_ -= bytes;
        return true;
    }
    bool read_count(uint32_t& count) {
        if (left_ < 4) return false;
        std::memcpy(&count, body_, 4);
        return skip(4);
    }
    // A counted array of fixed-size elements (a string is one of bytes).
    bool skip_array(uint64_t element_size) {
        uint32_t count;
        // With 8-byte elements a count of 0x20000001 makes 0x100000008 bytes, which is refused,
        // where a 32-bit product would have come out as 8.
        return read_count(count) && skip(element_size * count);  // 64-bit product: no wrap
    }
    bool skip_string() { return skip_array(1); }

private:
    const uint8_t* body_;
    size_t left_;
};

// The ROS message header: sequence number, time stamp as two 32-bit words, then the frame name.
bool header_fits(body_cursor& c) { return c.skip(4 + 8) && c.skip_string(); }

bool camera_info_fits(body_cursor& c) {
    // The 8 bytes are height and width, the string is the distortion model and the array its
    // coefficients as doubles. The matrices K, R and P follow with 9, 9 and 12 doubles, 240 bytes,
    // then the binning and the region of interest with its one-byte flag.
    return header_fits(c) && c.skip(8) && c.skip_string() && c.skip_array(8) && c.skip(8 * (9 + 9 + 12)) &&
           c.skip(4 + 4 + 4 * 4 + 1);
}

bool frame_info_fits(body_cursor& c) {
    uint32_t entries;
    if (!c.skip(8) || !c.read_count(entries)) return false;
    // A huge entry count cannot keep this loop going: each entry takes at least 8 bytes, 4 skipped
    // and 4 for its length, so the body runs out first.
    for (uint32_t i = 0; i < entries; ++i)
        if (!c.skip(4) || !c.skip_array(1)) return false;
    return c.skip(4);
}

}  // namespace

bool body_fits(message_layout layout, const uint8_t* body, size_t size) {
    body_cursor c(body, size);
    switch (layout) {
        case message_layout::uint32:
        case message_layout::float32:
            return c.skip(4);
        case message_layout::string:
            return c.skip_string();
        case message_layout::key_value:
        case message_layout::legacy_vendor_data:
            return c.skip_string() && c.skip_string();
        case message_layout::image:
            return header_fits(c) && c.skip(8) && c.skip_string() && c.skip(1 + 4) && c.skip_array(1);
        case message_layout::camera_info:
            return camera_info_fits(c);
        case message_layout::imu:
            return header_fits(c) && c.skip(32 + 72 + 24 + 72 + 24 + 72);
        case message_layout::transform:
            return c.skip(56);
        case message_layout::accel:
        case message_layout::twist:
            return c.skip(48);
        case message_layout::stream_info:
            return c.skip(4) && c.skip_string() && c.skip(1);
        case message_layout::imu_intrinsic:
            return c.skip(72);
        case message_layout::notification:
            return c.skip(8) && c.skip_string() && c.skip_string() && c.skip_string() && c.skip_string();
        case message_layout::legacy_stream_info:
            return c.skip_string() && c.skip(4) && camera_info_fits(c) && c.skip(36 + 12 + 8 + 4 + 4) &&
                   c.skip_string();
        case message_layout::legacy_motion_stream_info:
            return c.skip_string() && c.skip(4) && c.skip(48 + 12 + 12 + 36 + 12 + 8);
        case message_layout::legacy_frame_info:
            return frame_info_fits(c);
        case message_layout::legacy_pose:
            return c.skip(168);
    }
    // Reached when no case matches, so a layout added to the enumeration without a case here has
    // all its bodies refused.
    return false;
}

}  // namespace liborvix
