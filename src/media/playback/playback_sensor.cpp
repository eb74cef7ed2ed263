/*
 * Turns the frames, option values and notifications pushed in from a recording into a sensor that
 * an application can open, start and stop. open gives each requested profile a dispatcher keyed by
 * the profile's unique id, and handle_frame finds the recorded profile of a frame and queues the
 * frame on that dispatcher, which runs the callback. Frames arriving between open and start wait
 * in held_ until start queues them. mutex_ covers the dispatchers, held frames and active
 * profiles, while options_mutex_ covers the option table. The opened, started, stopped and closed
 * signals are raised with mutex_ released, so a listener can call back into the sensor.
 */
#include "media/playback/playback_sensor.h"

#include <algorithm>

#include "archive.h"
#include "media/playback/recorded-extension.h"
#include "request-mapping.h"
#include "enum-names.h"
#include "environment.h"
#include "exceptions.h"
#include "liborvix2/h/ox2_callbacks.h"
#include "log.h"
#include "to-string.h"

namespace liborvix {

namespace {

// Used both as the size given to each stream's dispatcher and as the limit of held_. held_ is
// shared by the whole sensor, so two open streams with alternating frames keep about five each.
constexpr unsigned int delivery_queue_size = 10;

// A read-only option frozen at its recorded value until the recording changes it.
class recorded_option final : public readonly_option {
public:
    recorded_option(std::string description, float value) : description_(std::move(description)), value_(value) {}
    float query() const override { return value_.load(); }
    option_range get_range() const override {
        const float value = query();
        // With a recorded value of 33 this gives {33, 33, 0, 33}: the range leaves no room for
        // another value.
        return {value, value, 0, value};
    }
    bool is_enabled() const override { return true; }
    const char* get_description() const override { return description_.c_str(); }
    // The callback is discarded, so later calls of store are not reported to a recorder.
    void enable_recording(std::function<void(const option&)>) override {}
    void store(float value) { value_ = value; }

private:
    // Constant because get_description hands out a pointer into it, which must stay valid while
    // the option lives.
    const std::string description_;
    // Atomic because store and query can run on different threads, and query takes no lock.
    std::atomic<float> value_;
};

}  // namespace

std::string profile_to_string(const std::shared_ptr<stream_profile_interface>& profile) {
    if (!profile) return {};
    to_string text;
    text << profile->get_unique_id() << ", ";
    // Formats above 19 and stream types above 9 are written as plain numbers instead of going
    // through get_string, so format 25 appears as "25".
    if (profile->get_format() <= 19)
        text << get_string(profile->get_format());
    else
        text << static_cast<int>(profile->get_format());
    text << ", ";
    if (profile->get_stream_type() <= 9)
        text << get_string(profile->get_stream_type());
    else
        text << static_cast<int>(profile->get_stream_type());
    text << "_" << profile->get_stream_index() << " @ " << profile->get_framerate();
    return text;
}

playback_sensor::playback_sensor(device_interface& parent_device,
                                 const device_serializer::sensor_snapshot& sensor_description)
    : sensor_description_(sensor_description),
      sensor_id_(sensor_description.get_sensor_index()),
      parent_device_(parent_device) {
    for (const auto& profile : sensor_description_.get_stream_profiles()) {
        // Each profile gets a fresh id for this sensor. open, close, dispatchers_ and handle_frame
        // all match profiles by this id, so it must not change afterwards.
        profile->set_unique_id(environment::get_instance().next_stream_id());
        available_profiles_.push_back(profile);
        streams_[{profile->get_stream_type(), static_cast<uint32_t>(profile->get_stream_index())}].push_back(profile);
        LOG_DEBUG("Added new stream: " << profile_to_string(profile));
    }
    register_sensor_infos(sensor_description_);
    register_sensor_options(sensor_description_);
    LOG_DEBUG("Created Playback Sensor " << sensor_id_);
}

playback_sensor::~playback_sensor() = default;

// Runs during construction only. A missing snapshot costs a warning and leaves the sensor without
// information, while a snapshot of the wrong type throws and so fails the construction.
void playback_sensor::register_sensor_infos(const device_serializer::sensor_snapshot& description) {
    auto snapshot = description.get_sensor_extensions_snapshots().find(OX2_EXTENSION_INFO);
    if (!snapshot) {
        LOG_WARNING("Recorded file does not contain sensor information");
        return;
    }
    auto info = std::dynamic_pointer_cast<info_interface>(snapshot);
    if (!info) throw invalid_value_exception("Failed to get info interface from sensor snapshots");
    for (int i = 0; i < OX2_CAMERA_INFO_COUNT; ++i) {
        const auto id = static_cast<ox2_camera_info>(i);
        if (!info->supports_info(id)) continue;
        const auto text = info->get_info(id);
        register_info(id, text);
        LOG_DEBUG("Registered " << i << " for sensor " << sensor_id_ << " with value: " << text);
    }
}

// Serves both the constructor and update. An option that a later description does not support is
// skipped, so it keeps the value it had before.
void playback_sensor::register_sensor_options(const device_serializer::sensor_snapshot& description) {
    auto snapshot = description.get_sensor_extensions_snapshots().find(OX2_EXTENSION_OPTIONS);
    if (!snapshot) {
        LOG_WARNING("Recorded file does not contain sensor options");
        return;
    }
    auto options = std::dynamic_pointer_cast<options_interface>(snapshot);
    if (!options) throw invalid_value_exception("Failed to get options interface from sensor snapshots");
    for (int i = 0; i < OX2_OPTION_COUNT; ++i) {
        const auto id = static_cast<ox2_option>(i);
        // The try is inside the loop so that one option that fails to be read is logged and the
        // remaining ones are still registered.
        try {
            if (!options->supports_option(id)) continue;
            const auto& recorded = options->get_option(id);
            set_recorded_option(id, recorded);
            LOG_DEBUG("Registered " << get_string(id) << " for sensor " << sensor_id_
                                    << " with value: " << recorded.query());
        } catch (const std::exception& e) {
            LOG_WARNING("Failed to register option " << i << ". Exception: " << e.what());
        }
    }
}

void playback_sensor::update(const device_serializer::sensor_snapshot& sensor_description) {
    register_sensor_options(sensor_description);
}

void playback_sensor::update_option(ox2_option id, std::shared_ptr<option> value) {
    // A null option is ignored and the current value stays.
    if (value) set_recorded_option(id, *value);
}

void playback_sensor::set_recorded_option(ox2_option id, const option& recorded) {
    // Queried before locking, so that options_mutex_ is not held while another object's code runs.
    const float value = recorded.query();
    std::lock_guard<std::mutex> lock(options_mutex_);
    if (options_container::supports_option(id)) {
        // registered_option is used because get_option would lock options_mutex_ a second time on
        // this thread. Storing into the existing object keeps references handed out by get_option
        // valid; only an option that is not yet a recorded_option is registered anew.
        if (auto* existing = dynamic_cast<recorded_option*>(&registered_option(id))) {
            existing->store(value);
            return;
        }
    }
    register_option(id, std::make_shared<recorded_option>(recorded.get_description(), value));
}

bool playback_sensor::supports_option(ox2_option id) const {
    std::lock_guard<std::mutex> lock(options_mutex_);
    return options_container::supports_option(id);
}

option& playback_sensor::get_option(ox2_option id) {
    std::lock_guard<std::mutex> lock(options_mutex_);
    return registered_option(id);
}

const option& playback_sensor::get_option(ox2_option id) const {
    std::lock_guard<std::mutex> lock(options_mutex_);
    return registered_option(id);
}

// The container's own look-up, not this class's locking one.
option& playback_sensor::registered_option(ox2_option id) const {
    // Being const, this method reaches the container's const look-up; the cast lets both
    // get_option overloads share it.
    return const_cast<option&>(this->options_container::get_option(id));
}

stream_profiles playback_sensor::get_active_streams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_profiles_;
}

