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

frame_source::frame_source(uint32_t max_publish_list_size)
    : max_publish_list_size_(max_publish_list_size), time_service_(environment::get_instance().get_time_service()) {}

frame_source::~frame_source() { flush(); }

void frame_source::init(std::shared_ptr<md_parser_map> parsers) {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    for (auto kind : frame_kinds) {
        auto& archive = archives_[kind];
        if (archive) archive->stop_recycling();
        archive = make_archive(kind, &max_publish_list_size_, time_service_, parsers);
    }
}

frame_interface* frame_source::alloc_frame(ox2_extension kind, size_t size, const frame_additional_data& additional_data,
                                           bool requires_memory) const {
    auto it = archives_.find(kind);
    if (it == archives_.end() || !it->second)
        throw wrong_api_call_sequence_exception("Requested frame type is not supported!");
    return it->second->alloc_and_track(size, additional_data, requires_memory);
}

void frame_source::set_sensor(const std::shared_ptr<sensor_interface>& sensor) {
    for (auto& entry : archives_)
        if (entry.second) entry.second->set_sensor(sensor);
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
    auto it = archives_.find(OX2_EXTENSION_VIDEO_FRAME);
    if (it == archives_.end() || !it->second) return {};
    return it->second->begin_callback();
}

void frame_source::invoke_callback(frame_holder frame) const {
    if (!frame) return;
    auto owner = frame->get_owner();
    auto in_flight = owner ? owner->begin_callback() : callback_invocation_holder();
    try {
        frame->log_callback_start(time_service_ ? time_service_->get_time() : 0);
        if (auto callback = std::atomic_load(&callback_)) callback->on_frame(to_handle(frame.take()));
    } catch (...) {
        LOG_ERROR("Exception was thrown during user callback!");
    }
}

void frame_source::flush() const {
    for (const auto& entry : archives_)
        if (entry.second) entry.second->flush();
}

void frame_source::reset() {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    std::atomic_store(&callback_, std::shared_ptr<ox2_frame_callback>());
    for (auto& entry : archives_) {
        if (entry.second) entry.second->stop_recycling();
        entry.second.reset();
    }
}

std::shared_ptr<option> frame_source::get_published_size_option() {
    return std::make_shared<frame_queue_size>(&max_publish_list_size_);
}

}  // namespace liborvix
