// Exported constructors of the recording context and the mock context.
#include "api.h"
#include "context.h"
#include "handles.h"
#include "liborvix2/h/ox2_context.h"

using namespace liborvix;

ox2_context* ox2_create_recording_context(int api_version, const char* filename, const char* section,
                                          ox2_recording_mode mode, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(filename);
    VALIDATE_NOT_NULL(section);
    verify_version_compatibility(api_version);
    // The context sits in a shared_ptr because device handles made from it copy that pointer, as
    // ox2_context_add_device does; it can thus outlive this handle.
    return new ox2_context{std::make_shared<context>(backend_type::record, filename, section, mode)};
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, api_version, filename, section, mode)

ox2_context* ox2_create_mock_context(int api_version, const char* filename, const char* section,
                                     ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(filename);
    VALIDATE_NOT_NULL(section);
    // The version is compared before anything is constructed, so a mismatch leaves nothing to
    // undo.
    verify_version_compatibility(api_version);
    // The mode means nothing to a replay.
    return new ox2_context{
            std::make_shared<context>(backend_type::playback, filename, section, OX2_RECORDING_MODE_COUNT)};
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, api_version, filename, section)