void playback_sensor::register_notifications_callback(std::shared_ptr<ox2_notifications_callback> callback) {
    LOG_DEBUG("register_notifications_callback for sensor " << sensor_id_);
    notifications_.set_callback(std::move(callback));
}

int playback_sensor::register_before_streaming_changes_callback(std::function<void(bool)>) {
    throw not_implemented_exception("playback_sensor::register_before_streaming_changes_callback");
}

void playback_sensor::unregister_before_start_callback(int) {
    throw not_implemented_exception("playback_sensor::unregister_before_start_callback");
}

void playback_sensor::open(const stream_profiles& requests) {
    LOG_DEBUG("Open Sensor " << sensor_id_);
    // The whole request is checked before anything changes, so one unavailable profile throws with
    // the workers and active profiles as they were.
    for (const auto& request : requests) {
        const bool available = std::any_of(available_profiles_.begin(), available_profiles_.end(), [&](const auto& p) {
            return p->get_unique_id() == request->get_unique_id();
        });
        if (!available)
            throw std::runtime_error(to_string() << "Failed to open sensor, requested profile: "
                                                 << profile_to_string(request) << " is not available");
    }
    stream_ids announced;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& request : requests) {
            auto& worker = dispatchers_[request->get_unique_id()];
            // A profile that is already open keeps its worker, which is merely started again.
            if (!worker) worker = std::make_shared<dispatcher>(delivery_queue_size);
            worker->start();
            announced.push_back({0, sensor_id_, request->get_stream_type(),
                                 static_cast<uint32_t>(request->get_stream_index())});
        }
        active_profiles_ = requests;
        // If the sensor is already started, frames of the newly opened streams go straight to
        // their workers and none are held.
        awaiting_start_ = !started_.load();
        warned_dropped_ = false;
    }
    // Raised after mutex_ is released: a listener calling get_active_streams would otherwise block
    // on it.
    opened.raise(announced);
}

