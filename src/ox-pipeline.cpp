// The exported pipeline, configuration and pipeline-profile functions.
#include <memory>
#include <string>

#include "api.h"
#include "handles.h"
#include "liborvix2/h/ox2_pipeline.h"
#include "pipeline/pipeline.h"
#include "readonly-device-info.h"

// The C handle holds a share of the pipeline and not the object by value. Deleting the handle
// drops that share, and the pipeline lives on while something else still holds one.
struct ox2_pipeline {
    std::shared_ptr<liborvix::pipeline> pipe;
};

// Shared because a start hands the same configuration object to the pipeline, which can then keep
// it independently of this handle.
struct ox2_config {
    std::shared_ptr<liborvix::pipeline_config> config;
};

// Each handle is a separate small object, though several may share one profile. Deleting one
// leaves the others valid.
struct ox2_pipeline_profile {
    std::shared_ptr<liborvix::pipeline_profile> profile;
};

using namespace liborvix;

namespace {

// Wraps the results of both starts, of the active-profile query and of resolving. Every call
// allocates a new handle, which the caller ends with ox2_delete_pipeline_profile.
ox2_pipeline_profile* profile_handle(std::shared_ptr<pipeline_profile> profile) {
    return new ox2_pipeline_profile{std::move(profile)};
}

}  // namespace

ox2_pipeline* ox2_create_pipeline(ox2_context* ctx, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(ctx);
    return new ox2_pipeline{std::make_shared<pipeline>(ctx->ctx)};
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, ctx)

void ox2_delete_pipeline(ox2_pipeline* pipe) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(pipe);
    // Only the handle and its share go here. No stop is called at this point, so code that needs
    // the streaming ended at a known moment should call ox2_pipeline_stop first.
    delete pipe;
}
NOEXCEPT_RETURN(, pipe)

ox2_pipeline_profile* ox2_pipeline_start(ox2_pipeline* pipe, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(pipe);
    // A start without a configuration is a start with a fresh, untouched one, so both start
    // functions follow the same path in the pipeline.
    return profile_handle(pipe->pipe->start(std::make_shared<pipeline_config>()));
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, pipe)

ox2_pipeline_profile* ox2_pipeline_start_with_config(ox2_pipeline* pipe, ox2_config* config, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(pipe);
    VALIDATE_NOT_NULL(config);
    // The configuration is passed as a shared object and not as a copy of its settings.
    return profile_handle(pipe->pipe->start(config->config));
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, pipe, config)

void ox2_pipeline_stop(ox2_pipeline* pipe, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(pipe);
    pipe->pipe->stop();
}
HANDLE_EXCEPTIONS_AND_RETURN(, pipe)

ox2_frame* ox2_pipeline_wait_for_frames(ox2_pipeline* pipe, unsigned int timeout_ms, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(pipe);
    // Taking the frame out of the temporary holder passes its reference to the caller, who must
    // end it with ox2_release_frame. Without the take, the holder would release the frame at the
    // end of the statement and the handle would be stale.
    return to_handle(pipe->pipe->wait_for_frames(timeout_ms).take());
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, pipe)

int ox2_pipeline_poll_for_frames(ox2_pipeline* pipe, ox2_frame** output_frame, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(pipe);
    VALIDATE_NOT_NULL(output_frame);  // before polling: a set taken would be lost
    frame_holder set;
    // An empty poll is not an error: it returns 0 and leaves the output pointer as it was, so the
    // caller must read that pointer only after a 1.
    if (!pipe->pipe->poll_for_frames(&set)) return 0;
    *output_frame = to_handle(set.take());
    return 1;
}
HANDLE_EXCEPTIONS_AND_RETURN(0, pipe, output_frame)

ox2_pipeline_profile* ox2_pipeline_get_active_profile(ox2_pipeline* pipe, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(pipe);
    return profile_handle(pipe->pipe->get_active_profile());
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, pipe)

ox2_device* ox2_pipeline_profile_get_device(ox2_pipeline_profile* profile, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(profile);
    // The caller gets a device handle of its own, separate from the profile handle it was asked
    // through.
    return make_device_handle(profile->profile->get_device());
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, profile)

ox2_stream_profile_list* ox2_pipeline_profile_get_streams(ox2_pipeline_profile* profile, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(profile);
    // The list is a new object holding the active streams as they are at this call, and the caller
    // owns it.
    return new ox2_stream_profile_list{profile->profile->get_active_streams()};
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, profile)

