// Exported sensor-list, sensor and stream-profile functions.
#include "api.h"
#include "core/motion.h"
#include "core/video.h"
#include "handles.h"
#include "liborvix2/h/ox2_sensor.h"

using namespace liborvix;

namespace {
// Casts away const so that setters and interface queries can be used on a record the caller holds
// as const. A change made through it reaches the profile object itself, and so everyone who shares
// that profile. The record must be non-null.
stream_profile_interface& editable(const ox2_stream_profile* record) {
    return *const_cast<stream_profile_interface*>(record->profile);
}
// Gives the video view of a profile; a profile of another kind, such as motion, fails in
// VALIDATE_INTERFACE rather than yielding null.
const video_stream_profile_interface& video_profile_of(const ox2_stream_profile* record) {
    return *VALIDATE_INTERFACE(&editable(record), video_stream_profile_interface);
}
}  // namespace

ox2_sensor_list* ox2_query_sensors(const ox2_device* device, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    // The list stores a copy of the device handle, so it keeps the device alive even after the
    // caller deletes the original handle.
    return new ox2_sensor_list{*device};
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, device)

int ox2_get_sensors_count(const ox2_sensor_list* list, ox2_error** error) BEGIN_API_CALL {
    // A null list counts as empty and raises no error, unlike in the other functions here.
    if (!list) return 0;
    return static_cast<int>(list->device.device->get_sensors_count());
}
HANDLE_EXCEPTIONS_AND_RETURN(0, list)

void ox2_delete_sensor_list(ox2_sensor_list* list) BEGIN_API_CALL {
    // The delete functions have no error output, so a failure such as a null handle ends in
    // NOEXCEPT_RETURN and is not handed to the caller.
    VALIDATE_NOT_NULL(list);
    delete list;
}
NOEXCEPT_RETURN(, list)

ox2_sensor* ox2_create_sensor(const ox2_sensor_list* list, int index, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(list);
    // The count is cast to int before 1 is subtracted. A device without sensors then gives the
    // range 0 to -1, which refuses every index; an unsigned 0 - 1 would wrap to a huge upper
    // bound.
    VALIDATE_RANGE(index, 0, static_cast<int>(list->device.device->get_sensors_count()) - 1);
    auto& sensor = list->device.device->get_sensor(static_cast<size_t>(index));
    // The sensor is kept by plain pointer and belongs to the device. The copied device handle
    // beside it is what keeps that pointer valid once the list is deleted.
    return new ox2_sensor(list->device, &sensor, static_cast<size_t>(index));
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, list, index)

void ox2_delete_sensor(ox2_sensor* device) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    delete device;
}
NOEXCEPT_RETURN(, device)

ox2_device* ox2_create_device_from_sensor(const ox2_sensor* sensor, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    // Makes a separate handle to the same device, to be deleted on its own and usable after the
    // sensor handle is gone.
    return new ox2_device(sensor->parent);
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, sensor)

ox2_stream_profile_list* ox2_get_stream_profiles(ox2_sensor* sensor, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    return new ox2_stream_profile_list{sensor->sensor->get_stream_profiles()};
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, sensor)

const ox2_stream_profile* ox2_get_stream_profile(const ox2_stream_profile_list* list, int index, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(list);
    // Three profiles allow 0 to 2; an empty list allows no index.
    VALIDATE_RANGE(index, 0, static_cast<int>(list->list.size()) - 1);
    // Hands out the profile's own wrapper, not a new record. It is not the caller's to delete,
    // unlike the result of ox2_clone_stream_profile.
    return list->list[static_cast<size_t>(index)]->get_c_wrapper();
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, list, index)

int ox2_get_stream_profiles_count(const ox2_stream_profile_list* list, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(list);
    return static_cast<int>(list->list.size());
}
HANDLE_EXCEPTIONS_AND_RETURN(0, list)

void ox2_delete_stream_profiles_list(ox2_stream_profile_list* list) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(list);
    delete list;
}
NOEXCEPT_RETURN(, list)