void playback_sensor::close() {
    LOG_DEBUG("Close sensor " << sensor_id_);
    std::map<int, std::shared_ptr<dispatcher>> workers;
    std::vector<frame_holder> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taking the map away under the lock means handle_frame finds no open profile from here
        // on, while the flushing below can run without the lock.
        workers.swap(dispatchers_);
        active_profiles_.clear();
        awaiting_start_ = false;
        held.swap(held_);
    }
    stream_ids announced;
    for (const auto& [uid, worker] : workers) {
        // Flushed before closed is raised, so listeners hear of the close after the queued frames
        // are dealt with. The lock is free here because a frame callback may itself need it.
        worker->flush();
        for (const auto& profile : available_profiles_)
            if (profile->get_unique_id() == uid)
                announced.push_back({0, sensor_id_, profile->get_stream_type(),
                                     static_cast<uint32_t>(profile->get_stream_index())});
    }
    workers.clear();
    closed.raise(announced);
}

void playback_sensor::start(std::shared_ptr<ox2_frame_callback> callback) {
    LOG_DEBUG("Start sensor " << sensor_id_);
    // A second start changes nothing: the callback passed with it is not installed and started is
    // not raised again.
    if (started_.load()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A stop ended the delivery workers of the streams still open: they deliver again.
        for (const auto& entry : dispatchers_) entry.second->start();
        // Marked started before the device hears of it: its read worker may hand over a frame at once.
        std::atomic_store(&callback_, callback);
        started_ = true;
        awaiting_start_ = false;
        // Under the lock: frames read from now on queue behind these.
        for (auto& frame : held_) {
            // handle_frame has already given a held frame its recorded profile, so the id found
            // here is the key its worker was opened under.
            auto worker = dispatchers_.find(frame->get_stream()->get_unique_id());
            if (worker != dispatchers_.end()) deliver(*worker->second, std::move(frame));
        }
        // Releases the frames whose stream has no worker, along with the emptied holders.
        held_.clear();
    }
    started.raise(sensor_id_, callback);
}

// The sensor is stopped before the device hears of it: the device may report the playback
// stopped at once, and an application that then starts the sensor again must find it stopped.
void playback_sensor::stop(bool invoke_required) {
    LOG_DEBUG("Stop sensor " << sensor_id_);
    std::vector<frame_holder> held;
    {
        // Done before the started check, so stopping a sensor that was opened but not started also
        // ends the holding and releases its frames.
        std::lock_guard<std::mutex> lock(mutex_);
        awaiting_start_ = false;
        held.swap(held_);
    }
    // The exchange lets a single caller through when two stops race, so stopped is raised once for
    // each start.
    if (!started_.exchange(false)) return;
    // The workers stay in dispatchers_ so that a later start can revive them.
    for (const auto& worker : workers()) worker->stop();
    // Cleared after the workers are told to stop; a delivery that finds no callback releases its
    // frame.
    std::atomic_store(&callback_, std::shared_ptr<ox2_frame_callback>());
    stopped.raise(sensor_id_, invoke_required);
}

// Returns shared copies so that callers can wait on the workers without holding mutex_, and so
// that a close in the meantime does not destroy a worker in use.
std::vector<std::shared_ptr<dispatcher>> playback_sensor::workers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<dispatcher>> result;
    for (const auto& entry : dispatchers_) result.push_back(entry.second);
    return result;
}

void playback_sensor::flush_pending_frames() {
    for (const auto& worker : workers()) worker->flush();
}

bool playback_sensor::delivers_on_this_thread() const {
    for (const auto& worker : workers())
        if (worker->on_worker_thread()) return true;
    return false;
}

void playback_sensor::drop_held_frames() {
    // Declared before the lock so that it is destroyed after it: the frames are released once
    // mutex_ is free.
    std::vector<frame_holder> held;
    std::lock_guard<std::mutex> lock(mutex_);
    held.swap(held_);
}

