// The high-level streaming object: a configuration resolved to a device and profiles, every chosen
// sensor's frames synchronised into frame sets, the newest set waiting in a one-slot queue.
#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "concurrency.h"
#include "device_hub.h"
#include "pipeline/pipeline-config.h"
#include "proc/processing-block.h"

namespace liborvix {

class pipeline_playback_claim;

// Keeps the latest frame of every stream the pipeline started and, once each has delivered one,
// queues a frame set of them for every arriving set (repeating the latest frames of the streams
// missing from it).
class pipeline_processing_block : public processing_block {
public:
    explicit pipeline_processing_block(std::vector<int> stream_ids);

    bool dequeue(frame_holder* f, unsigned int timeout_ms) { return queue_.dequeue(f, timeout_ms); }
    bool try_dequeue(frame_holder* f) { return queue_.try_dequeue(f); }
    // The next set waits for every stream again; a set already queued stays.
    void forget_latest_frames();

private:
    void handle_frame(frame_holder f, synthetic_source_interface& source);

    std::mutex mutex_;
    std::map<int, frame_holder> latest_frames_;
    single_consumer_queue<frame_holder> queue_{1};
    std::vector<int> stream_ids_;
    std::vector<frame_holder> parts_;  // reused for every set
};

class pipeline : public std::enable_shared_from_this<pipeline> {
public:
    // How long a start waits for a device per attempt, and how many attempts it makes.
    struct resolve_policy {
        std::chrono::milliseconds timeout{5000};
        int attempts = 3;
    };

    explicit pipeline(std::shared_ptr<context> ctx) : pipeline(std::move(ctx), resolve_policy()) {}
    pipeline(std::shared_ptr<context> ctx, resolve_policy policy);
    ~pipeline();
    pipeline(const pipeline&) = delete;
    pipeline& operator=(const pipeline&) = delete;

    std::shared_ptr<pipeline_profile> start(std::shared_ptr<pipeline_config> config);
    // Sets the configuration's record file first (changing the caller's configuration).
    std::shared_ptr<pipeline_profile> start_with_record(std::shared_ptr<pipeline_config> config,
                                                        const std::string& file);
    void stop();
    std::shared_ptr<pipeline_profile> get_active_profile() const;
    // Holds the pipeline lock for the whole wait: a stop() on another thread returns only once
    // the wait has ended. A device lost meanwhile is looked for again (the saved configuration
    // resolved anew) before a second wait.
    frame_holder wait_for_frames(unsigned int timeout_ms);
    bool poll_for_frames(frame_holder* f);

    std::shared_ptr<device_interface> wait_for_device(std::chrono::milliseconds timeout, const std::string& serial);
    std::shared_ptr<context> get_context() const { return ctx_; }

private:
    void unsafe_start(const std::shared_ptr<pipeline_config>& config);
    void unsafe_stop();
    std::shared_ptr<pipeline_profile> resolve(pipeline_config& config);
    void subscribe_to_playback(device_interface& device, const std::shared_ptr<pipeline_profile>& profile,
                               const std::shared_ptr<pipeline_config>& config,
                               const std::shared_ptr<pipeline_processing_block>& output);
    void unsubscribe_from_playback(device_interface& device);
    void stop_worker_and_sensors(const pipeline_profile& profile, device_interface& device);
    void open_and_start(pipeline_profile& profile, const std::shared_ptr<ox2_frame_callback>& sensor_callback);
    frame_holder reconnect(unsigned int timeout_ms);

    std::shared_ptr<context> ctx_;
    resolve_policy policy_;
    mutable std::mutex mutex_;
    device_hub hub_;
    std::shared_ptr<pipeline_profile> active_profile_;
    std::shared_ptr<pipeline_processing_block> output_;
    std::shared_ptr<pipeline_config> saved_config_;
    int playback_token_ = -1;
    // While started on a played file: no other pipeline starts on its device meanwhile.
    std::unique_ptr<pipeline_playback_claim> playback_claim_;
    dispatcher worker_{10};
};

}  // namespace liborvix