// A null frame-rate output is refused like the other four.
void ox2_get_stream_profile_data(const ox2_stream_profile* mode, ox2_stream* stream, ox2_format* format, int* index,
                                 int* unique_id, int* framerate, ox2_error** error) BEGIN_API_CALL {
    // All outputs are checked before the first is written, so a null one leaves the others
    // untouched.
    VALIDATE_NOT_NULL(mode);
    VALIDATE_NOT_NULL(stream);
    VALIDATE_NOT_NULL(format);
    VALIDATE_NOT_NULL(index);
    VALIDATE_NOT_NULL(unique_id);
    VALIDATE_NOT_NULL(framerate);
    *framerate = static_cast<int>(mode->profile->get_framerate());
    *format = mode->profile->get_format();
    *index = mode->profile->get_stream_index();
    *stream = mode->profile->get_stream_type();
    *unique_id = mode->profile->get_unique_id();
}
HANDLE_EXCEPTIONS_AND_RETURN(, mode, stream, format, index, framerate)

void ox2_set_stream_profile_data(ox2_stream_profile* mode, ox2_stream stream, int index, ox2_format format,
                                 ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(mode);
    // Both enums are checked before the first setter runs, so a bad format cannot leave a profile
    // with only part of its data changed. The index is taken as given.
    VALIDATE_ENUM(stream);
    VALIDATE_ENUM(format);
    // This edits the existing profile in place; use ox2_clone_stream_profile to get a variant
    // without affecting other holders.
    auto& profile = editable(mode);
    profile.set_format(format);
    profile.set_stream_type(stream);
    profile.set_stream_index(index);
}
HANDLE_EXCEPTIONS_AND_RETURN(, mode, stream, format)

int ox2_is_stream_profile_default(const ox2_stream_profile* profile, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(profile);
    return profile->profile->is_default() ? 1 : 0;
}
HANDLE_EXCEPTIONS_AND_RETURN(0, profile)

void ox2_get_video_stream_resolution(const ox2_stream_profile* from, int* width, int* height, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(from);
    // The profile is resolved even when both outputs are null, so a profile that is not video is
    // still reported.
    const auto& video = video_profile_of(from);
    // Either output may be null when the caller wants only the other dimension.
    if (width) *width = static_cast<int>(video.get_width());
    if (height) *height = static_cast<int>(video.get_height());
}
HANDLE_EXCEPTIONS_AND_RETURN(, from, width, height)

void ox2_get_video_stream_intrinsics(const ox2_stream_profile* from, ox2_intrinsics* intr, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(from);
    VALIDATE_NOT_NULL(intr);
    *intr = video_profile_of(from).get_intrinsics();
}
HANDLE_EXCEPTIONS_AND_RETURN(, from, intr)

void ox2_get_motion_intrinsics(const ox2_stream_profile* mode, ox2_motion_device_intrinsic* intrinsics,
                               ox2_error** error) BEGIN_API_CALL {
    // The interface check comes before the assignment, so a profile that is not a motion profile
    // leaves the output unwritten.
    VALIDATE_NOT_NULL(mode);
    VALIDATE_NOT_NULL(intrinsics);
    *intrinsics = VALIDATE_INTERFACE(&editable(mode), motion_stream_profile_interface)->get_intrinsics();
}
HANDLE_EXCEPTIONS_AND_RETURN(, mode, intrinsics)

ox2_stream_profile* ox2_clone_stream_profile(const ox2_stream_profile* mode, ox2_stream stream, int stream_idx,
                                             ox2_format fmt, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(mode);
    VALIDATE_ENUM(stream);
    VALIDATE_ENUM(fmt);
    // The setters below work on the copy, so the source profile keeps its type, index and format.
    auto copy = mode->profile->clone();
    copy->set_stream_type(stream);
    copy->set_stream_index(stream_idx);
    copy->set_format(fmt);
    // The record holds the clone twice: a plain pointer for access and the shared pointer that
    // owns it. Without the second, the clone would be destroyed on return.
    return new ox2_stream_profile{copy.get(), copy};
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, mode, stream, stream_idx, fmt)

void ox2_delete_stream_profile(ox2_stream_profile* p) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(p);
    // Also drops the record's share in its profile, which is how a clone is freed.
    delete p;
}
NOEXCEPT_RETURN(, p)
