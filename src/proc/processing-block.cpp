/*
 * Passes each incoming frame to the installed processing callback and sends the block's output
 * through its own frame source.
 */
#include "proc/processing-block.h"

#include "liborvix2/h/ox2_callbacks.h"
#include "log.h"

namespace liborvix {

namespace {
constexpr uint32_t frames_held_per_kind = 16;
}

processing_block::processing_block() : source_(frames_held_per_kind), source_wrapper_(source_) {
    register_option(OX2_OPTION_FRAMES_QUEUE_SIZE, source_.get_published_size_option());
    source_.init(std::make_shared<md_parser_map>());
}

processing_block::~processing_block() { source_.flush(); }

void processing_block::set_processing_callback(std::shared_ptr<ox2_frame_processor_callback> callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored atomically because invoke() loads the callback without taking mutex_.
    std::atomic_store(&callback_, std::move(callback));
}

void processing_block::set_output_callback(std::shared_ptr<ox2_frame_callback> callback) {
    source_.set_callback(std::move(callback));
}

void processing_block::invoke(frame_holder frame) {
    // Held until the callback returns, so that the flush in the destructor can wait for it.
    auto in_flight = source_.begin_callback();
    try {
        // take() gives up the frame to the callback; with none installed, the holder keeps it and
        // releases it on return.
        if (auto callback = std::atomic_load(&callback_))
            callback->on_frame(to_handle(frame.take()), source_wrapper_.get_c_wrapper());
    } catch (...) {
        LOG_ERROR("Exception was thrown during user processing callback!");
    }
}

}  // namespace liborvix
