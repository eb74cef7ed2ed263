/*
 * Builds the played device from a recording's description at time zero and wires its sensors to
 * the read worker. Sensor start, stop, open and close signals are turned into tasks on that
 * worker, which alone changes the set of active sensors; the first sensor to become active starts
 * reading and the last to leave stops it. The recorded transforms are registered once, after the
 * sensors exist, while a seek refreshes the same sensor objects from a new description.
 */
#include "media/playback/playback_device.h"

#include "environment.h"
#include "exceptions.h"
#include "log.h"
#include "matcher.h"
#include "media/playback/playback_sensor.h"
#include "media/playback/recorded-extension.h"

namespace liborvix {

namespace {

// Composes b with the inverse of a, taking the nine rotation values column by column. The inverse
// is a plain transpose, so both rotations must be orthonormal. Equal inputs give the identity and
// a zero translation; with identity rotations and x translations of 0.1 in a and 0.3 in b, the
// result moves x by 0.2.
ox2_extrinsics calc_extrinsic(const ox2_extrinsics& a, const ox2_extrinsics& b) {
    ox2_extrinsics result{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            float sum = 0;
            for (int k = 0; k < 3; ++k) sum += a.rotation[3 * i + k] * b.rotation[3 * j + k];
            result.rotation[3 * j + i] = sum;
        }
        float moved = 0, origin = 0;
        for (int k = 0; k < 3; ++k) {
            moved += a.rotation[3 * i + k] * b.translation[k];
            origin += a.rotation[3 * i + k] * a.translation[k];
        }
        result.translation[i] = moved - origin;
    }
    return result;
}
}  // namespace

playback_device::playback_device(std::shared_ptr<context> ctx, std::shared_ptr<device_serializer::reader> reader,
                                 std::shared_ptr<steady_clock_interface> clock)
    : clock_(std::move(clock)),
      read_thread_([] { return std::make_shared<dispatcher>(dispatcher::unbounded); }),
      context_(std::move(ctx)) {
    if (!reader) throw invalid_value_exception("null serializer");
    reader_ = std::move(reader);
    played_claim_ = std::make_unique<played_file_claim>(reader_->get_file_name());
    read_worker().start();
    // The worker records its own thread id, which on_read_worker compares against so that a
    // control called there does not wait for itself. The flush at the end of the constructor waits
    // for this task.
    read_worker().invoke([this](dispatcher::cancellable_timer) { read_worker_id_ = std::this_thread::get_id(); });
    description_ = reader_->query_device_description(device_serializer::nanoseconds(0));
    register_device_info(description_);
    create_playback_sensors(description_);
    // Comes after the sensors are created: get_streams looks the recorded ids up in sensors_ and
    // throws when nothing matches.
    register_extrinsics(description_);
    read_worker().flush();
}

playback_device::~playback_device() {
    // Set before the wake, so that a paced wait which wakes finds the flag and gives way to the
    // tasks queued below.
    destroying_ = true;
    clock_->wake();
    // Deleted from inside a frame callback: that callback's sensor stops here, on its own worker,
    // which does not wait for itself. On the read worker its stop would wait for the callback,
    // which waits for the read worker.
    for (const auto& entry : sensors_)
        if (entry.second->delivers_on_this_thread()) entry.second->stop();
    read_worker().invoke([this](dispatcher::cancellable_timer) {
        // A copy, because stopping a sensor can lead to the stopped handler, which erases from
        // active_sensors_.
        auto active = active_sensors_;
        for (auto& entry : active) entry.second->stop();
    });
    if (!read_worker().flush()) LOG_ERROR("Error - timeout waiting for flush, possible deadlock detected");
    // Queued tasks capture this, so the worker is stopped while the members they use still exist.
    read_worker().stop();
}

// ---- the device ------------------------------------------------------------------------------

void playback_device::register_device_info(const device_serializer::device_snapshot& description) {
    // A recording without camera information still plays and only logs a warning; a snapshot of
    // the wrong type makes construction fail.
    auto snapshot = description.get_device_extensions_snapshots().find(OX2_EXTENSION_INFO);
    if (!snapshot) {
        LOG_WARNING("Recorded file does not contain device informatiom");
        return;
    }
    auto info = std::dynamic_pointer_cast<info_interface>(snapshot);
    if (!info) throw invalid_value_exception("Failed to get info interface from device snapshots");
    for (int i = 0; i < OX2_CAMERA_INFO_COUNT; ++i) {
        const auto id = static_cast<ox2_camera_info>(i);
        if (info->supports_info(id)) register_info(id, info->get_info(id));
    }
}

