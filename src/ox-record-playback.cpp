// Exported functions of recording a device to a file and playing a recorded file.
#include "api.h"
#include "callback-adapters.h"
#include "context.h"
#include "handles.h"
#include "liborvix2/h/ox2_record_playback.h"
#include "media/playback/playback_device.h"
#include "media/record/record_device.h"
#include "media/recording-file.h"

using namespace liborvix;

namespace {

// Needs a device already checked for null, since the handle is read at once. The result of
// VALIDATE_INTERFACE is dereferenced straight away, so a device that is no playback device has to
// leave by exception; callers must therefore stay inside BEGIN_API_CALL.
playback_device& playback_of(const ox2_device* device) {
    return *VALIDATE_INTERFACE(device->device.get(), playback_device);
}

// Works only on a handle whose device is a record device, such as the one ox2_create_record_device
// returns. The source device handle given to that call is left unchanged and does not become a
// recorder.
record_device& record_of(const ox2_device* device) {
    return *VALIDATE_INTERFACE(device->device.get(), record_device);
}

}  // namespace

ox2_device* ox2_context_add_device(ox2_context* ctx, const char* file, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(ctx);
    VALIDATE_NOT_NULL(file);
    // The handle is allocated before the file is added, so running out of memory cannot leave a
    // device in the context without a handle. While unique_ptr owns it, an exception from
    // add_device frees it again.
    auto handle = std::make_unique<ox2_device>(ox2_device{ctx->ctx, nullptr, nullptr});
    handle->device = ctx->ctx->add_device(file);
    // From here on the caller owns the handle.
    return handle.release();
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, ctx, file)

void ox2_context_remove_device(ox2_context* ctx, const char* file, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(ctx);
    VALIDATE_NOT_NULL(file);
    // The device is found by its file name alone; a handle from ox2_context_add_device is neither
    // needed nor freed here.
    ctx->ctx->remove_device(file);
}
HANDLE_EXCEPTIONS_AND_RETURN(, ctx, file)

const char* ox2_playback_device_get_file_path(const ox2_device* device, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    // No copy is made for the caller: the pointer leads into the string itself and must not be
    // freed.
    return playback_of(device).get_file_name().c_str();
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, device)

uint64_t ox2_playback_get_duration(const ox2_device* device, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    // count() drops the unit of the duration. Zero is also the result of a failed call, so only
    // the error output tells the two apart.
    return playback_of(device).get_duration().count();
}
HANDLE_EXCEPTIONS_AND_RETURN(0, device)

void ox2_playback_seek(const ox2_device* device, long long int time, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    // The sign has to be tested before the cast below: -1 would turn into 18446744073709551615
    // nanoseconds. Zero is accepted and means the start.
    if (time < 0) throw_out_of_range("time");
    playback_of(device).seek_to_time(device_serializer::nanoseconds(static_cast<uint64_t>(time)));
}
HANDLE_EXCEPTIONS_AND_RETURN(, device)

uint64_t ox2_playback_get_position(const ox2_device* device, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    return playback_of(device).get_position().count();
}
HANDLE_EXCEPTIONS_AND_RETURN(0, device)

void ox2_playback_device_resume(const ox2_device* device, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    playback_of(device).resume();
}
HANDLE_EXCEPTIONS_AND_RETURN(, device)

void ox2_playback_device_pause(const ox2_device* device, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    playback_of(device).pause();
}
HANDLE_EXCEPTIONS_AND_RETURN(, device)

void ox2_playback_device_set_real_time(const ox2_device* device, int real_time, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    // Any non-zero value switches real time on, so 1, 2 and -1 act alike.
    playback_of(device).set_real_time(real_time != 0);
}
HANDLE_EXCEPTIONS_AND_RETURN(, device)

int ox2_playback_device_is_real_time(const ox2_device* device, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    return playback_of(device).is_real_time() ? 1 : 0;
}
HANDLE_EXCEPTIONS_AND_RETURN(0, device)

void ox2_playback_device_set_status_changed_callback(const ox2_device* device,
                                                     ox2_playback_status_changed_callback* callback,
                                                     ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    VALIDATE_NOT_NULL(callback);
    // The device is resolved before the callback is shared, so a handle of another kind fails with
    // the callback untouched.
    auto& playback = playback_of(device);
    // The lambda copies this shared owner, which keeps the callback alive for as long as the
    // subscription holds the lambda.
    auto owner = share_callback(callback);
    playback.playback_status_changed.subscribe(
            [owner](ox2_playback_status status) { owner->on_status_changed(status); });
}
HANDLE_EXCEPTIONS_AND_RETURN(, device, callback)

ox2_playback_status ox2_playback_device_get_current_status(const ox2_device* device, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    return playback_of(device).get_current_status();
}
HANDLE_EXCEPTIONS_AND_RETURN(OX2_PLAYBACK_STATUS_UNKNOWN, device)

void ox2_playback_device_set_playback_speed(const ox2_device* device, float speed, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    // The value is passed on unchecked, so which speeds are accepted is up to set_frame_rate.
    playback_of(device).set_frame_rate(speed);
}
HANDLE_EXCEPTIONS_AND_RETURN(, device)

void ox2_playback_device_stop(const ox2_device* device, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    playback_of(device).stop();
}
HANDLE_EXCEPTIONS_AND_RETURN(, device)

// The file is replaced only once the record device exists.
ox2_device* ox2_create_record_device(const ox2_device* device, const char* file, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    VALIDATE_NOT_NULL(file);
    // The new handle shares the context and info of the source and has no device yet. It is
    // allocated first so that a failed allocation happens before the file is involved.
    auto handle = std::make_unique<ox2_device>(ox2_device{device->ctx, device->info, nullptr});
    auto recorder = make_staged_record_device(device->device, file);
    // If making the recorder throws, this step is not reached and an existing file stays as it
    // was. If the commit throws, unique_ptr frees the handle and the caller gets null.
    recorder.commit();
    handle->device = recorder.device;
    return handle.release();
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, device, file)

void ox2_record_device_pause(const ox2_device* device, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    record_of(device).pause_recording();
}
HANDLE_EXCEPTIONS_AND_RETURN(, device)

void ox2_record_device_resume(const ox2_device* device, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    record_of(device).resume_recording();
}
HANDLE_EXCEPTIONS_AND_RETURN(, device)

const char* ox2_record_device_filename(const ox2_device* device, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    return record_of(device).get_filename().c_str();
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, device)