// A stream recorded with several profiles carries frames of each: a frame plays under the one
// it was taken with.
std::shared_ptr<stream_profile_interface> playback_sensor::recorded_profile_of(
        const stream_profile_interface& played) const {
    // streams_ is filled in the constructor and not changed later, so this look-up needs no lock.
    auto found = streams_.find({played.get_stream_type(), static_cast<uint32_t>(played.get_stream_index())});
    if (found == streams_.end()) return nullptr;
    // A stream with a single recorded profile takes it without comparing further. With several,
    // the first equal one in recorded order wins, and no match gives null, which makes
    // handle_frame drop the frame.
    if (found->second.size() == 1) return found->second.front();
    const stream_profile wanted = to_profile(played);
    for (const auto& profile : found->second)
        if (to_profile(*profile) == wanted) return profile;
    return nullptr;
}

// A frame the application did not ask for, or cannot be told apart, ends nothing: the first of
// an open is a warning, the rest are not worth one each.
void playback_sensor::report_dropped(const std::shared_ptr<stream_profile_interface>& played, const char* why) {
    if (!warned_dropped_) {
        // open resets this flag, so three drops after one open log one warning and two debug
        // lines.
        warned_dropped_ = true;
        LOG_WARNING("Dropped a recorded frame (" << profile_to_string(played) << ") of sensor " << sensor_id_ << ": "
                                                  << why);
    } else {
        LOG_DEBUG("Dropped a recorded frame of sensor " << sensor_id_ << ": " << why);
    }
}

// A frame learns its sensor only as it is queued: one held for a start would keep the sensor alive.
void playback_sensor::deliver(dispatcher& worker, frame_holder frame) {
    if (auto* owner = frame->get_owner()) owner->set_sensor(shared_from_this());
    frame->set_sensor(shared_from_this());
    // The shared pointer keeps the lambda copyable without copying the frame's holder; the task
    // then moves the frame out of it.
    auto held = std::make_shared<frame_holder>(std::move(frame));
    worker.invoke([this, held](dispatcher::cancellable_timer) {
        // The callback is looked up at delivery, not when the frame is queued, so one installed
        // through set_frames_callback also receives frames already waiting.
        frame_holder f = std::move(*held);
        // Without a callback the frame is released undelivered.
        if (auto callback = std::atomic_load(&callback_)) callback->on_frame(to_handle(f.take()));
    });
}

// Frames read for a sensor opened and not yet started wait for its start (the newest few): the
// file reads on as soon as one sensor starts, and the next one's start follows a moment later.
void playback_sensor::handle_frame(frame_holder frame, bool real_time) {
    if (!frame) throw invalid_value_exception("null frame passed to handle_frame");
    // A quick exit without the lock. Both flags are read again under mutex_ below, because a
    // start, stop or close can come in between.
    if (!started_.load() && !awaiting_start_.load()) return;
    auto played = frame->get_stream();
    auto profile = played ? recorded_profile_of(*played) : nullptr;
    std::shared_ptr<dispatcher> worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!profile) {
            report_dropped(played, "it matches none of the recorded profiles of its stream");
            return;
        }
        auto found = dispatchers_.find(profile->get_unique_id());
        if (found == dispatchers_.end()) {
            report_dropped(profile, "its profile is not open");
            return;
        }
        // The application then sees the very profile it could open, with the id assigned in the
        // constructor, and start can find the worker of a held frame by it.
        frame->set_stream(profile);
        if (!started_.load()) {
            if (!awaiting_start_.load()) return;
            // The oldest frame makes way: with frames 1 to 10 held, frame 11 pushes out frame 1
            // and leaves 2 to 11.
            if (held_.size() == delivery_queue_size) held_.erase(held_.begin());
            held_.push_back(std::move(frame));
            return;
        }
        // The shared copy keeps the worker alive if close empties dispatchers_ once the lock is
        // released.
        worker = found->second;
    }
    deliver(*worker, std::move(frame));
    // Waits with mutex_ released, since the frame callback being waited for may call a method that
    // locks it.
    if (real_time) worker->flush();
}

bool playback_sensor::extend_to(ox2_extension extension_type, void** out) {
    // The snapshot belongs to sensor_description_, which update leaves untouched, so the pointer
    // put in out stays valid while the sensor lives.
    auto snapshot = sensor_description_.get_sensor_extensions_snapshots().find(extension_type);
    return try_extend_recorded_snapshot(snapshot, extension_type, out);
}

}  // namespace liborvix
