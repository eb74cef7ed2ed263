// The base of every processing block: its processing callback, its own frame source for the
// frames it makes, its options and its allocation service.
#pragma once
#include <memory>
#include <mutex>

#include "callback-adapters.h"
#include "core/processing.h"
#include "handles.h"
#include "option.h"
#include "proc/synthetic-source.h"
#include "source.h"

namespace liborvix {

// Runs on the caller's thread and starts no thread. Ready from construction: all seven archives
// exist and the user may hold 16 frames of each kind (option FRAMES_QUEUE_SIZE).
class processing_block : public processing_block_interface, public options_container {
public:
    processing_block();
    // Waits for an invocation in flight first.
    ~processing_block() override;

    // Replace the processing callback only while no invoke runs.
    void set_processing_callback(std::shared_ptr<ox2_frame_processor_callback> callback) override;
    void set_output_callback(std::shared_ptr<ox2_frame_callback> callback) override;
    // Hands the frame to the processing callback; whatever that throws is logged and swallowed.
    void invoke(frame_holder frame) override;
    synthetic_source_interface& get_source() override { return source_wrapper_; }

protected:
    // Installs `step(frame_holder input, synthetic_source_interface& source)` as the processing
    // callback; the library's own blocks do so in their constructors.
    template <class Step>
    void set_processing_step(Step step) {
        set_processing_callback(make_frame_processor_callback([step](ox2_frame* f, ox2_source* source) {
            step(frame_holder(from_handle(f)), *source->source);
        }));
    }

    frame_source source_;
    std::mutex mutex_;
    std::shared_ptr<ox2_frame_processor_callback> callback_;
    synthetic_source source_wrapper_;
};

}  // namespace liborvix
