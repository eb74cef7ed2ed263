// The owner contract of frames: the per-kind pool that publishes, counts and takes back frames.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "callback-invocation.h"
#include "core/streaming.h"
#include "frame-additional-data.h"
#include "metadata-parser.h"
#include "time-service.h"

namespace liborvix {

class archive_interface : public sensor_part {
public:
    // Marks a user callback in flight until the holder ends; flush waits for it.
    virtual callback_invocation_holder begin_callback() = 0;
    // A published frame with one reference, or null when the user already holds as many frames of
    // this kind as the cap allows.
    virtual frame_interface* alloc_and_track(size_t size, const frame_additional_data& additional_data,
                                             bool requires_memory) = 0;
    virtual std::shared_ptr<md_parser_map> get_md_parsers() const = 0;
    // Waits for the callbacks in flight (but not for those of the calling thread), then publishes
    // only heap frames and recycles nothing.
    virtual void flush() = 0;
    virtual frame_interface* publish_frame(frame_interface* frame) = 0;
    virtual void unpublish_frame(frame_interface* frame) = 0;
    virtual void keep_frame(frame_interface* frame) = 0;
    // Stops recycling and drops the recycled frames: its owner calls it when it lets the archive
    // go, so their bytes are freed with the last frame the user still holds.
    virtual void stop_recycling() = 0;
    // Whether this archive counts its frames against `cap`: made by the frame source of that cap.
    virtual bool counts_against(const std::atomic<uint32_t>* cap) const = 0;
};

// One of the seven frame kinds; any other fails with a standard runtime error
// "Requested frame type is not supported!".
std::shared_ptr<archive_interface> make_archive(ox2_extension kind, std::atomic<uint32_t>* max_frame_queue_size,
                                                std::shared_ptr<platform::time_service> time_service,
                                                std::shared_ptr<md_parser_map> parsers);

}  // namespace liborvix
