/*
 * Builds output frames for processing code: each allocation settles a size, takes a frame from the
 * shared frame source and then fills in its metadata. Video sizes are worked out in 64 bits and
 * range-checked before any memory is requested, while point sizes follow from the stream's
 * resolution. Frame sets are flattened: nested sets are counted first, then their parts are moved
 * into consecutive slots, so the count and the move must agree. Finished frames return to the same
 * frame source, which hands them to its callback.
 */
#include "proc/synthetic-source.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/video.h"
#include "environment.h"
#include "exceptions.h"
#include "points.h"
#include "to-string.h"

namespace liborvix {

namespace {

// Kinds that allocate_video_frame must refuse before allocating, because it casts the new frame to
// video_frame without a further check.
bool is_other_frame_kind(ox2_extension kind) {
    return kind == OX2_EXTENSION_MOTION_FRAME || kind == OX2_EXTENSION_POSE_FRAME || kind == OX2_EXTENSION_POINTS ||
           kind == OX2_EXTENSION_COMPOSITE_FRAME;
}

// Zero passes, so callers that need a positive value test for it themselves.
int64_t checked(int64_t value, const char* what) {
    if (value < 0 || value > std::numeric_limits<int32_t>::max())
        throw invalid_value_exception(to_string() << "allocate_video_frame(...) failed! " << what << " " << value
                                                  << " is out of range");
    return value;
}

struct video_geometry {
    int width, height, stride, bpp;  // bpp in bits
};

// Geometry left at 0 comes from `original` (not null then). Refuses negative values, a bit depth,
// width, height or stride that is not positive once resolved, and sizes past 32 bits.
video_geometry resolve_geometry(const video_frame* original, int new_bpp, int new_width, int new_height,
                                int new_stride) {
    // Must come first: below, 0 means "not given" and any other value is used as it stands.
    if (new_bpp < 0 || new_width < 0 || new_height < 0 || new_stride < 0)
        throw invalid_value_exception(to_string() << "allocate_video_frame(...) failed! Negative geometry (bpp "
                                                  << new_bpp << ", width " << new_width << ", height " << new_height
                                                  << ", stride " << new_stride << ")");
    // The requested depth is in bytes per pixel and the original's in bits: a new_bpp of 2 becomes
    // 16.
    const int64_t bpp = new_bpp ? int64_t{new_bpp} * 8 : original->get_bpp();
    // Zero would pass the range check and then be the divisor when width is derived from stride,
    // so it is turned into a failing value here.
    if (bpp <= 0) checked(-1, "bits per pixel");
    checked(bpp, "bits per pixel");
    int64_t width = new_width;
    int64_t stride = new_stride;
    if (!new_width && !new_stride) {
        width = checked(original->get_width(), "width");
        // The row is sized from the width and the resolved depth, not from the original's stride:
        // 640 pixels at 16 bits give 1280 bytes, even if the original's rows are longer.
        stride = width * bpp / 8;
    } else if (!new_width) {
        // The reverse derivation: a stride of 1280 bytes at 16 bits gives a width of 640.
        width = stride * 8 / bpp;
    } else if (!new_stride) {
        stride = width * bpp / 8;
    }
    const int64_t height = checked(new_height ? new_height : original->get_height(), "height");
    checked(stride, "stride");
    checked(width, "width");
    // Both factors are already below 2^31, so the 64-bit product cannot overflow before it is
    // checked.
    checked(stride * height, "frame size");
    // Sizes taken from the original can still come out empty; a frame without pixels is refused.
    if (width <= 0 || height <= 0 || stride <= 0)
        throw invalid_value_exception(to_string() << "allocate_video_frame(...) failed! Empty geometry (width " << width
                                                  << ", height " << height << ", stride " << stride << ")");
    // Every value has passed the 32-bit range check, so these casts lose nothing.
    return {static_cast<int>(width), static_cast<int>(height), static_cast<int>(stride), static_cast<int>(bpp)};
}

// The continuation of a set built here: releases every part and empties its slot.
void release_parts(void* set) {
    auto composite = static_cast<composite_frame*>(set);
    for (size_t i = 0; i < composite->get_embedded_frames_count(); ++i) {
        if (auto part = composite->get_frame(i)) {
            // The slot is cleared before the release, so the set never points to a part it has
            // given up.
            composite->set_frame(i, nullptr);
            part->release();
        }
    }
}

}  // namespace

synthetic_source::synthetic_source(frame_source& source)
    : source_(source), c_wrapper_(std::make_shared<ox2_source>(ox2_source{this})) {}

// Without an original, the timestamp, frame number and domain keep the defaults of
// frame_additional_data; the system time is set either way, to 0 if there is no clock.
frame_additional_data synthetic_source::timing_of(const frame_interface* original) const {
    frame_additional_data data;
    if (original) {
        data.timestamp = original->get_frame_timestamp();
        data.frame_number = original->get_frame_number();
        data.timestamp_domain = original->get_frame_timestamp_domain();
    }
    auto clock = environment::get_instance().get_time_service();
    data.system_time = clock ? clock->get_time() : 0;
    return data;
}

frame_interface* synthetic_source::allocate_video_frame(std::shared_ptr<stream_profile_interface> stream,
                                                        frame_interface* original, int new_bpp, int new_width,
                                                        int new_height, int new_stride, ox2_extension frame_type) {
    if (is_other_frame_kind(frame_type))
        throw invalid_value_exception(to_string() << "allocate_video_frame(...) failed! " << get_string(frame_type)
                                                  << " frames are not video frames");
    const video_frame* original_video = nullptr;
    // The original is consulted only for what the caller left out. With new_bpp 2, height 480 and
    // stride 1280 nothing is missing, so it need not be a video frame.
    if (new_bpp == 0 || new_height == 0 || (new_width == 0 && new_stride == 0)) {
        original_video = try_extend<video_frame>(original);
        if (!original_video)
            throw std::runtime_error(
                    "If original frame is not video frame, you must specify new bpp, width/stide and height!");
    }
    const auto geometry = resolve_geometry(original_video, new_bpp, new_width, new_height, new_stride);

    auto result = source_.alloc_frame(frame_type, static_cast<size_t>(geometry.stride) * geometry.height,
                                      timing_of(original), true);
    if (!result) throw wrong_api_call_sequence_exception("Out of frame resources!");

    auto video = static_cast<video_frame*>(result);
    video->assign(geometry.width, geometry.height, geometry.stride, geometry.bpp);
    if (original) video->set_sensor(original->get_sensor());
    video->set_stream(std::move(stream));
    if (frame_type == OX2_EXTENSION_DEPTH_FRAME && original) {
        // The holder takes over one reference, so one is added for it and the caller's own stays
        // valid.
        original->acquire();
        static_cast<depth_frame*>(video)->set_original(frame_holder(original));
    }
    return result;
}

// A profile that is not a video stream yields null, whereas running out of frames throws.
frame_interface* synthetic_source::allocate_points(std::shared_ptr<stream_profile_interface> stream,
                                                   frame_interface* original) {
    auto video_stream = std::dynamic_pointer_cast<video_stream_profile_interface>(stream);
    if (!video_stream) return nullptr;
    const size_t size = static_cast<size_t>(video_stream->get_width()) * video_stream->get_height() *
                        points::bytes_per_point;
    auto result = source_.alloc_frame(OX2_EXTENSION_POINTS, size, timing_of(original), true);
    if (!result) throw wrong_api_call_sequence_exception("Out of frame resources!");
    if (original) result->set_sensor(original->get_sensor());
    result->set_stream(std::move(stream));
    return result;
}

// The holders are emptied on success and on both null returns, so a caller must not expect its
// frames back after a null. A set of 3, a single frame and an empty holder need 3 + 1 + 0 = 4
// slots.
frame_interface* synthetic_source::allocate_composite_frame(frame_holder* frames, size_t count) {
    size_t slots = 0;
    for (size_t i = 0; i < count; ++i) slots += get_embeded_frames_size(frames[i].frame);
    if (slots == 0) {
        for (size_t i = 0; i < count; ++i) frames[i].reset();
        return nullptr;
    }

    // A set has no timing of its own (it answers from its first part): one empty record serves all.
    static const frame_additional_data no_timing;
    // Most sets fit in the frame object, which needs no bytes; larger ones keep their parts in bytes.
    const bool fits_inline = slots <= composite_frame::inline_parts;
    const size_t bytes = fits_inline ? 0 : slots * sizeof(frame_interface*);
    auto result = source_.alloc_frame(OX2_EXTENSION_COMPOSITE_FRAME, bytes, no_timing, !fits_inline);
    if (!result) {
        for (size_t i = 0; i < count; ++i) frames[i].reset();
        return nullptr;
    }

    auto composite = static_cast<composite_frame*>(result);
    if (fits_inline)
        composite->make_inline_slots(slots);
    else
        std::memset(composite->data.data(), 0, composite->data.size());  // a recycled buffer may hold an earlier set
    // Carried across the calls: a set of 2 followed by a single frame moves it from 0 to 2 to 3.
    size_t index = 0;
    for (size_t i = 0; i < count; ++i) copy_frames(std::move(frames[i]), *composite, index);
    // The pointer passed is the composite_frame itself, since release_parts casts it back from
    // void* to exactly that type.
    composite->attach_continuation(frame_continuation(&release_parts, composite, nullptr));
    // Slot 0 can be null, because an empty slot of a nested set is counted and copied like a
    // filled one.
    if (auto first = composite->get_frame(0)) composite->set_stream(first->get_stream());
    return result;
}

void synthetic_source::frame_ready(frame_holder result) { source_.invoke_callback(std::move(result)); }

// Must count exactly the slots copy_frames fills, as the new set is sized from this sum.
size_t get_embeded_frames_size(frame_interface* frame) {
    if (!frame) return 0;
    if (auto composite = as_composite(frame)) return composite->get_embedded_frames_count();
    return 1;
}

void copy_frames(frame_holder from, composite_frame& target, size_t& index) {
    if (!from) return;
    if (auto composite = as_composite(from.frame)) {
        for (size_t i = 0; i < composite->get_embedded_frames_count(); ++i) {
            // The pointer moves without a change to its reference count; clearing the old slot
            // leaves the target as sole owner of that reference.
            target.set_frame(index++, composite->get_frame(i));
            composite->set_frame(i, nullptr);
        }
        composite->disable_continuation();
    } else {
        target.set_frame(index++, from.take());
    }
}

}  // namespace liborvix
