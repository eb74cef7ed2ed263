// The playback device's controls, its read loop and its pacing.
#include <cmath>
#include <future>
#include <iomanip>
#include <limits>
#include <sstream>

#include "exceptions.h"
#include "log.h"
#include "to-string.h"
#include "media/playback/playback_device.h"
#include "media/playback/playback_sensor.h"

namespace liborvix {

using device_serializer::serialized_end_of_file;
using device_serializer::serialized_frame;
using device_serializer::serialized_invalid_frame;
using device_serializer::serialized_notification;
using device_serializer::serialized_option;

// Every task from outside the read worker interrupts a paced wait, so it acts at once; the record
// waited for is kept for later.
void playback_device::post_control(std::function<void()> task, const char* wait_for) {
    ++controls_pending_;
    clock_->wake();
    read_worker().invoke([this, task = std::move(task)](dispatcher::cancellable_timer) {
        --controls_pending_;
        task();
    });
    // From a status callback the worker would wait for itself, and from a frame callback it may
    // be waiting for that callback (a pause flushes the frames queued for the user, real time
    // waits for every frame): the task runs as soon as the worker is free instead.
    if (!wait_for || on_read_worker() || in_frame_callback()) return;
    // A waiting caller counts as pending too: a read task queued between the control and the
    // flush must not sleep out its record's pace in front of the flush.
    ++controls_pending_;
    clock_->wake();
    if (!read_worker().flush())
        LOG_ERROR("Error - timeout waiting for " << wait_for << ", possible deadlock detected");
    --controls_pending_;
}

bool playback_device::in_frame_callback() const {
    for (const auto& entry : sensors_)
        if (entry.second->delivers_on_this_thread()) return true;
    return false;
}

ox2_playback_status playback_device::get_current_status() const {
    if (!is_started_.load()) return OX2_PLAYBACK_STATUS_STOPPED;
    return is_paused_.load() ? OX2_PLAYBACK_STATUS_PAUSED : OX2_PLAYBACK_STATUS_PLAYING;
}

void playback_device::pause() {
    LOG_DEBUG("Playback Pause called");
    post_control(
            [this] {
                LOG_DEBUG("Playback pause invoked");
                if (is_paused_.load()) return;
                is_paused_ = true;
                if (is_started_.load())
                    for (auto& entry : sensors_) entry.second->flush_pending_frames();
                LOG_DEBUG("Notifying OX2_PLAYBACK_STATUS_PAUSED");
                raise(OX2_PLAYBACK_STATUS_PAUSED);
            },
            "pause");
    LOG_INFO("Playback Paused");
}

void playback_device::resume() {
    LOG_DEBUG("Playback resume called");
    post_control(
            [this] {
                LOG_DEBUG("Playback resume invoked");
                if (!is_paused_.load()) return;
                is_paused_ = false;
                catch_up();
                try_looping();
            },
            "resume");
    LOG_INFO("Playback Resumed");
}

void playback_device::stop() {
    LOG_DEBUG("playback stop called");
    post_control(
            [this] {
                LOG_DEBUG("playback stop invoked");
                stop_internal();
            },
            "flush");
    LOG_INFO("Playback stoped");
}

void playback_device::wait_for_controls() {
    post_control([] {}, "flush");
}

void playback_device::seek_to_time(device_serializer::nanoseconds time) {
    LOG_INFO("Request to seek to: " << time.count());
    // The reader's refusal reaches the caller once the seek has run; a seek that has not run
    // when the wait ends (from a status callback, or after the time-out) reports nothing.
    auto refusal = std::make_shared<std::promise<void>>();
    auto refused = refusal->get_future();
    post_control(
            [this, time, refusal] {
                LOG_INFO("Seek to time: " << time.count());
                try {
                    reader_->seek_to_time(time);
                } catch (...) {
                    refusal->set_exception(std::current_exception());
                    return;
                }
                refusal->set_value();
                for (auto& entry : sensors_) entry.second->drop_held_frames();
                auto description = reader_->query_device_description(time);
                {
                    std::lock_guard<std::mutex> lock(description_mutex_);
                    // Interfaces handed out by extend_to point into the old description.
                    if (description_handed_out_) retired_descriptions_.push_back(description_);
                    description_handed_out_ = false;
                    description_ = description;
                }
                update_extensions(description);
                prev_timestamp_ = time.count();
                awaited_.reset();
                catch_up();
                if (!is_paused_.load()) return;
                for (const auto& data : reader_->fetch_last_frames(time)) {
                    auto frame = data->as<serialized_frame>();
                    if (!frame) continue;
                    if (frame->stream_id.device_index != 0 || frame->stream_id.sensor_index >= sensors_.size())
                        LOG_ERROR("Unexpected sensor index while playing file (Read index = "
                                  << frame->stream_id.sensor_index << ")");
                    sensors_.at(frame->stream_id.sensor_index)->handle_frame(std::move(frame->frame), real_time_);
                }
            },
            "seek_to_time");
    if (refused.wait_for(std::chrono::seconds(0)) == std::future_status::ready) refused.get();
}

namespace {
// The longest wait the read loop paces an item by: a signed count of nanoseconds.
constexpr double longest_pace_ns = 9223372036854775807.0;
}  // namespace

void playback_device::set_frame_rate(double rate) {
    LOG_INFO("Request to change playback frame rate to: " << rate);
    if (std::isnan(rate)) throw invalid_value_exception("Failed to set frame rate to nan, value is not a number");
    if (rate < 0) {
        std::ostringstream text;
        text << "Failed to set frame rate to " << std::fixed << std::setprecision(6) << rate
             << ", value is less than 0";
        throw invalid_value_exception(text.str());
    }
    // A speed so slow that the file's last item would be due beyond any wait cannot be paced.
    const auto duration = get_duration().count();
    if (rate > 0 && static_cast<double>(duration) / rate >= longest_pace_ns)
        throw invalid_value_exception(to_string() << "Failed to set frame rate to " << rate
                                                  << ", value is too small to pace a file of " << duration << " ns");
    post_control([this, rate] {
        LOG_INFO("Changing playback frame rate to: " << rate);
        sample_rate_ = rate;
        update_time_base(prev_timestamp_.load());
    });
}

void playback_device::set_real_time(bool real_time) {
    LOG_INFO("Set real time to " << (real_time ? 1 : 0));
    real_time_ = real_time;
}

// ---- on the read worker ----------------------------------------------------------------------

void playback_device::start() {
    LOG_DEBUG("playback start called");
    if (is_started_.load()) return;
    // After a rewind the streams still open are read again, from the start of the file.
    enable_opened_streams();
    is_started_ = true;
    catch_up();
    try_looping();
    LOG_INFO("Playback started");
}

void playback_device::stop_internal() {
    if (!is_started_.load()) return;
    is_started_ = false;
    is_paused_ = false;
    reader_->reset();
    for (auto& entry : sensors_) entry.second->drop_held_frames();
    read_streams_.clear();
    prev_timestamp_ = 0;
    awaited_.reset();
    catch_up();
    raise(OX2_PLAYBACK_STATUS_STOPPED);
}

// The reader starts a stream opened while playing with its frame in force where reading stands.
// A record read ahead to wait for its time is not played yet: reading goes back to just after the
// last record handed over, and reads it again.
void playback_device::open_streams(const std::vector<device_serializer::stream_identifier>& ids) {
    opened_streams_.insert(ids.begin(), ids.end());
    if (awaited_) {
        reader_->seek_to_time(device_serializer::nanoseconds(handed_timestamp_ + 1));
        awaited_.reset();
    }
    enable_opened_streams();
}

void playback_device::close_streams(const std::vector<device_serializer::stream_identifier>& ids) {
    for (const auto& id : ids) {
        opened_streams_.erase(id);
        read_streams_.erase(id);
    }
    reader_->disable_stream(ids);
}

// Each stream once: a stream enabled twice would be read twice.
void playback_device::enable_opened_streams() {
    std::vector<device_serializer::stream_identifier> unread;
    for (const auto& id : opened_streams_)
        if (read_streams_.insert(id).second) unread.push_back(id);
    if (!unread.empty()) reader_->enable_stream(unread);
}

void playback_device::catch_up() {
    base_timestamp_ = 0;
    LOG_DEBUG("Catching up");
}

void playback_device::try_looping() {
    if (is_started_.load() && !is_paused_.load()) raise(OX2_PLAYBACK_STATUS_PLAYING);
    schedule_read();
}

// At most one read task is queued or running.
void playback_device::schedule_read() {
    if (read_scheduled_) return;
    read_scheduled_ = true;
    read_worker().invoke([this](dispatcher::cancellable_timer) { read_task(); });
}

// Reads and hands over records one after the other while nothing else waits for the worker;
// then queues itself again behind what does.
void playback_device::read_task() {
    read_scheduled_ = false;
    // The record a pause interrupted waits for the resume.
    if (awaited_ && (is_paused_.load() || !is_started_.load())) return;
    for (;;) {
        const auto outcome = read_one();
        if (outcome == read_outcome::interrupted) {
            schedule_read();
            return;
        }
        if (outcome == read_outcome::ended) stop_active_sensors();
        if (!is_started_.load() || is_paused_.load()) return;
        if (controls_pending_.load() > 0 || destroying_.load()) {
            schedule_read();
            return;
        }
    }
}

playback_device::read_outcome playback_device::read_one() {
    try {
        LOG_DEBUG("Read action invoked");
        auto data = awaited_ ? std::move(awaited_) : reader_->read_next_data();
        awaited_.reset();
        if (data->as<serialized_end_of_file>()) {
            LOG_INFO("End of file reached");
            return read_outcome::ended;
        }
        const uint64_t timestamp = data->get_timestamp().count();
        prev_timestamp_ = timestamp;
        if (base_timestamp_ == 0) update_time_base(timestamp);
        const uint64_t sleep = calc_sleep_time(timestamp);
        if (sleep > 0 && sample_rate_.load() > 0) {
            LOG_DEBUG("Sleeping for: " << sleep / 1000000);
            const uint64_t capped = std::min<uint64_t>(sleep, std::numeric_limits<int64_t>::max() / 2);
            const auto deadline = clock_->now() + std::chrono::nanoseconds(capped);
            const bool due = clock_->wait_until(
                    deadline, [this] { return controls_pending_.load() > 0 || destroying_.load(); });
            if (!due) {
                awaited_ = std::move(data);
                return read_outcome::interrupted;
            }
        }
        handed_timestamp_ = timestamp;
        return handle_record(data) ? read_outcome::handled : read_outcome::ended;
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to read next frame from file: " << e.what());
        return read_outcome::ended;
    }
}

bool playback_device::handle_record(const record& data) {
    if (auto frame = data->as<serialized_frame>(); frame || data->type() == serialized_invalid_frame::kind) {
        auto& id = std::static_pointer_cast<serialized_frame>(data)->stream_id;
        if (id.device_index != 0 || id.sensor_index >= sensors_.size()) {
            const std::string message = to_string() << "Unexpected sensor index while playing file (Read index = "
                                                    << id.sensor_index << ")";
            LOG_ERROR(message);
            throw invalid_value_exception(message);
        }
        LOG_DEBUG("Dispatching frame " << id.device_index << "/" << id.sensor_index << "/"
                                       << static_cast<int>(id.stream_type) << "/" << id.stream_index);
        if (!frame) {
            LOG_WARNING("Bad frame from reader, ignoring");
            return true;
        }
        sensors_.at(id.sensor_index)->handle_frame(std::move(frame->frame), real_time_.load());
        return true;
    }
    if (auto option = data->as<serialized_option>()) {
        sensors_.at(option->sensor_id.sensor_index)->update_option(option->option_id, option->option);
        return true;
    }
    if (auto n = data->as<serialized_notification>()) {
        sensors_.at(n->sensor_id.sensor_index)->raise_notification(n->notif);
        return true;
    }
    return false;
}

// Frames already read reach their callbacks before the sensors stop.
void playback_device::stop_active_sensors() {
    for (auto& entry : active_sensors_) entry.second->flush_pending_frames();
    for (size_t n = active_sensors_.size(); n > 0 && !active_sensors_.empty(); --n)
        active_sensors_.begin()->second->stop(false);
}

void playback_device::update_time_base(uint64_t timestamp) {
    base_sys_time_ = clock_->now().count();
    base_timestamp_ = timestamp;
    LOG_DEBUG("Updating Time Base... m_base_sys_time " << base_sys_time_ << " m_base_timestamp " << timestamp);
}

uint64_t playback_device::calc_sleep_time(uint64_t timestamp) const {
    const int64_t now = clock_->now().count();
    const int64_t played = now - base_sys_time_;
    // A record older than the time base is due now.
    if (timestamp < base_timestamp_) return 0;
    const uint64_t recorded = timestamp - base_timestamp_;
    const double rate = sample_rate_.load();
    if (rate <= 0) return 0;
    // Saturated: a quotient beyond 64 bits has no integer value.
    const double paced = static_cast<double>(recorded) / rate;
    const uint64_t target = paced < 18446744073709551616.0 ? static_cast<uint64_t>(paced)
                                                           : std::numeric_limits<uint64_t>::max();
    LOG_DEBUG("Time Now  : " << now << " ,    Time When Started: " << base_sys_time_ << " , Diff: " << played
                             << " == " << played / 1000000 << "ms");
    LOG_DEBUG("Original Recording Delta: " << recorded << " == " << recorded / 1000000 << "ms");
    LOG_DEBUG("Frame Time: " << timestamp << "  , First Frame: " << base_timestamp_ << " ,  Diff: " << target
                             << " == " << target / 1000000 << "ms");
    if (played > 0 && static_cast<uint64_t>(played) > target) {
        LOG_DEBUG("Recorded Time < Playing Time  (not sleeping)");
        return 0;
    }
    const uint64_t sleep = target - static_cast<uint64_t>(std::max<int64_t>(played, 0));
    LOG_DEBUG("Sleep Time: " << sleep << " == " << sleep / 1000000 << " ms");
    return sleep;
}

}  // namespace liborvix
