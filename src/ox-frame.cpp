// Exported frame functions: timing, data, geometry, profile, metadata and references.
#include "api.h"
#include "frame.h"
#include "handles.h"
#include "liborvix2/h/ox2_frame.h"

using namespace liborvix;

namespace {
// Gives the geometry functions below their view of the frame as video. A frame without pixel
// geometry raises an error here, which each of them reports as a zero result with the error set.
// The cast serves just the lookup, and the result is const again.
const video_frame& video_of(const ox2_frame* frame_ref) {
    return *VALIDATE_INTERFACE(const_cast<frame_interface*>(from_handle(frame_ref)), video_frame);
}
}  // namespace

int ox2_supports_frame_metadata(const ox2_frame* frame, ox2_frame_metadata_value frame_metadata,
                                ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame);
    // Values outside the enumeration are refused here, so the frame is asked only about known
    // metadata. An unsupported but valid value is no error and gives 0.
    VALIDATE_ENUM(frame_metadata);
    return from_handle(frame)->supports_frame_metadata(frame_metadata) ? 1 : 0;
}
HANDLE_EXCEPTIONS_AND_RETURN(0, frame, frame_metadata)

long long ox2_get_frame_metadata(const ox2_frame* frame, ox2_frame_metadata_value frame_metadata,
                                 ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame);
    VALIDATE_ENUM(frame_metadata);
    return from_handle(frame)->get_frame_metadata(frame_metadata);
}
// Zero can also be a genuine metadata value. Callers can ask ox2_supports_frame_metadata first and
// must check the error to tell the two apart.
HANDLE_EXCEPTIONS_AND_RETURN(0, frame, frame_metadata)

ox2_time_t ox2_get_frame_timestamp(const ox2_frame* frame_ref, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame_ref);
    return from_handle(frame_ref)->get_frame_timestamp();
}
HANDLE_EXCEPTIONS_AND_RETURN(0, frame_ref)

ox2_timestamp_domain ox2_get_frame_timestamp_domain(const ox2_frame* frame_ref, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame_ref);
    return from_handle(frame_ref)->get_frame_timestamp_domain();
}
// The enumeration's count serves as the failure result, because it lies past the real domains and
// cannot be mistaken for one, unlike a zero.
HANDLE_EXCEPTIONS_AND_RETURN(OX2_TIMESTAMP_DOMAIN_COUNT, frame_ref)

unsigned long long ox2_get_frame_number(const ox2_frame* frame, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame);
    return from_handle(frame)->get_frame_number();
}
HANDLE_EXCEPTIONS_AND_RETURN(0, frame)

const void* ox2_get_frame_data(const ox2_frame* frame_ref, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame_ref);
    // No copy is made and no reference is taken here, so the caller must hold its own reference to
    // the frame for as long as it reads the data.
    return from_handle(frame_ref)->get_frame_data();
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, frame_ref)

int ox2_get_frame_width(const ox2_frame* frame_ref, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame_ref);
    return video_of(frame_ref).get_width();
}
HANDLE_EXCEPTIONS_AND_RETURN(0, frame_ref)

int ox2_get_frame_height(const ox2_frame* frame_ref, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame_ref);
    return video_of(frame_ref).get_height();
}
HANDLE_EXCEPTIONS_AND_RETURN(0, frame_ref)

int ox2_get_frame_stride_in_bytes(const ox2_frame* frame_ref, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame_ref);
    return video_of(frame_ref).get_stride();
}
HANDLE_EXCEPTIONS_AND_RETURN(0, frame_ref)

int ox2_get_frame_bits_per_pixel(const ox2_frame* frame_ref, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame_ref);
    return video_of(frame_ref).get_bpp();
}
HANDLE_EXCEPTIONS_AND_RETURN(0, frame_ref)

const ox2_stream_profile* ox2_get_frame_stream_profile(const ox2_frame* frame_ref, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame_ref);
    auto profile = from_handle(frame_ref)->get_stream();
    // A frame without a profile yields null with no error set, while a failure yields null with
    // the error set.
    return profile ? profile->get_c_wrapper() : nullptr;
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, frame_ref)

void ox2_frame_add_ref(ox2_frame* frame, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame);
    // Each reference added here needs its own ox2_release_frame. With one reference held and one
    // added, two releases are due before the caller has given up the frame.
    from_handle(frame)->acquire();
}
HANDLE_EXCEPTIONS_AND_RETURN(, frame)

void ox2_release_frame(ox2_frame* frame) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame);
    // Gives up one reference. The caller must not touch the handle afterwards unless it holds
    // another one, since the frame may be recycled or destroyed.
    from_handle(frame)->release();
}
NOEXCEPT_RETURN(, frame)

void ox2_keep_frame(ox2_frame* frame) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame);
    from_handle(frame)->keep();
}
NOEXCEPT_RETURN(, frame)
