#include "pipeline/pipeline.h"

#include <stdexcept>

#include "callback-adapters.h"
#include "exceptions.h"
#include "frame.h"
#include "log.h"
#include "media/playback/playback_device.h"
#include "pipeline/playback-claim.h"
#include "proc/syncer-processing-block.h"

namespace liborvix {

// ---- pipeline_processing_block -----------------------------------------------------------------

pipeline_processing_block::pipeline_processing_block(std::vector<int> stream_ids) : stream_ids_(std::move(stream_ids)) {
    parts_.reserve(stream_ids_.size());
    set_processing_step([this](frame_holder f, synthetic_source_interface& source) { handle_frame(std::move(f), source); });
}

void pipeline_processing_block::handle_frame(frame_holder f, synthetic_source_interface& source) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto set = as_composite(f.frame);
    if (!set) {
        LOG_ERROR("Non composite frame arrived to pipeline::handle_frame");
        return;
    }
    for (size_t i = 0; i < set->get_embedded_frames_count(); ++i) {
        auto part = set->get_frame(i);
        if (!part || !part->peek_stream()) continue;
        part->acquire();
        latest_frames_[part->peek_stream()->get_unique_id()] = frame_holder(part);
    }
    for (int id : stream_ids_)
        if (!latest_frames_[id]) return;  // not every stream has delivered yet

    parts_.clear();
    for (const auto& entry : latest_frames_)
        if (entry.second) parts_.push_back(entry.second.clone());
    frame_holder output(source.allocate_composite_frame(parts_.data(), parts_.size()));
    parts_.clear();
    if (output)
        queue_.enqueue(std::move(output));
    else
        LOG_ERROR("Failed to allocate composite frame");
}

void pipeline_processing_block::forget_latest_frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    latest_frames_.clear();
}

// ---- pipeline ----------------------------------------------------------------------------------

namespace {

// The sensor callback feeding a new synchroniser whose sets go to `output`. The callbacks hold the
// blocks: a frame still in flight after a stop never reaches a block that is gone.
std::shared_ptr<ox2_frame_callback> synchronised_into(const std::shared_ptr<pipeline_processing_block>& output) {
    auto syncer = std::make_shared<syncer_process_unit>();
    syncer->set_output_callback(
            make_frame_callback([output](ox2_frame* f) { output->invoke(frame_holder(from_handle(f))); }));
    return make_frame_callback([syncer](ox2_frame* f) { syncer->invoke(frame_holder(from_handle(f))); });
}

}  // namespace

pipeline::pipeline(std::shared_ptr<context> ctx, resolve_policy policy)
    : ctx_(std::move(ctx)), policy_(policy), hub_(ctx_, 0, true) {}

pipeline::~pipeline() {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        unsafe_stop();
    } catch (...) {
    }
}

std::shared_ptr<pipeline_profile> pipeline::start(std::shared_ptr<pipeline_config> config) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (active_profile_) throw wrong_api_call_sequence_exception("start() cannot be called before stop()");
    unsafe_start(config);
    return active_profile_;
}

std::shared_ptr<pipeline_profile> pipeline::start_with_record(std::shared_ptr<pipeline_config> config,
                                                              const std::string& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (active_profile_) throw wrong_api_call_sequence_exception("start() cannot be called before stop()");
    config->enable_record_to_file(file);
    unsafe_start(config);
    return active_profile_;
}

void pipeline::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_profile_) throw wrong_api_call_sequence_exception("stop() cannot be called before start()");
    unsafe_stop();
}

std::shared_ptr<pipeline_profile> pipeline::get_active_profile() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_profile_)
        throw wrong_api_call_sequence_exception(
                "get_active_profile() can only be called between a start() and a following stop()");
    return active_profile_;
}

std::shared_ptr<device_interface> pipeline::wait_for_device(std::chrono::milliseconds timeout, const std::string& serial) {
    return hub_.wait_for_device(timeout, false, serial);
}

std::shared_ptr<pipeline_profile> pipeline::resolve(pipeline_config& config) {
    if (auto cached = config.get_cached_resolved_profile()) return cached;
    for (int attempt = 1;; ++attempt) {
        try {
            return config.resolve(shared_from_this(), policy_.timeout);
        } catch (...) {
            if (attempt >= policy_.attempts) throw;
        }
    }
}

void pipeline::unsafe_start(const std::shared_ptr<pipeline_config>& config) {
    auto profile = resolve(*config);
    auto device = profile->get_device();
    std::unique_ptr<pipeline_playback_claim> claim;
    if (auto played = std::dynamic_pointer_cast<playback_device>(device))
        claim = std::make_unique<pipeline_playback_claim>(played);

    std::vector<int> ids;
    for (const auto& p : profile->get_active_streams()) ids.push_back(p->get_unique_id());
    auto output = std::make_shared<pipeline_processing_block>(std::move(ids));
    auto sensor_callback = synchronised_into(output);
    output_ = output;

    subscribe_to_playback(*device, profile, config, output);
    worker_.start();
    try {
        open_and_start(*profile, sensor_callback);
    } catch (...) {
        unsubscribe_from_playback(*device);
        worker_.stop();
        // The configuration resolves again next time; a staged record file goes now.
        profile->end_recording();
        throw;
    }
    active_profile_ = profile;
    saved_config_ = std::make_shared<pipeline_config>(*config);
    playback_claim_ = std::move(claim);
}

