// Exported functions of processing callbacks (allocating and emitting frames), of frame sets and
// of point clouds.
#include <array>
#include <vector>

#include "api.h"
#include "frame.h"
#include "handle-access.h"
#include "handles.h"
#include "liborvix2/h/ox2_frame.h"
#include "points.h"

using namespace liborvix;

namespace {
// Serves both as the upper limit for the count and as the size of the holder array on the stack.
// Raising it makes every call to ox2_allocate_composite_frame use more stack.
constexpr int max_composite_parts = 128;

// Expects a handle already checked for null; a frame that is not a set fails in
// VALIDATE_INTERFACE.
composite_frame& composite_of(ox2_frame* composite) {
    return *VALIDATE_INTERFACE(from_handle(composite), composite_frame);
}
// const is removed only for the interface query and put back by the return type.
const points& points_of(const ox2_frame* frame) {
    return *VALIDATE_INTERFACE(const_cast<frame_interface*>(from_handle(frame)), points);
}
}  // namespace

ox2_frame* ox2_allocate_synthetic_video_frame(ox2_source* source, const ox2_stream_profile* new_stream,
                                              ox2_frame* original, int new_bpp, int new_width, int new_height,
                                              int new_stride, ox2_extension frame_type, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(source);
    VALIDATE_NOT_NULL(original);
    VALIDATE_NOT_NULL(new_stream);
    // The original is passed as a plain pointer and not put in a holder, so this function does not
    // use up the caller's reference to it.
    return to_handle(source->source->allocate_video_frame(owning_profile(new_stream), from_handle(original), new_bpp,
                                                          new_width, new_height, new_stride, frame_type));
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, source, new_stream, original, new_bpp, new_width, new_height, new_stride,
                             frame_type)

void ox2_synthetic_frame_ready(ox2_source* source, ox2_frame* frame, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame);
    // The holder takes over the frame before the source is checked. A null source then throws with
    // the frame already held, so it is released rather than leaked; swapping the two steps would
    // lose that.
    frame_holder result(from_handle(frame));
    VALIDATE_NOT_NULL(source);
    source->source->frame_ready(std::move(result));
}
HANDLE_EXCEPTIONS_AND_RETURN(, source, frame)

ox2_frame* ox2_allocate_composite_frame(ox2_source* source, ox2_frame** frames, int count, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(source);
    VALIDATE_NOT_NULL(frames);
    // Must come before the loop: the count bounds the writes into the fixed array. 1 to 128 pass,
    // 0 and 129 are refused.
    VALIDATE_RANGE(count, 1, max_composite_parts);
    // Within the range checked above: the holders live on the stack, no allocation per set.
    std::array<frame_holder, max_composite_parts> parts;
    // Each holder takes over the reference behind its handle, so the caller must not release these
    // frames afterwards. Holders still filled on return, or when the allocation throws, release
    // theirs. With a count of 3, slots 3 to 127 stay empty.
    for (int i = 0; i < count; ++i) parts[static_cast<size_t>(i)] = frame_holder(from_handle(frames[i]));
    return to_handle(source->source->allocate_composite_frame(parts.data(), static_cast<size_t>(count)));
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, frames, count)

int ox2_embedded_frames_count(ox2_frame* composite, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(composite);
    return static_cast<int>(composite_of(composite).get_embedded_frames_count());
}
HANDLE_EXCEPTIONS_AND_RETURN(0, composite)

ox2_frame* ox2_extract_frame(ox2_frame* composite, int index, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(composite);
    auto& set = composite_of(composite);
    // A set of two parts allows index 0 and 1; an empty set allows none.
    VALIDATE_RANGE(index, 0, static_cast<int>(set.get_embedded_frames_count()) - 1);
    auto part = set.get_frame(static_cast<size_t>(index));
    // The set keeps its own reference to the part, so the handle given out needs one more, which
    // the caller releases. Without it, that release would take the part away from the set. A
    // missing part is returned as a null handle.
    if (part) part->acquire();
    return to_handle(part);
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, composite)

const float* ox2_get_frame_vertices(const ox2_frame* frame, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame);
    // The address of the first x presents the vertex array as plain floats. The memory belongs to
    // the frame and is valid only while the frame is held.
    return &points_of(frame).get_vertices()->x;
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, frame)

const float* ox2_get_frame_texture_coordinates(const ox2_frame* frame, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame);
    // Same scheme as for the vertices: a view into the frame's own array, not a copy.
    return &points_of(frame).get_texture_coordinates()->x;
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, frame)

int ox2_get_frame_points_count(const ox2_frame* frame, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame);
    // Counts vertices, not the floats behind ox2_get_frame_vertices.
    return static_cast<int>(points_of(frame).get_vertex_count());
}
HANDLE_EXCEPTIONS_AND_RETURN(0, frame)

void ox2_export_to_ply(const ox2_frame* frame, const char* fname, ox2_frame* texture, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame);
    VALIDATE_NOT_NULL(fname);
    // Resolved before the texture is put in a holder, so a frame that is no point cloud fails
    // without using up the texture.
    const auto& cloud = points_of(frame);
    const std::string file_name(fname);
    // The holder takes over the texture's reference and gives it up on return, so a caller who
    // still needs the texture must acquire it beforehand. The texture is not checked for null
    // here.
    frame_holder colours(from_handle(texture));
    cloud.export_to_ply(file_name, colours);
}
HANDLE_EXCEPTIONS_AND_RETURN(, frame, fname)
