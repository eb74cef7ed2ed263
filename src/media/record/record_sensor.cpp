/*
 * Puts itself between a live sensor and the application's callbacks and raises what passes through
 * as signals. init subscribes to streaming changes and hooks the options; each start then swaps in
 * wrappers for the notification and frame callbacks, and each stop puts the application's frame
 * callback back. The wrappers raise to the record device first and then call the application, so
 * streaming goes on when recording has ended. is_recording_ gates frames, notifications and
 * changed settings, while hook_mutex_ keeps hooking and unhooking from overlapping. Callbacks left
 * with the live sensor hold this object weakly, so init needs it to be owned by a shared pointer.
 */
#include "media/record/record_sensor.h"

#include "callback-adapters.h"
#include "core/motion.h"
#include "core/video.h"
#include "enum-names.h"
#include "exceptions.h"
#include "handles.h"
#include "log.h"
#include "media/record/live-extension.h"

namespace liborvix {

// The wrapper installed as the live sensor's notifications callback. It holds its record sensor
// weakly, so a wrapper the live sensor keeps after the record sensor is gone does nothing.
class record_sensor::notification_wrapper final : public ox2_notifications_callback {
public:
    explicit notification_wrapper(std::weak_ptr<record_sensor> owner) : owner_(std::move(owner)) {}

    void on_notification(ox2_notification* n) override {
        // The locked owner keeps the record sensor alive until the application's callback has
        // returned.
        auto owner = owner_.lock();
        if (!owner || !n) return;
        if (owner->is_recording_.load()) owner->on_notification.raise(*n->notification);
        // Loaded atomically because the application may replace its callback from another thread
        // while a notification is being delivered.
        if (auto user = std::atomic_load(&owner->user_notification_callback_)) user->on_notification(n);
    }
    // The wrapper deletes itself, so it must be created with new.
    void release() override { delete this; }