void pipeline::subscribe_to_playback(device_interface& device, const std::shared_ptr<pipeline_profile>& profile,
                                     const std::shared_ptr<pipeline_config>& config,
                                     const std::shared_ptr<pipeline_processing_block>& output) {
    auto played = dynamic_cast<playback_device*>(&device);
    if (!played) return;
    const bool repeat = config->get_repeat_playback();
    std::weak_ptr<pipeline> self = weak_from_this();
    // The task carries what it reopens: it never reads the pipeline's members, which the stop
    // sequence releases only after the worker has stopped.
    playback_token_ = played->playback_status_changed.subscribe(
            [self, profile, output, repeat](ox2_playback_status status) {
                if (status != OX2_PLAYBACK_STATUS_STOPPED || !repeat) return;
                auto pipe = self.lock();
                if (!pipe) return;
                // At the end of the file every sensor has stopped before this is raised: no frame
                // of the pass is in flight. The next pass is synchronised afresh, or its first
                // frames would be joined with the last ones of the pass before.
                pipe->worker_.invoke([profile, output](dispatcher::cancellable_timer) {
                    output->forget_latest_frames();
                    profile->multistream.open();
                    profile->multistream.start(synchronised_into(output));
                });
            });
}

void pipeline::unsubscribe_from_playback(device_interface& device) {
    if (auto played = dynamic_cast<playback_device*>(&device)) played->playback_status_changed.unsubscribe(playback_token_);
}

// Opens every chosen sensor, starts each, and only then lets the recording replace the record
// file; on a failure what was started is stopped and what was opened is closed, in reverse, so
// the next start finds every sensor idle.
void pipeline::open_and_start(pipeline_profile& profile, const std::shared_ptr<ox2_frame_callback>& sensor_callback) {
    std::vector<sensor_interface*> opened, started;
    try {
        for (const auto& entry : profile.multistream.profiles()) {
            auto sensor = profile.multistream.sensors().at(entry.first);
            sensor->open(entry.second);
            opened.push_back(sensor);
        }
        for (const auto& entry : profile.multistream.sensors()) {
            entry.second->start(sensor_callback);
            started.push_back(entry.second);
        }
        profile.begin_recording();
    } catch (...) {
        for (auto it = started.rbegin(); it != started.rend(); ++it) try {
                (*it)->stop();
            } catch (...) {
            }
        for (auto it = opened.rbegin(); it != opened.rend(); ++it) try {
                (*it)->close();
            } catch (...) {
            }
        throw;
    }
}

void pipeline::stop_worker_and_sensors(const pipeline_profile& profile, device_interface& device) {
    unsubscribe_from_playback(device);
    // Before the sensors: no replay task may open a sensor once they are closed.
    worker_.stop();
    for (const auto& entry : profile.multistream.sensors()) try {
            entry.second->stop();
        } catch (...) {
        }
    for (const auto& entry : profile.multistream.sensors()) try {
            entry.second->close();
        } catch (...) {
        }
    // The file plays once stop returns, whoever still holds the profile.
    try {
        profile.end_recording();
    } catch (...) {
    }
    // A played file hears of the stops on its read worker: the end of playback they raise must
    // come before a next start subscribes its repeat, or that start would take it for its own.
    if (auto played = dynamic_cast<playback_device*>(&device)) played->wait_for_controls();
}

void pipeline::unsafe_stop() {
    if (active_profile_) {
        try {
            auto device = active_profile_->get_device();
            stop_worker_and_sensors(*active_profile_, *device);
        } catch (...) {
        }
    }
    active_profile_.reset();
    output_.reset();
    saved_config_.reset();
    playback_claim_.reset();
}

frame_holder pipeline::wait_for_frames(unsigned int timeout_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_profile_) throw wrong_api_call_sequence_exception("wait_for_frames cannot be called before start()");
    frame_holder f;
    if (output_->dequeue(&f, timeout_ms)) return f;
    auto device = active_profile_->get_device();
    if (!hub_.is_connected(*device)) return reconnect(timeout_ms);
    throw std::runtime_error("Frame didn't arrived within " + std::to_string(timeout_ms));
}

frame_holder pipeline::reconnect(unsigned int timeout_ms) {
    try {
        auto config = saved_config_;
        const auto record_file = config->get_record_file();
        unsafe_stop();  // completes the recording
        // A new record device would replace the file: keep what was recorded before the loss.
        if (!record_file.empty())
            throw std::runtime_error("recording to \"" + record_file + "\" cannot continue after the device was lost");
        unsafe_start(config);
        frame_holder f;
        if (output_->dequeue(&f, timeout_ms)) return f;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Device disconnected. Failed to recconect: ") + e.what() +
                                 std::to_string(timeout_ms));
    }
    throw std::runtime_error("Frame didn't arrived within " + std::to_string(timeout_ms));
}

bool pipeline::poll_for_frames(frame_holder* f) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_profile_) throw wrong_api_call_sequence_exception("poll_for_frames cannot be called before start()");
    return output_->try_dequeue(f);
}

}  // namespace liborvix