void ox2_delete_pipeline_profile(ox2_pipeline_profile* profile) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(profile);
    delete profile;
}
NOEXCEPT_RETURN(, profile)

ox2_config* ox2_create_config(ox2_error** error) BEGIN_API_CALL {
    return new ox2_config{std::make_shared<pipeline_config>()};
}
// The function has no input to report with an error, so a literal 0 stands in the argument list.
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, 0)

void ox2_delete_config(ox2_config* config) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(config);
    delete config;
}
NOEXCEPT_RETURN(, config)

void ox2_config_enable_stream(ox2_config* config, ox2_stream stream, int index, int width, int height,
                              ox2_format format, int framerate, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(config);
    // Sizes and rate are converted to unsigned, while the index stays signed and can therefore be
    // negative. The request is only recorded in the configuration here; no pipeline is involved
    // yet.
    config->config->enable_stream(stream, index, static_cast<uint32_t>(width), static_cast<uint32_t>(height), format,
                                  static_cast<uint32_t>(framerate));
}
HANDLE_EXCEPTIONS_AND_RETURN(, config, stream, index, width, height, format, framerate)

void ox2_config_enable_all_stream(ox2_config* config, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(config);
    config->config->enable_all_stream();
}
HANDLE_EXCEPTIONS_AND_RETURN(, config)

void ox2_config_enable_device(ox2_config* config, const char* serial, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(config);
    VALIDATE_NOT_NULL(serial);
    config->config->enable_device(serial);
}
HANDLE_EXCEPTIONS_AND_RETURN(, config, serial)

void ox2_config_enable_device_from_file(ox2_config* config, const char* file, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(config);
    VALIDATE_NOT_NULL(file);
    // Playback repeats by default: this is the same call that the variant with a repeat option
    // makes for a nonzero value.
    config->config->enable_device_from_file(file, true);
}
HANDLE_EXCEPTIONS_AND_RETURN(, config, file)

void ox2_config_enable_device_from_file_repeat_option(ox2_config* config, const char* file, int repeat_playback,
                                                      ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(config);
    VALIDATE_NOT_NULL(file);
    // Any nonzero value means repeat, so 1, 2 and -1 act alike and only 0 turns it off.
    config->config->enable_device_from_file(file, repeat_playback != 0);
}
HANDLE_EXCEPTIONS_AND_RETURN(, config, file)

void ox2_config_enable_record_to_file(ox2_config* config, const char* file, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(config);
    VALIDATE_NOT_NULL(file);
    config->config->enable_record_to_file(file);
}
HANDLE_EXCEPTIONS_AND_RETURN(, config, file)

void ox2_config_disable_stream(ox2_config* config, ox2_stream stream, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(config);
    // The variant without an index passes -1 in its place. Calling
    // ox2_config_disable_indexed_stream with index -1 has exactly the same effect, so that value
    // must keep its special role in disable_stream.
    config->config->disable_stream(stream, -1);
}
HANDLE_EXCEPTIONS_AND_RETURN(, config, stream)

void ox2_config_disable_indexed_stream(ox2_config* config, ox2_stream stream, int index, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(config);
    config->config->disable_stream(stream, index);
}
HANDLE_EXCEPTIONS_AND_RETURN(, config, stream, index)

void ox2_config_disable_all_streams(ox2_config* config, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(config);
    config->config->disable_all_streams();
}
HANDLE_EXCEPTIONS_AND_RETURN(, config)

ox2_pipeline_profile* ox2_config_resolve(ox2_config* config, ox2_pipeline* pipe, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(config);
    VALIDATE_NOT_NULL(pipe);
    // The zero duration means that resolving is asked for without a waiting time. The pipeline is
    // passed along but not started here, so the result shows what the configuration leads to.
    return profile_handle(config->config->resolve(pipe->pipe, std::chrono::milliseconds(0)));
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, config, pipe)

int ox2_config_can_resolve(ox2_config* config, ox2_pipeline* pipe, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(config);
    VALIDATE_NOT_NULL(pipe);
    // Gives a yes or no where ox2_config_resolve gives a profile. A failure also returns 0, so the
    // error must be checked to tell it from a plain no.
    return config->config->can_resolve(pipe->pipe) ? 1 : 0;
}
HANDLE_EXCEPTIONS_AND_RETURN(0, config, pipe)
