/*
 * Passes frames from the delivery thread to one worker through a small queue, and turns each frame
 * taken into new exposure and gain values. A single mutex guards the queue, the controller's
 * settings updates and the change of the stop flag, and one condition variable wakes the worker
 * for either a frame or a stop. The worker holds that mutex only while taking an item, so image
 * analysis and camera writes do not hold up the delivery thread.
 */
#include "kt7/auto-exposure-mechanism.h"

#include <algorithm>
#include <exception>

#include "log.h"

namespace liborvix {

auto_exposure_mechanism::auto_exposure_mechanism(std::shared_ptr<option> gain_option,
                                                 std::shared_ptr<option> exposure_option,
                                                 const auto_exposure_state& auto_exposure_state)
    : gain_option_(std::move(gain_option)),
      exposure_option_(std::move(exposure_option)),
      auto_exposure_algo_(auto_exposure_state) {
    // Started in the body, when the queue, mutexes and flags that run() uses are all constructed.
    worker_ = std::thread([this] { run(); });
}

auto_exposure_mechanism::~auto_exposure_mechanism() { stop(); }

void auto_exposure_mechanism::stop() {
    // Serialises callers, so a second stop() finds the thread already joined and skips the join.
    // It must not be called from the worker, which would then join itself.
    std::lock_guard<std::mutex> stopping(stop_mtx_);
    {
        // The flag changes under the queue mutex so that the worker cannot test it, miss the
        // notification and then sleep for good.
        std::lock_guard<std::mutex> lock(queue_mtx_);
        keep_alive_ = false;
    }
    cv_.notify_one();
    if (worker_.joinable()) worker_.join();
    data_queue_.clear();
}

void auto_exposure_mechanism::add_frame(frame_holder frame, callback_invocation_holder callback) {
    if (!keep_alive_) return;
    // Compares the count before the increment: 0 and 1 return, 2 passes and the count restarts at
    // 0.
    if (frames_counter_++ != skip_frames_) return;
    frames_counter_ = 0;
    {
        std::lock_guard<std::mutex> lock(queue_mtx_);
        data_queue_.enqueue(frame_and_callback{std::move(frame), std::move(callback)});
    }
    cv_.notify_one();
}

void auto_exposure_mechanism::update_auto_exposure_state(const auto_exposure_state& auto_exposure_state) {
    std::lock_guard<std::mutex> lock(queue_mtx_);
    auto_exposure_algo_.update_options(auto_exposure_state);
}

void auto_exposure_mechanism::update_auto_exposure_roi(const region_of_interest& roi) {
    std::lock_guard<std::mutex> lock(queue_mtx_);
    auto_exposure_algo_.update_roi(roi);
}

bool auto_exposure_mechanism::queue_has_items() {
    // The visitor does nothing; only the result of peek, whether there was an item, matters.
    return data_queue_.peek([](const frame_and_callback&) {});
}

void auto_exposure_mechanism::run() {
    while (keep_alive_) {
        frame_and_callback item;
        bool dequeued;
        {
            std::unique_lock<std::mutex> lock(queue_mtx_);
            // The predicate also covers spurious wake-ups and a notification sent before the wait
            // began.
            cv_.wait(lock, [this] { return !keep_alive_ || queue_has_items(); });
            // A stop wins over frames still queued, which are left for stop() to clear.
            if (!keep_alive_) break;
            dequeued = data_queue_.dequeue(&item, dequeue_timeout_ms);
        }
        if (!dequeued) {
            LOG_ERROR("After waiting on data_queue signalled there are no frames on queue");
            continue;
        }
        analyze(item.f_holder);
        // The frame and its marker go here, once the camera writes are done.
    }
}

void auto_exposure_mechanism::analyze(const frame_holder& frame) {
    // An exception leaving a thread function would end the process, so a failed control access
    // costs only this frame.
    try {
        // The frame's own metadata is preferred, as the control may have moved since the capture.
        const double exposure_us = frame->supports_frame_metadata(OX2_FRAME_METADATA_ACTUAL_EXPOSURE)
                                           ? static_cast<double>(frame->get_frame_metadata(OX2_FRAME_METADATA_ACTUAL_EXPOSURE))
                                           : static_cast<double>(exposure_option_->query());
        const double gain_level = frame->supports_frame_metadata(OX2_FRAME_METADATA_GAIN_LEVEL)
                                          ? static_cast<double>(frame->get_frame_metadata(OX2_FRAME_METADATA_GAIN_LEVEL))
                                          : static_cast<double>(gain_option_->query());
        float exposure_ms = static_cast<float>(exposure_us / 1000.);
        // Level 15 becomes gain 2.0 and level 23 becomes 3.0; the write below inverts this, 3.0
        // giving 23 again.
        float gain = static_cast<float>((gain_level - 15.) * 0.125 + 2.);

        if (!auto_exposure_algo_.analyze_image(frame.frame)) return;
        bool exposure_modified = false;
        bool gain_modified = false;
        auto_exposure_algo_.modify_exposure(exposure_ms, exposure_modified, gain, gain_modified);
        // Back from milliseconds to microseconds, never below 1.
        if (exposure_modified) exposure_option_->set(std::max(1.0f, exposure_ms * 1000.0f));
        if (gain_modified) gain_option_->set((gain - 2.0f) * 8.0f + 15.0f);
    } catch (const std::exception& e) {
        LOG_ERROR("Error during Auto-Exposure loop: " << e.what());
    } catch (...) {
        LOG_ERROR("Unknown error during Auto-Exposure loop!");
    }
}

}  // namespace liborvix