void playback_device::create_playback_sensors(const device_serializer::device_snapshot& description) {
    for (const auto& sensor_description : description.get_sensors_snapshots()) {
        auto sensor = std::make_shared<playback_sensor>(*this, sensor_description);
        sensor->started.subscribe([this](uint32_t index, std::shared_ptr<ox2_frame_callback>) {
            post_control([this, index] {
                // A repeated start of the same sensor changes nothing. With sensors 0 and 1
                // started in turn, the size is 1 only after the first, so start() runs once.
                if (active_sensors_.count(index)) return;
                active_sensors_[index] = sensors_.at(index);
                if (active_sensors_.size() == 1) start();
            });
        });
        sensor->stopped.subscribe([this](uint32_t index, bool invoke_required) {
            auto remove = [this, index] {
                // erase returns 0 for a sensor already removed, so a second stop signal cannot
                // stop playback again.
                if (active_sensors_.erase(index) && active_sensors_.empty()) stop_internal();
            };
            // stop_active_sensors passes false from the read worker and needs the removal done
            // inline: its loop takes begin() each time and moves on only because the stopped
            // sensor is gone.
            if (invoke_required)
                post_control(remove);
            else
                remove();
        });
        sensor->opened.subscribe([this](const playback_sensor::stream_ids& ids) {
            post_control([this, ids] { open_streams(ids); });
        });
        sensor->closed.subscribe([this](const playback_sensor::stream_ids& ids) {
            post_control([this, ids] { close_streams(ids); });
        });
        // Keyed by the recorded sensor index, the same number that records carry when they are
        // handed out.
        sensors_[sensor_description.get_sensor_index()] = std::move(sensor);
    }
}

// Every recorded profile of the stream: a sensor opened again with another profile records the
// stream's transform once, and it holds for each of them.
stream_profiles playback_device::get_streams(const device_serializer::stream_identifier& id) const {
    stream_profiles found;
    auto sensor = sensors_.find(id.sensor_index);
    if (sensor != sensors_.end())
        for (const auto& profile : sensor->second->get_stream_profiles())
            if (profile->get_stream_type() == id.stream_type &&
                static_cast<uint32_t>(profile->get_stream_index()) == id.stream_index)
                found.push_back(profile);
    // Reached both for an unknown sensor and for a known one without a matching profile.
    if (found.empty()) throw invalid_value_exception("File contains extrinsics that do not map to an existing stream");
    return found;
}

void playback_device::register_extrinsics(const device_serializer::device_snapshot& description) {
    const auto recorded = description.get_extrinsics_map();
    for (const auto& [first_id, first] : recorded) {
        for (const auto& [second_id, second] : recorded) {
            // Transforms exist only within a group, the first number of the pair. Both directions
            // and each stream with itself are visited: two streams in group 0 and one in group 1
            // give 4 + 1 = 5 transforms.
            if (first.first != second.first) continue;
            const auto transform = calc_extrinsic(first.second, second.second);
            auto fetcher = std::make_shared<lazy<ox2_extrinsics>>([transform] { return transform; });
            for (const auto& from : get_streams(first_id)) {
                for (const auto& to : get_streams(second_id)) {
                    // Pairing a stream with itself ensures that one alone in its group gets an
                    // entry here too.
                    extrinsics_map_[from->get_unique_id()] = first;
                    extrinsics_map_[to->get_unique_id()] = second;
                    environment::get_instance().get_extrinsics_graph().register_extrinsics(*from, *to, fetcher);
                }
            }
            // Moved only after the inner loops, as all profile pairs of the two streams share this
            // fetcher.
            extrinsics_fetchers_.push_back(std::move(fetcher));
        }
    }
}

void playback_device::update_extensions(const device_serializer::device_snapshot& description) {
    for (const auto& sensor_description : description.get_sensors_snapshots())
        sensors_.at(sensor_description.get_sensor_index())->update(sensor_description);
}

sensor_interface& playback_device::get_sensor(size_t index) { return *sensors_.at(static_cast<uint32_t>(index)); }
const sensor_interface& playback_device::get_sensor(size_t index) const {
    return *sensors_.at(static_cast<uint32_t>(index));
}

std::shared_ptr<matcher> playback_device::create_matcher(const frame_holder& frame) const {
    LOG_WARNING("Playback device does not provide a matcher");
    auto profile = frame->get_stream();
    return std::make_shared<identity_matcher>(profile->get_unique_id(), profile->get_stream_type());
}

platform::backend_device_group playback_device::get_device_data() const {
    return platform::backend_device_group({platform::playback_device_info{reader_->get_file_name()}});
}

std::pair<uint32_t, ox2_extrinsics> playback_device::get_extrinsics(const stream_interface& stream) const {
    // Throws std::out_of_range for a stream whose extrinsics were not recorded.
    return extrinsics_map_.at(stream.get_unique_id());
}

bool playback_device::try_extend_snapshot(const std::shared_ptr<extension_snapshot>& snapshot, ox2_extension kind,
                                          void** out) {
    return try_extend_recorded_snapshot(snapshot, kind, out);
}

bool playback_device::extend_to(ox2_extension extension_type, void** out) {
    // Held across the lookup and the flag, so a seek cannot swap the description in between. Once
    // the flag is set, the next seek retires this description instead of dropping it, which keeps
    // the interface in out usable.
    std::lock_guard<std::mutex> lock(description_mutex_);
    auto snapshot = description_.get_device_extensions_snapshots().find(extension_type);
    const bool found = try_extend_snapshot(snapshot, extension_type, out);
    if (found) description_handed_out_ = true;
    return found;
}

}  // namespace liborvix
