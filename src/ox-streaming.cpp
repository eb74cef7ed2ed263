// Exported open, close, start and stop of sensors, notification callbacks and their getters.
#include "api.h"
#include "callback-adapters.h"
#include "handle-access.h"
#include "handles.h"
#include "liborvix2/h/ox2_sensor.h"
#include "notification.h"

using namespace liborvix;

void ox2_open(ox2_sensor* sensor, const ox2_stream_profile* profile, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    VALIDATE_NOT_NULL(profile);
    // A single profile goes through the same list-taking open as ox2_open_multiple. owning_profile
    // supplies a shared owner instead of the caller's plain record, as the sensor may hold on to
    // the profile.
    sensor->sensor->open({owning_profile(profile)});
}
HANDLE_EXCEPTIONS_AND_RETURN(, sensor, profile)

// Null elements are refused before anything is opened.
void ox2_open_multiple(ox2_sensor* sensor, const ox2_stream_profile** profiles, int count, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    VALIDATE_NOT_NULL(profiles);
    // The whole request is collected before the sensor is touched. A count of zero or less skips
    // the loop and passes an empty request on to open, which decides what that means.
    stream_profiles request;
    for (int i = 0; i < count; ++i) {
        // The error names the array, not the position of the null element.
        if (!profiles[i]) throw_null_argument("profiles");
        request.push_back(owning_profile(profiles[i]));
    }
    // One call carries all profiles, so the sensor sees the complete combination at once instead
    // of opening them one by one.
    sensor->sensor->open(request);
}
HANDLE_EXCEPTIONS_AND_RETURN(, sensor, profiles, count)

void ox2_close(const ox2_sensor* sensor, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    // Counterpart of ox2_open and ox2_open_multiple, as ox2_stop is of the start functions.
    sensor->sensor->close();
}
HANDLE_EXCEPTIONS_AND_RETURN(, sensor)

void ox2_start(const ox2_sensor* sensor, ox2_frame_callback_ptr on_frame, void* user, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    VALIDATE_NOT_NULL(on_frame);
    // Function pointer and user pointer are wrapped in an adapter object, so the sensor deals with
    // one callback type for C and C++ callers. The explicit template argument makes the shared
    // pointer one to the interface, not to the adapter class. The user pointer is carried along as
    // it is and must stay valid while frames can arrive.
    sensor->sensor->start(share_callback<ox2_frame_callback>(new frame_callback(on_frame, user)));
}
HANDLE_EXCEPTIONS_AND_RETURN(, sensor, on_frame, user)

void ox2_start_cpp(const ox2_sensor* sensor, ox2_frame_callback* callback, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    VALIDATE_NOT_NULL(callback);
    // The caller's object goes through the same share_callback as the adapter allocated in
    // ox2_start, so its lifetime passes to the shared owner.
    sensor->sensor->start(share_callback(callback));
}
HANDLE_EXCEPTIONS_AND_RETURN(, sensor, callback)

void ox2_stop(const ox2_sensor* sensor, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    sensor->sensor->stop();
}
HANDLE_EXCEPTIONS_AND_RETURN(, sensor)

void ox2_set_notifications_callback(const ox2_sensor* sensor, ox2_notification_callback_ptr on_notification,
                                    void* user, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    VALIDATE_NOT_NULL(on_notification);
    // Same scheme as in ox2_start: the adapter carries the user pointer, which has to stay valid
    // for as long as notifications can arrive.
    sensor->sensor->register_notifications_callback(
            share_callback<ox2_notifications_callback>(new notifications_callback(on_notification, user)));
}
HANDLE_EXCEPTIONS_AND_RETURN(, sensor, on_notification, user)

void ox2_set_notifications_callback_cpp(const ox2_sensor* sensor, ox2_notifications_callback* callback,
                                        ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    VALIDATE_NOT_NULL(callback);
    sensor->sensor->register_notifications_callback(share_callback(callback));
}
HANDLE_EXCEPTIONS_AND_RETURN(, sensor, callback)

const char* ox2_get_notification_description(ox2_notification* notification, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(notification);
    // Points into the notification's own string, so it must be copied if it is needed after the
    // notification is gone.
    return notification->notification->description.c_str();
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, notification)

ox2_time_t ox2_get_notification_timestamp(ox2_notification* notification, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(notification);
    // A failed call gives 0.0, which only the error output tells from a real timestamp.
    return notification->notification->timestamp;
}
HANDLE_EXCEPTIONS_AND_RETURN(0.0, notification)

ox2_log_severity ox2_get_notification_severity(ox2_notification* notification, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(notification);
    return notification->notification->severity;
}
HANDLE_EXCEPTIONS_AND_RETURN(OX2_LOG_SEVERITY_NONE, notification)

ox2_notification_category ox2_get_notification_category(ox2_notification* notification, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(notification);
    // The value returned on failure is itself a category, so check the error output before relying
    // on it.
    return notification->notification->category;
}
HANDLE_EXCEPTIONS_AND_RETURN(OX2_NOTIFICATION_CATEGORY_UNKNOWN_ERROR, notification)

const char* ox2_get_notification_serialized_data(ox2_notification* notification, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(notification);
    // A notification without data gives an empty string; null comes back only on failure. The text
    // lives as long as the notification.
    return notification->notification->serialized_data.c_str();
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, notification)