    bool belongs_to(const record_sensor* sensor) const {
        // A wrapper whose sensor is gone yields null here and so doesn't count as belonging to a
        // living one.
        auto owner = owner_.lock();
        return owner.get() == sensor;
    }

private:
    std::weak_ptr<record_sensor> owner_;
};

// Hooks nothing yet: weak_from_this gives an empty pointer until construction is over, so that
// work waits for init.
record_sensor::record_sensor(device_interface& device, sensor_interface& live_sensor)
    : live_sensor_(live_sensor), parent_device_(device) {
    LOG_DEBUG("Created record_sensor");
}

// Never throws: each step of the unhooking is tried on its own.
record_sensor::~record_sensor() {
    auto attempt = [](const char* step, auto&& action) {
        try {
            action();
        } catch (const std::exception& e) {
            LOG_ERROR("Failed to " << step << " of record_sensor: " << e.what());
        } catch (...) {
            LOG_ERROR("Failed to " << step << " of record_sensor");
        }
    };
    // Goes first, so that a start during the teardown can't hook the callbacks again. A token of
    // -1 means the subscription was never made.
    if (before_start_token_ != -1)
        attempt("unregister the streaming hook",
                [this] { live_sensor_.unregister_before_start_callback(before_start_token_); });
    attempt("disable the option hooks", [this] { disable_sensor_options_recording(); });
    attempt("unhook the callbacks", [this] {
        std::lock_guard<std::mutex> lock(hook_mutex_);
        if (is_hooked_) {
            unhook_sensor_callbacks();
            is_hooked_ = false;
        }
    });
    is_recording_ = false;
    LOG_DEBUG("Destructed record_sensor");
}

void record_sensor::init() {
    // The subscription comes first: a live sensor that refuses it (a played or recorded one)
    // leaves its options with the recording hooks they had.
    before_start_token_ = live_sensor_.register_before_streaming_changes_callback(
            [this](bool streaming) { on_streaming_changed(streaming); });
    enable_sensor_options_recording();
    if (live_sensor_.is_streaming()) {
        std::lock_guard<std::mutex> lock(hook_mutex_);
        // A start on another thread may have hooked the callbacks between the subscription and
        // this point.
        if (!is_hooked_) {
            hook_sensor_callbacks();
            wrap_streams();
            is_hooked_ = true;
        }
    }
    LOG_DEBUG("Hooked to or vix");
}

// is_hooked_ makes a repeated start or stop report harmless: a second start would otherwise take
// our own frame wrapper for the application's callback and wrap it again.
void record_sensor::on_streaming_changed(bool streaming) {
    std::lock_guard<std::mutex> lock(hook_mutex_);
    if (streaming && !is_hooked_) {
        hook_sensor_callbacks();
        wrap_streams();
        is_hooked_ = true;
    } else if (!streaming && is_hooked_) {
        unhook_sensor_callbacks();
        is_hooked_ = false;
    }
}

void record_sensor::hook_sensor_callbacks() {
    // The live sensor may hold a wrapper of ours already (registered through this sensor before
    // the start, or left from an earlier run): then the application's callback is the one kept.
    auto current = live_sensor_.get_notifications_callback();
    auto* ours = dynamic_cast<notification_wrapper*>(current.get());
    // Storing our own wrapper as the application's callback would make it call itself without end.
    // So if the application registered A through this sensor, A stays; if the live sensor holds a
    // foreign B, B is taken over, and null is taken over as null.
    if (!ours || !ours->belongs_to(this)) std::atomic_store(&user_notification_callback_, current);
    install_notification_wrapper();

    user_frame_callback_ = live_sensor_.get_frames_callback();
    // Without a frame callback there is nothing to wrap, and recording isn't switched on.
    if (!user_frame_callback_) return;
    wrapped_frame_callback_ = wrap_frame_callback(user_frame_callback_);
    live_sensor_.set_frames_callback(wrapped_frame_callback_);
    // Switched on by every start that has a frame callback, including one that follows
    // stop_with_error.
    is_recording_ = true;
}

void record_sensor::unhook_sensor_callbacks() {
    // Without an application callback the wrapper stays; it turns inert with this sensor.
    if (auto user = std::atomic_load(&user_notification_callback_)) live_sensor_.register_notifications_callback(user);
    // Forgetting the callback after handing it back means a later stop can't restore an outdated
    // one. is_recording_ is left alone, so option changes made after a stop are still raised.
    if (user_frame_callback_) {
        live_sensor_.set_frames_callback(user_frame_callback_);
        user_frame_callback_.reset();
    }
}

void record_sensor::register_notifications_callback(std::shared_ptr<ox2_notifications_callback> callback) {
    // Stored before the wrapper is installed, so the first notification through it already finds
    // the new callback. With null the wrapper is still installed and only records.
    std::atomic_store(&user_notification_callback_, std::move(callback));
    install_notification_wrapper();
}

void record_sensor::install_notification_wrapper() {
    live_sensor_.register_notifications_callback(
            share_callback<ox2_notifications_callback>(new notification_wrapper(weak_from_this())));
}

int record_sensor::register_before_streaming_changes_callback(std::function<void(bool)>) {
    // This is the refusal that makes init fail when a record sensor is placed over another one.
    throw not_implemented_exception("record_sensor::register_before_streaming_changes_callback");
}

void record_sensor::unregister_before_start_callback(int) {
    throw not_implemented_exception("record_sensor::unregister_before_start_callback");
}

std::shared_ptr<ox2_frame_callback> record_sensor::wrap_frame_callback(std::shared_ptr<ox2_frame_callback> callback) {
    std::weak_ptr<record_sensor> weak = weak_from_this();
    // The application's callback is held strongly and the sensor weakly: frames keep reaching the
    // application after the sensor is gone, only without being recorded.
    return make_frame_callback([weak, callback](ox2_frame* f) {
        frame_holder frame(from_handle(f));
        if (auto self = weak.lock()) {
            // The record device gets a clone, leaving the original for the application.
            if (self->is_recording_.load()) self->record_frame(frame.clone());
        }
        // take passes the frame on to the application, so the holder no longer releases it at the
        // end of the scope.
        callback->on_frame(to_handle(frame.take()));
    });
}

void record_sensor::record_frame(frame_holder frame) {
    if (is_recording_.load()) on_frame.raise(std::move(frame));
}

void record_sensor::wrap_streams() {
    for (const auto& profile : live_sensor_.get_active_streams()) {
        // A profile is raised once in the life of this sensor, not once per start: if the first
        // run has ids 4 and 7 and the second 4 and 9, the second raises only 9.
        if (recorded_stream_ids_.count(profile->get_unique_id())) continue;
        std::shared_ptr<stream_profile_interface> snapshot;
        profile->create_snapshot(snapshot);
        ox2_extension kind;
        if (dynamic_cast<video_stream_profile_interface*>(profile.get()))
            kind = OX2_EXTENSION_VIDEO_PROFILE;
        else if (dynamic_cast<motion_stream_profile_interface*>(profile.get()))
            kind = OX2_EXTENSION_MOTION_PROFILE;
        else if (dynamic_cast<pose_stream_profile_interface*>(profile.get()))
            kind = OX2_EXTENSION_POSE_PROFILE;
        else
            throw std::runtime_error("Unsupported stream");
        on_extension_change.raise(kind, std::dynamic_pointer_cast<extension_snapshot>(snapshot));
        recorded_stream_ids_.insert(profile->get_unique_id());
    }
}

void record_sensor::enable_sensor_options_recording() {
    for (int i = 0; i < OX2_OPTION_COUNT; ++i) {
        const auto id = static_cast<ox2_option>(i);
        // Options already followed are skipped, so calling this again hooks only those that have
        // become supported since.
        if (!live_sensor_.supports_option(id) || recorded_options_.count(id)) continue;
        try {
            std::weak_ptr<record_sensor> weak = weak_from_this();
            live_sensor_.get_option(id).enable_recording([weak, id](const option& changed) {
                auto self = weak.lock();
                if (!self) return;
                std::shared_ptr<option> snapshot;
                changed.create_snapshot(snapshot);
                // The changed option travels alone in a container of its own, so the recording
                // gets that one option and not the sensor's whole set.
                options_container single;
                single.register_option(id, snapshot);
                self->record_snapshot<options_interface>(OX2_EXTENSION_OPTIONS, single);
            });
            // Noted only once the hook is in place, so disabling touches just the options hooked
            // here. One that throws is logged and the loop goes on with the next.
            recorded_options_.insert(id);
        } catch (const std::exception& e) {
            LOG_ERROR("Failed to enable recording for option " << get_string(id) << ", Error: " << e.what());
        }
    }
}

void record_sensor::disable_sensor_options_recording() {
    // The hooks are replaced by a function that does nothing.
    for (auto id : recorded_options_) live_sensor_.get_option(id).enable_recording([](const option&) {});
}

template <class T>
void record_sensor::record_snapshot(ox2_extension extension, const recordable<T>& source) {
    std::shared_ptr<T> snapshot;
    source.create_snapshot(snapshot);
    auto as_extension = std::dynamic_pointer_cast<extension_snapshot>(snapshot);
    // Checked after the snapshot has been made, so a stop that comes in meanwhile still holds the
    // change back.
    if (is_recording_.load()) on_extension_change.raise(extension, as_extension);
}

template <class T>
bool record_sensor::extend_to_aux(ox2_extension extension, void** out) {
    std::weak_ptr<record_sensor> weak = weak_from_this();
    // The hook passes each change of the live interface to record_snapshot, under the extension it
    // was requested as.
    return extend_live_to<T>(live_sensor_, out, [weak, extension](const T& changed) {
        if (auto self = weak.lock()) self->record_snapshot<T>(extension, changed);
    });
}

bool record_sensor::extend_to(ox2_extension extension_type, void** out) {
    switch (extension_type) {
    case OX2_EXTENSION_INFO: *out = static_cast<info_interface*>(this); return true;
    // Handing out this object loses no changes: its get_option returns the live options, which
    // init has hooked.
    case OX2_EXTENSION_OPTIONS: *out = static_cast<options_interface*>(this); return true;
    case OX2_EXTENSION_DEPTH_SENSOR: return extend_to_aux<depth_sensor>(extension_type, out);
    case OX2_EXTENSION_DEPTH_STEREO_SENSOR: return extend_to_aux<depth_stereo_sensor>(extension_type, out);
    case OX2_EXTENSION_SOFTWARE_SENSOR: return false;  // it records one; no capability is missing
    default:
        LOG_WARNING("Extensions type is unhandled: " << static_cast<int>(extension_type));
        return false;
    }
}

// Told once: frames queued before the failure may fail after it too.
void record_sensor::stop_with_error(const std::string& error) {
    // exchange lets just one caller see true, so when several queued frames fail, even on
    // different threads, the application is told once.
    if (!is_recording_.exchange(false)) return;
    auto user = std::atomic_load(&user_notification_callback_);
    if (!user) return;
    notification n(OX2_NOTIFICATION_CATEGORY_UNKNOWN_ERROR, 0, OX2_LOG_SEVERITY_ERROR,
                   "Stopping recording for sensor (streaming will continue). (Error: " + error + ")");
    // The handle points at a local notification, so it is valid only during the call. It goes
    // directly to the application's callback and not through the wrapper, which keeps it out of
    // the recording.
    ox2_notification handle{&n};
    user->on_notification(&handle);
}

// Silent, unlike stop_with_error: used when the record device itself ends the recording and there
// is no failure to tell.
void record_sensor::disable_recording() { is_recording_.exchange(false); }

}  // namespace liborvix
