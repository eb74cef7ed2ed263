/*
 * Turns a frame's raw metadata bytes into a time in milliseconds, a frame number and a clock
 * domain, and asks the wrapped reader when the bytes cannot supply them. get_frame_timestamp alone
 * raises a pin's metadata flag; the counter and domain methods only read it, so a frame's
 * timestamp has to be asked for before its number and domain. Clocks and numbers are kept per pin
 * under one mutex, while the flags are atomics read without it.
 */
#include "kt7/kt7-metadata-timestamp.h"

#include <algorithm>

#include "image.h"
#include "little-endian.h"
#include "log.h"
#include "metadata.h"

namespace liborvix {

namespace {

constexpr uint32_t z16_fourcc = make_fourcc("Z16 ");
// Byte positions in the metadata: payload header, then the capture-timing block.
constexpr size_t header_length_offset = 0;
constexpr size_t presentation_time_offset = 2;
// One past the clock's last byte: 2 + 4 = 6 bytes must be present before the time is read.
constexpr size_t presentation_time_end = presentation_time_offset + 4;
constexpr size_t block_id_offset = 12;
constexpr size_t block_size_offset = 16;
constexpr size_t frame_counter_offset = 28;
// 28 + 4 = 32 bytes, which also covers the four-byte id at 12 and size at 16.
constexpr size_t frame_counter_end = frame_counter_offset + 4;
constexpr uint8_t min_header_length = 13;
constexpr uint32_t capture_timing_size = 40;
constexpr double ms_per_tick = 0.001;  // the presentation time counts microseconds

}  // namespace

kt7_timestamp_reader_from_metadata::kt7_timestamp_reader_from_metadata(
        std::unique_ptr<frame_timestamp_reader> backup_timestamp_reader)
    : backup_timestamp_reader_(std::move(backup_timestamp_reader)) {
    // Gives the has_metadata_ flags their first value, as the class declares them without an
    // initializer.
    reset();
}

size_t kt7_timestamp_reader_from_metadata::pin_of(const request_mapping& mode) {
    // A mode with a null pf lands on pin 0 with the other formats, so the result is a valid index
    // either way.
    return mode.pf && mode.pf->fourcc == z16_fourcc ? 1 : 0;
}

bool kt7_timestamp_reader_from_metadata::has_metadata(const request_mapping&, const void* metadata,
                                                      size_t metadata_size) const {
    // A pure function of the bytes: no state to guard.
    if (!metadata) return false;
    const auto* bytes = static_cast<const uint8_t*>(metadata);
    // A size of 0 makes the range empty and the answer false.
    return std::any_of(bytes, bytes + metadata_size, [](uint8_t b) { return b != 0; });
}

double kt7_timestamp_reader_from_metadata::get_frame_timestamp(const request_mapping& mode,
                                                               const platform::frame_object& fo) {
    auto& seen = has_metadata_[pin_of(mode)];
    // Stored only when it changes: a store on every frame without metadata would cost more than
    // the fallback itself.
    bool pin_has_metadata = seen.load(std::memory_order_acquire);
    // The byte scan runs only until the flag is up; after that the first test skips it.
    if (!pin_has_metadata && has_metadata(mode, fo.metadata, fo.metadata_size)) {
        pin_has_metadata = true;
        seen.store(true, std::memory_order_release);
    }

    if (fo.metadata && fo.metadata_size >= presentation_time_end && pin_has_metadata) {
        const uint32_t reading = read_le32(fo.metadata + presentation_time_offset);
        std::lock_guard<std::mutex> lock(pins_mutex_);
        // step changes the pin's clock, hence the lock. An unwrapped count of 2,500,000 leaves as
        // 2500.0 ms.
        return static_cast<double>(pins_[pin_of(mode)].presentation_time.step(reading)) * ms_per_tick;
    }

    // The plain load spares later frames an atomic write; the exchange lets just one of several
    // threads arriving together log the warning.
    if (!one_time_note_.load(std::memory_order_relaxed) && !one_time_note_.exchange(true))
        LOG_WARNING("UVC metadata payloads not available. Please refer to installation chapter for details.");
    return backup_timestamp_reader_->get_frame_timestamp(mode, fo);
}

bool kt7_timestamp_reader_from_metadata::has_capture_timing(const platform::frame_object& fo) {
    // The pointer and size tests must stay in front: they keep the reads after them inside the
    // buffer.
    return fo.metadata && fo.metadata_size >= frame_counter_end && fo.metadata[header_length_offset] >= min_header_length &&
           read_le32(fo.metadata + block_size_offset) == capture_timing_size &&
           read_le32(fo.metadata + block_id_offset) == md_type_capture_timing;
}

unsigned long long kt7_timestamp_reader_from_metadata::get_frame_counter(const request_mapping& mode,
                                                                         const platform::frame_object& fo) const {
    const size_t pin = pin_of(mode);
    const bool from_camera = has_metadata_[pin].load(std::memory_order_acquire) && has_capture_timing(fo);
    std::lock_guard<std::mutex> lock(pins_mutex_);
    auto& state = pins_[pin];
    if (from_camera) {
        state.numbered_by_camera = true;
        state.last_number = read_le32(fo.metadata + frame_counter_offset);
    } else if (state.numbered_by_camera) {
        // After camera number 41, a frame without the block becomes 42.
        ++state.last_number;
    } else {
        // Called with pins_mutex_ held, so the wrapped reader must not call back into this one.
        state.last_number = backup_timestamp_reader_->get_frame_counter(mode, fo);
    }
    return state.last_number;
}

ox2_timestamp_domain kt7_timestamp_reader_from_metadata::get_frame_timestamp_domain(
        const request_mapping& mode, const platform::frame_object& fo) const {
    return has_metadata_[pin_of(mode)].load(std::memory_order_acquire) ? OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK
                                       : backup_timestamp_reader_->get_frame_timestamp_domain(mode, fo);
}

void kt7_timestamp_reader_from_metadata::reset() {
    one_time_note_ = false;
    for (auto& seen : has_metadata_) seen.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> lock(pins_mutex_);
    for (auto& state : pins_) state = pin_state();
}

}  // namespace liborvix
