/*
 * Records a live device by turning what its sensors raise into tasks for one writer worker.
 * Signals arrive on the raising thread, where the capture time is taken, and the task later hands
 * the data to the writer. The first frame starts the time line, and the first frame written
 * outside a pause writes the header. Pause and resume are tasks in the same queue, so they split
 * the frames by queue order; the time line they change is also read by the raising threads and is
 * locked for that. Teardown cuts off the sources, then drains the worker, and only then lets the
 * writer go.
 */
#include "media/record/record_device.h"

#include "core/advanced_mode.h"
#include "core/debug.h"
#include "exceptions.h"
#include "frame.h"
#include "log.h"
#include "media/record/live-extension.h"
#include "media/record/record_sensor.h"

namespace liborvix {

namespace {

constexpr std::chrono::nanoseconds base_lead{1000};  // no frame lands on the description's time

// The bytes a queued frame keeps alive.
uint64_t frame_data_size(const frame_interface* f) {
    // The factors are widened before multiplying, so a large image can't overflow an int: a stride
    // of 1280 and a height of 480 give 614400 bytes.
    if (auto video = dynamic_cast<const video_frame*>(f))
        return static_cast<uint64_t>(video->get_stride()) * static_cast<uint64_t>(video->get_height());
    if (auto plain = dynamic_cast<const frame*>(f)) return plain->data.size();
    // A frame of an unknown kind counts as zero, so it is queued without moving the cache towards
    // its limit.
    return 0;
}

}  // namespace

record_device::record_device(std::shared_ptr<device_interface> device,
                             std::shared_ptr<device_serializer::writer> writer,
                             std::shared_ptr<steady_clock_interface> clock)
    : writer_worker_([] { return std::make_shared<dispatcher>(dispatcher::unbounded); }), clock_(std::move(clock)) {
    if (!device) throw invalid_value_exception("device is null");
    if (!writer) throw invalid_value_exception("serializer is null");
    device_ = std::move(device);
    writer_ = std::move(writer);
    // Kept as a copy because finish_recording drops the writer while get_filename may still be
    // asked.
    file_name_ = writer_->get_file_name();
    (*writer_worker_)->start();
    // The worker must be running by now: over a sensor that streams already, init raises stream
    // profiles at once, and they are posted from here.
    create_record_sensors();
    LOG_DEBUG("Created record_device");
}

record_device::~record_device() {
    // The handlers hold a plain pointer to this device, so they go first; after that no signal can
    // post a new task. Sensors and subscriptions share their index.
    for (size_t i = 0; i < sensors_.size(); ++i) {
        sensors_[i]->on_notification.unsubscribe(subscriptions_[i].notification);
        sensors_[i]->on_frame.unsubscribe(subscriptions_[i].frame);
        sensors_[i]->on_extension_change.unsubscribe(subscriptions_[i].extension);
    }
    stop_writing();
    // The record sensors refer to this device and unhook themselves from the live sensors, so they
    // are released while all other members still exist.
    sensors_.clear();
}

void record_device::stop_writing() {
    for (auto& sensor : sensors_) sensor->disable_recording();
    // A timed-out flush is only logged; the worker is stopped either way.
    if (!(*writer_worker_)->flush()) LOG_ERROR("Error - timeout waiting for flush, possible deadlock detected");
    (*writer_worker_)->stop();
}

void record_device::finish_recording() {
    // Set before the queue is drained, so has_finished_recording can be true while the last tasks
    // are still being written.
    finished_ = true;
    stop_writing();
    // The worker stays stopped, so no task reaches the writer any more: dropping it completes
    // the file.
    writer_.reset();
}

void record_device::create_record_sensors() {
    for (uint32_t i = 0; i < device_->get_sensors_count(); ++i) {
        auto sensor = std::make_shared<record_sensor>(*this, device_->get_sensor(i));
        // The reporter ends up inside the sensor's own signals and in queued tasks. A shared
        // pointer there would make the sensor keep itself alive.
        const std::weak_ptr<record_sensor> weak = sensor;
        auto report_to = [weak](const std::string& error) {
            if (auto s = weak.lock()) s->stop_with_error(error);
        };
        sensor_subscriptions tokens;
        tokens.notification = sensor->on_notification.subscribe(
                [this, i](const notification& n) { write_notification(i, n); });
        tokens.frame = sensor->on_frame.subscribe(
                [this, i, report_to](frame_holder f) { write_data(i, std::move(f), report_to); });
        tokens.extension = sensor->on_extension_change.subscribe(
                [this, i, report_to](ox2_extension kind, std::shared_ptr<extension_snapshot> snapshot) {
                    write_sensor_extension_snapshot(i, kind, std::move(snapshot), report_to);
                });
        subscriptions_.push_back(tokens);
        // Comes after the subscriptions, since init may raise the profiles of running streams and
        // a signal raised earlier would reach nobody.
        sensor->init();
        sensors_.push_back(std::move(sensor));
    }
}

sensor_interface& record_device::get_sensor(size_t index) { return *sensors_.at(index); }
const sensor_interface& record_device::get_sensor(size_t index) const { return *sensors_.at(index); }

std::shared_ptr<matcher> record_device::create_matcher(const frame_holder& frame) const {
    return device_->create_matcher(frame);
}

// Gives 0 until the first frame has started the time line. Example: with a base of 5000 and a
// pause since 9000, a call at 20000 gives 4000. A resume at 20000 adds 11000 to the paused total,
// so a call at 21000 gives 5000 and the pause leaves no gap.
device_serializer::nanoseconds record_device::get_capture_time() const {
    const int64_t now = clock_->now().count();
    std::lock_guard<std::mutex> lock(time_mutex_);
    if (!time_.begun) return device_serializer::nanoseconds(0);
    int64_t at = now;
    // The inner max covers a pause that began before the first frame: time then stands still at
    // that frame, not before it. The outer min covers a clock value read just before another
    // thread recorded the pause.
    if (time_.paused) at = std::min(at, std::max(time_.paused_since, time_.base + base_lead.count()));
    const int64_t elapsed = at - time_.base - time_.total_paused;
    // The result is unsigned, so a negative difference would wrap to a huge time; it becomes 0
    // instead.
    return device_serializer::nanoseconds(elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0);
}

void record_device::initialize_recording() {
    const int64_t now = clock_->now().count();
    std::lock_guard<std::mutex> lock(time_mutex_);
    // With the clock at 50000 the base is 49000, so a frame stamped at 50200 gets capture time
    // 1200, and the first one can't get less than 1000.
    time_.base = now - base_lead.count();
    time_.begun = true;
}

void record_device::write_data(size_t sensor_index, frame_holder frame, on_error report) {
    if (!frame) return;
    LOG_DEBUG("write frame " << frame->get_frame_number() << " from sensor " << sensor_index);
    std::call_once(first_frame_flag_, [this] { initialize_recording(); });
    // Taken here and not in the task, so time spent waiting in the queue doesn't shift the frame.
    const auto capture_time = get_capture_time();
    // Must be read before the frame is moved into the holder below.
    const uint64_t size = frame_data_size(frame.frame);
    // The check comes before the new size is added, so the total may pass the limit: at 248832000
    // bytes a frame of 614400 is still accepted, and the next one is dropped. The report also ends
    // recording for this sensor, so a full cache costs more than one frame.
    if (cached_bytes_.load() >= max_cache_size) {
        LOG_WARNING("Recorder reached maximum cache size, frame dropped");
        report("Recorder reached maximum cache size, frame dropped");
        return;
    }
    cached_bytes_ += size;
    auto held = std::make_shared<frame_holder>(std::move(frame));
    // The count follows the task: a task dropped unrun gives its bytes back too.
    std::shared_ptr<void> uncount(nullptr, [this, size](void*) { cached_bytes_ -= size; });
    post([this, held, sensor_index, capture_time, report, uncount](dispatcher::cancellable_timer) {
        write_frame_task(sensor_index, *held, capture_time, report);
        // A frame skipped during a pause is still in the holder; this frees it without waiting for
        // the task itself to be destroyed.
        held->reset();
    });
}

void record_device::write_frame_task(size_t sensor_index, frame_holder& frame,
                                     device_serializer::nanoseconds capture_time, const on_error& report) {
    // Paused frames end here, before the header, so a recording that starts out paused gets its
    // header with the first frame after the resume.
    if (!is_recording_) return;
    // The exception is caught inside the call. If it escaped, call_once would leave the flag
    // unused and the next frame would try the header again.
    std::call_once(header_flag_, [&] {
        try {
            write_header();
        } catch (const std::exception& e) {
            const std::string message = std::string("Failed to write header. ") + e.what();
            LOG_ERROR(message);
            report(message);
        }
    });
    try {
        auto profile = frame->get_stream();
        const device_serializer::stream_identifier id{0, static_cast<uint32_t>(sensor_index),
                                                      profile->get_stream_type(),
                                                      static_cast<uint32_t>(profile->get_stream_index())};
        writer_->write_frame(id, capture_time, std::move(frame));
    } catch (const std::exception& e) {
        report(std::string("Failed to write frame. ") + e.what());
    }
}

// Unlike frames, notifications and snapshots don't look at is_recording_: during a pause they are
// still written, at the time where the time line stands. The notification is captured by value
// because the reference needn't outlive the signal.
void record_device::write_notification(size_t sensor_index, const notification& n) {
    const auto capture_time = get_capture_time();
    post([this, sensor_index, capture_time, n](dispatcher::cancellable_timer) {
        try {
            writer_->write_notification({0, static_cast<uint32_t>(sensor_index)}, capture_time, n);
        } catch (const std::exception& e) {
            LOG_ERROR(e.what());
        }
    });
}

void record_device::write_sensor_extension_snapshot(size_t sensor_index, ox2_extension kind,
                                                    std::shared_ptr<extension_snapshot> snapshot, on_error report) {
    const auto capture_time = get_capture_time();
    post([this, sensor_index, capture_time, kind, snapshot, report](dispatcher::cancellable_timer) {
        try {
            writer_->write_snapshot(device_serializer::sensor_identifier{0, static_cast<uint32_t>(sensor_index)},
                                    capture_time, kind, snapshot);
        } catch (const std::exception& e) {
            // The report stops the sensor's recording, whereas a failed notification is only
            // logged.
            report(e.what());
        }
    });
}

template <class T>
void record_device::write_device_extension_changes(ox2_extension kind, const T& ext) {
    // An interface that can't make a snapshot of itself is skipped silently. Otherwise the
    // snapshot is taken on the calling thread, so the task writes the state at the time of the
    // change.
    auto* source = dynamic_cast<const recordable<T>*>(&ext);
    if (!source) return;
    std::shared_ptr<T> snapshot;
    source->create_snapshot(snapshot);
    auto as_extension = std::dynamic_pointer_cast<extension_snapshot>(snapshot);
    if (!as_extension) return;
    const auto capture_time = get_capture_time();
    post([this, capture_time, kind, as_extension](dispatcher::cancellable_timer) {
        try {
            writer_->write_snapshot(0, capture_time, kind, as_extension);
        } catch (const std::exception& e) {
            LOG_ERROR(e.what());
        }
    });
}

// The hook installed on the live interface holds this device weakly: the live device may keep it
// after the record device is gone.
template <class T>
bool record_device::extend_to_aux(ox2_extension kind, void** out) {
    std::weak_ptr<device_interface> weak = weak_from_this();
    return extend_live_to<T>(*device_, out, [weak, kind](const T& changed) {
        // The weak pointer is typed as device_interface, but it was made from this record_device,
        // so the static cast holds.
        if (auto self = std::static_pointer_cast<record_device>(weak.lock()))
            self->write_device_extension_changes<T>(kind, changed);
    });
}

bool record_device::extend_to(ox2_extension extension_type, void** out) {
    switch (extension_type) {
    case OX2_EXTENSION_DEBUG: return extend_to_aux<debug_interface>(extension_type, out);
    case OX2_EXTENSION_OPTIONS: return extend_to_aux<options_interface>(extension_type, out);
    case OX2_EXTENSION_ADVANCED_MODE: return extend_to_aux<kt7_advanced_mode_interface>(extension_type, out);
    // The caller gets a void pointer, so it must be the address of the info_interface part, which
    // may differ from the address of the whole object.
    case OX2_EXTENSION_INFO: *out = static_cast<info_interface*>(this); return true;
    case OX2_EXTENSION_RECORD: *out = this; return true;
    // What the device recorded is not, whatever it was: no capability is missing.
    case OX2_EXTENSION_PLAYBACK:
    case OX2_EXTENSION_SOFTWARE_DEVICE: return false;
    default:
        LOG_WARNING("Extensions type is unhandled: " << static_cast<int>(extension_type));
        return false;
    }
}

void record_device::pause_recording() {
    LOG_INFO("Record Pause called");
    // Run as a task so that frames queued before the call are still written and is_recording_
    // stays with the worker alone.
    post([this](dispatcher::cancellable_timer) {
        LOG_DEBUG("Record pause invoked");
        // A second pause changes nothing and so keeps the start time of the first.
        if (!is_recording_) return;
        const int64_t now = clock_->now().count();
        {
            std::lock_guard<std::mutex> lock(time_mutex_);
            time_.paused = true;
            time_.paused_since = now;
        }
        is_recording_ = false;
        LOG_DEBUG("Time of pause: " << now);
    });
    (*writer_worker_)->flush();
    LOG_INFO("Record paused");
}

void record_device::resume_recording() {
    LOG_INFO("Record resume called");
    post([this](dispatcher::cancellable_timer) {
        LOG_DEBUG("Record resume invoked");
        if (is_recording_) return;
        const int64_t now = clock_->now().count();
        int64_t total = 0;
        {
            std::lock_guard<std::mutex> lock(time_mutex_);
            // Only the part of the pause after the first frame counts, so capture times stay
            // above the description's time.
            if (time_.begun) {
                // Example: paused at 2000, first frame at 7000 (base 6000), resumed at 10000. Only
                // 3000 is counted, and capture time goes on from 1000; counting the full 8000
                // would push it below zero.
                const int64_t from = std::max(time_.paused_since, time_.base + base_lead.count());
                if (now > from) time_.total_paused += now - from;
            }
            time_.paused = false;
            total = time_.total_paused;
        }
        is_recording_ = true;
        LOG_DEBUG("Total pause time: " << total);
        LOG_INFO("Record resumed");
    });
}

}  // namespace liborvix
