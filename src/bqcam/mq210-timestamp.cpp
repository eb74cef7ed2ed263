/*
 * Turns a frame into a time in milliseconds, a frame number and a clock domain. The metadata
 * reader takes time and number from the frame's metadata and passes the call to its fallback
 * reader when they are missing, which uses the image tick and a running count. Ticks go through
 * unwrapped clocks that carry state from frame to frame until reset(). Each reader has its own
 * mutex, and the fallback's is taken while the outer one is held.
 */
#include "bqcam/mq210-timestamp.h"

#include "little-endian.h"
#include "log.h"

namespace liborvix {

namespace {

// A 32-bit tick count wraps after about 42.9 seconds, which is why raw ticks are stepped through
// an unwrapped clock first.
constexpr double ms_per_tick = 0.00001;  // ticks of 10 ns
constexpr size_t uvc_header_size = 12;
// The 12-byte header plus the counter's offset of 6 in the vendor block, for depth and colour
// alike.
constexpr size_t frame_counter_offset = 18;

}  // namespace

double mq210_timestamp_reader::get_frame_timestamp(const request_mapping&, const platform::frame_object& fo) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Without a whole tick there is nothing to step by: the frame keeps the last time.
    if (!fo.pixels || fo.frame_size < 4) return static_cast<double>(ticks_.total()) * ms_per_tick;
    return static_cast<double>(ticks_.step(read_le32(fo.pixels))) * ms_per_tick;
}

// Counts calls, not distinct frames: the first call after a reset gives 1, and asking twice about
// one frame gives two numbers.
unsigned long long mq210_timestamp_reader::get_frame_counter(const request_mapping&,
                                                             const platform::frame_object&) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return ++counter_;
}

// Goes by the metadata size alone, 11 bytes giving system time and 12 the hardware clock. It
// touches no member, so it takes no lock.
ox2_timestamp_domain mq210_timestamp_reader::get_frame_timestamp_domain(const request_mapping&,
                                                                        const platform::frame_object& fo) const {
    return fo.metadata_size < uvc_header_size ? OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME : OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK;
}

void mq210_timestamp_reader::reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ticks_.reset();
    counter_ = 0;
}

mq210_timestamp_reader_from_metadata::mq210_timestamp_reader_from_metadata() { reset(); }

// The first metadata byte is the header's own length, read only after the pointer and size tests.
bool mq210_timestamp_reader_from_metadata::has_uvc_header(const platform::frame_object& fo) {
    return fo.metadata && fo.metadata_size >= uvc_header_size && fo.metadata[0] >= uvc_header_size;
}

// Needs 22 bytes, and a header length above 12: a frame whose length byte is exactly 12 has a time
// but no counter.
bool mq210_timestamp_reader_from_metadata::has_frame_counter(const platform::frame_object& fo) {
    return fo.metadata && fo.metadata_size >= frame_counter_offset + 4 && fo.metadata[0] > uvc_header_size;
}

double mq210_timestamp_reader_from_metadata::get_frame_timestamp(const request_mapping& mode,
                                                                 const platform::frame_object& fo) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The presentation time follows the length and flag bytes, hence offset 2.
    if (has_uvc_header(fo))
        return static_cast<double>(presentation_time_.step(read_le32(fo.metadata + 2))) * ms_per_tick;
    if (!warned_) {
        LOG_WARNING("UVC metadata payloads are not available for stream " << std::hex << (mode.pf ? mode.pf->fourcc : 0)
                                                                          << std::dec << mode.profile.format
                                                                          << ". Please refer to installation chapter "
                                                                             "for details.");
        warned_ = true;
    }
    return backup_.get_frame_timestamp(mode, fo);
}

unsigned long long mq210_timestamp_reader_from_metadata::get_frame_counter(const request_mapping& mode,
                                                                           const platform::frame_object& fo) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The camera's number is returned as it is, and the fallback count does not advance for such a
    // frame.
    if (has_frame_counter(fo)) return read_le32(fo.metadata + frame_counter_offset);
    return backup_.get_frame_counter(mode, fo);
}

ox2_timestamp_domain mq210_timestamp_reader_from_metadata::get_frame_timestamp_domain(
        const request_mapping& mode, const platform::frame_object& fo) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Must use the same test as get_frame_timestamp, so that the domain matches the source of the
    // time.
    return has_uvc_header(fo) ? OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK : backup_.get_frame_timestamp_domain(mode, fo);
}

void mq210_timestamp_reader_from_metadata::reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Lets the warning appear once more after a reset.
    warned_ = false;
    backup_.reset();
    presentation_time_.reset();
}

}  // namespace liborvix
