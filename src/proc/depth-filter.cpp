/*
 * Puts a filtered copy of the input's depth frame into a newly allocated frame and sends it on in
 * the form of the input. The constructor installs process() as the processing step. For each frame
 * process() has update_configuration() bring the sizes and the target profile up to date, then
 * lets filter_into() or filter() work on the pixels. This state is used under the base mutex,
 * which is released before the frame is delivered. An input that cannot be configured or does not
 * match its profile goes on unfiltered.
 */
#include "proc/depth-filter.h"

#include <cstring>

#include "core/video.h"
#include "log.h"
#include "proc/output-profile.h"

namespace liborvix {

depth_filter::depth_filter() {
    set_processing_step([this](frame_holder input, synthetic_source_interface& source) {
        process(std::move(input), source);
    });
}

bool depth_filter::update_configuration(const frame_interface& depth) {
    auto profile = depth.get_stream();
    // Profiles are compared by address, so a stream is configured by its first frame and the later
    // ones reuse the result.
    if (profile == source_profile_ && target_profile_) return true;
    auto video = std::dynamic_pointer_cast<video_stream_profile_interface>(profile);
    if (!video) return false;
    source_profile_ = profile;
    target_profile_ = clone_profile(*profile, OX2_STREAM_DEPTH, 0, profile->get_format());
    const bool disparity = dynamic_cast<const disparity_frame*>(&depth) != nullptr;
    frame_kind_ = disparity ? OX2_EXTENSION_DISPARITY_FRAME : OX2_EXTENSION_DEPTH_FRAME;
    bytes_per_pixel_ = disparity ? 4 : 2;
    auto target = std::dynamic_pointer_cast<video_stream_profile_interface>(target_profile_);
    width_ = target->get_width();
    height_ = target->get_height();
    stride_ = width_ * bytes_per_pixel_;
    // Counts pixels, not bytes: 640x480 gives 307200, which filter_into() multiplies by 2 for Z16
    // to copy 614400 bytes.
    frame_size_ = width_ * height_;
    on_configured();
    return true;
}

void depth_filter::filter_into(const uint8_t* input, uint8_t* output) {
    std::memcpy(output, input, frame_size_ * bytes_per_pixel_);
    filter(output);
}

void depth_filter::process(frame_holder input, synthetic_source_interface& source) {
    const bool is_set = dynamic_cast<composite_frame*>(input.frame) != nullptr;
    frame_interface* depth = depth_input_of(input.frame);
    frame_holder output;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto video = dynamic_cast<video_frame*>(depth);
        if (video && update_configuration(*depth)) {
            const bool disparity = frame_kind_ == OX2_EXTENSION_DISPARITY_FRAME;
            const bool is_disparity = dynamic_cast<disparity_frame*>(depth) != nullptr;
            const ox2_format format = disparity ? OX2_FORMAT_DISPARITY32 : OX2_FORMAT_Z16;
            // The configuration may stem from an earlier frame of the same profile, so the kind,
            // format and size of this frame are compared with it before its pixels are read.
            if (is_disparity == disparity && depth->get_stream()->get_format() == format &&
                holds_image(*video, static_cast<int>(width_), static_cast<int>(height_),
                            static_cast<int>(8 * bytes_per_pixel_))) {
                frame_holder result(source.allocate_video_frame(target_profile_, depth,
                                                                static_cast<int>(bytes_per_pixel_),
                                                                static_cast<int>(width_), static_cast<int>(height_),
                                                                static_cast<int>(stride_), frame_kind_));
                auto* pixels = const_cast<uint8_t*>(result->get_frame_data());
                const uint8_t* from = video->get_frame_data();
                const size_t row = width_ * bytes_per_pixel_;
                // filter_into() expects packed rows. Rows with another stride are packed into the
                // result first and filtered there in place, which bypasses filter_into() and any
                // override of it.
                if (static_cast<size_t>(video->get_stride()) == row) {
                    filter_into(from, pixels);
                } else {
                    copy_rows_packed(pixels, from, static_cast<size_t>(video->get_stride()), row, height_);
                    filter(pixels);
                }
                output = package_like(is_set, std::move(result), source);
            } else if (complaints_.first_for(depth->get_stream())) {
                LOG_WARNING("Depth frame of profile " << depth->get_stream()->get_unique_id() << " is not the "
                                                      << width_ << "x" << height_ << " Z16 or DISPARITY32 image of "
                                                      << "its profile; passing it through");
            }
        }
    }
    // `output` stays empty when a check above fails, and the untouched input is sent instead.
    source.frame_ready(output ? std::move(output) : std::move(input));
}

}  // namespace liborvix
