// Runs the fisheye camera's software auto-exposure: of the frames the sensor offers it keeps one
// in three, hands it to a worker thread of its own, lets the controller judge the image and writes
// the resulting exposure and gain through the camera's controls. The delivery thread only counts,
// and for the kept frame appends to a queue of two that drops its oldest.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "callback-invocation.h"
#include "concurrency.h"
#include "core/options.h"
#include "frame-holder.h"
#include "kt7/auto-exposure-algorithm.h"

namespace liborvix {

// One queued frame with the in-flight marker that came with it; a close of the sensor waits for
// the marker, so a frame being analysed or written for is never cut short.
struct frame_and_callback {
    frame_holder f_holder;
    callback_invocation_holder callback;
};

class auto_exposure_mechanism {
public:
    // `gain_option` takes gain levels (15 is the base gain), `exposure_option` microseconds.
    auto_exposure_mechanism(std::shared_ptr<option> gain_option, std::shared_ptr<option> exposure_option,
                            const auto_exposure_state& auto_exposure_state);
    ~auto_exposure_mechanism();
    auto_exposure_mechanism(const auto_exposure_mechanism&) = delete;
    auto_exposure_mechanism& operator=(const auto_exposure_mechanism&) = delete;

    // Called on the sensor's delivery thread; a frame not kept is released at once.
    void add_frame(frame_holder frame, callback_invocation_holder callback);
    void update_auto_exposure_state(const auto_exposure_state& auto_exposure_state);
    void update_auto_exposure_roi(const region_of_interest& roi);

    // Joins the worker, then drops the frames still queued with their markers; frames offered
    // later are dropped. The owner of the sensor calls it before the sensor goes.
    void stop();

private:
    static constexpr unsigned queue_size = 2;
    static constexpr unsigned dequeue_timeout_ms = 5000;

    void run();
    bool queue_has_items();
    void analyze(const frame_holder& frame);

    std::shared_ptr<option> gain_option_;
    std::shared_ptr<option> exposure_option_;
    auto_exposure_algorithm auto_exposure_algo_;
    std::condition_variable cv_;
    std::atomic<bool> keep_alive_{true};
    single_consumer_queue<frame_and_callback> data_queue_{queue_size};
    std::mutex queue_mtx_;
    std::atomic<int> frames_counter_{0};
    const std::atomic<int> skip_frames_{2};
    std::mutex stop_mtx_;
    std::thread worker_;
};

}  // namespace liborvix
