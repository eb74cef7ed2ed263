/*
 * Makes frames from one archive per kind and delivers them to the user's callback. init fills the
 * archive slots, alloc_frame draws from them, and invoke_callback marks the delivery on the
 * frame's archive so that flush can wait for it. Stopping takes flush first, then reset. The
 * callback is swapped atomically because deliveries read it without the mutex.
 */
#include "source.h"

#include "environment.h"
#include "exceptions.h"
#include "frame-queue-size.h"
#include "liborvix2/h/ox2_callbacks.h"
#include "log.h"

namespace liborvix {

namespace {
// The frame kinds, in the order init makes their archives.
constexpr ox2_extension frame_kinds[] = {OX2_EXTENSION_VIDEO_FRAME,     OX2_EXTENSION_COMPOSITE_FRAME,
                                         OX2_EXTENSION_POINTS,          OX2_EXTENSION_DEPTH_FRAME,
                                         OX2_EXTENSION_DISPARITY_FRAME, OX2_EXTENSION_MOTION_FRAME,
                                         OX2_EXTENSION_POSE_FRAME};
}  // namespace

// The slots do not follow the order of frame_kinds. init uses the result as an index without
// checking it, so a new kind needs an entry in both places and a larger kind_count.
int frame_source::slot_of(ox2_extension kind) {
    switch (kind) {
    case OX2_EXTENSION_VIDEO_FRAME: return 0;
    case OX2_EXTENSION_MOTION_FRAME: return 1;
    case OX2_EXTENSION_COMPOSITE_FRAME: return 2;
    case OX2_EXTENSION_POINTS: return 3;
    case OX2_EXTENSION_DEPTH_FRAME: return 4;
    case OX2_EXTENSION_DISPARITY_FRAME: return 5;
    case OX2_EXTENSION_POSE_FRAME: return 6;
    default: return -1;
    }
}

frame_source::frame_source(uint32_t max_publish_list_size)
    : max_publish_list_size_(max_publish_list_size), time_service_(environment::get_instance().get_time_service()) {}

// Waits for callbacks in flight before the members they use are destroyed.
frame_source::~frame_source() { flush(); }

void frame_source::init(std::shared_ptr<md_parser_map> parsers) {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    for (auto kind : frame_kinds) {
        auto& archive = archives_[static_cast<size_t>(slot_of(kind))];
        if (archive) archive->stop_recycling();
        // The archive gets the address of the cap, not its value; invoke_callback later uses the
        // same address to recognise this source's archives.
        archive = make_archive(kind, &max_publish_list_size_, time_service_, parsers);
    }
}

// Takes no lock, so the caller must keep init and reset from replacing archives meanwhile, as
// software_sensor does with its push lock.
frame_interface* frame_source::alloc_frame(ox2_extension kind, size_t size, const frame_additional_data& additional_data,
                                           bool requires_memory) const {
    const int slot = slot_of(kind);
    auto* archive = slot < 0 ? nullptr : archives_[static_cast<size_t>(slot)].get();
    if (!archive) throw wrong_api_call_sequence_exception("Requested frame type is not supported!");
    return archive->alloc_and_track(size, additional_data, requires_memory);
}

void frame_source::set_sensor(const std::shared_ptr<sensor_interface>& sensor) {
    for (auto& archive : archives_)
        if (archive) archive->set_sensor(sensor);
}

void frame_source::set_callback(std::shared_ptr<ox2_frame_callback> callback) {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    std::atomic_store(&callback_, std::move(callback));
}

std::shared_ptr<ox2_frame_callback> frame_source::get_callback() const {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    return std::atomic_load(&callback_);
}

callback_invocation_holder frame_source::begin_callback() {
    auto& video = archives_[static_cast<size_t>(slot_of(OX2_EXTENSION_VIDEO_FRAME))];
    return video ? video->begin_callback() : callback_invocation_holder();
}

void frame_source::invoke_callback(frame_holder frame) const {
    if (!frame) return;
    auto owner = frame->get_owner();
    // Held until this function returns, so a flush on another thread waits for the whole callback.
    auto in_flight = owner ? owner->begin_callback() : callback_invocation_holder();
    // One of this source's archives that marks nothing was flushed: the stop that flushed it
    // returns without waiting for this call, so the callback must not run. A frame of another
    // source (passed on by a processing block) goes on whatever became of its own.
    if (owner && !in_flight.is_marking() && owner->counts_against(&max_publish_list_size_)) {
        LOG_DEBUG("Dropped a frame that arrived after its stream was flushed");
        return;
    }
    try {
        frame->log_callback_start(time_service_ ? time_service_->get_time() : 0);
        // The local shared pointer keeps the callback alive if reset drops it meanwhile. The
        // callback receives the frame's reference through take(); with no callback set, the holder
        // keeps it and releases the frame on return.
        if (auto callback = std::atomic_load(&callback_)) callback->on_frame(to_handle(frame.take()));
    } catch (...) {
        LOG_ERROR("Exception was thrown during user callback!");
    }
}

// Waits without the callback mutex, so a running callback can still call get_callback or
// set_callback.
void frame_source::flush() const {
    for (const auto& archive : archives_)
        if (archive) archive->flush();
}

void frame_source::reset() {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    std::atomic_store(&callback_, std::shared_ptr<ox2_frame_callback>());
    for (auto& archive : archives_) {
        if (archive) archive->stop_recycling();
        archive.reset();
    }
}

// The option works on the cap through its address, so it must not be used once the source is gone.
std::shared_ptr<option> frame_source::get_published_size_option() {
    return std::make_shared<frame_queue_size>(&max_publish_list_size_);
}

}  // namespace liborvix
