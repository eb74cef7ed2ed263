/*
 * Shrinks video frames by an integer scale and hands the result on, one at a time or as a set. The
 * option callback and the processing step share the scale, the cached profiles and the row buffer
 * under one mutex, so a scale change falls between frames, not inside one. For each image, the
 * target profile and the padded sizes are settled first, because the output allocation and the
 * kernels both depend on them. An image that cannot be decimated travels on unchanged, while one
 * in a format without a kernel comes out black.
 */
#include "proc/decimation-filter.h"

#include <cstring>
#include <limits>

#include "core/video.h"
#include "image.h"
#include "log.h"
#include "proc/output-profile.h"
#include "proc/ptr-option.h"

namespace liborvix {

namespace {
constexpr uint8_t decimation_min_val = 1;
// The kernels rely on this limit: their sample buffers hold 64 values (8 x 8), and the table of
// reciprocals ends at a count of 64.
constexpr uint8_t decimation_max_val = 8;
constexpr uint8_t decimation_step = 1;
// Equals the initial 2 of the scale members in the header; change them together.
constexpr uint8_t decimation_default_val = 2;
}  // namespace

decimation_filter::decimation_filter() {
    auto scale = std::make_shared<ptr_option<uint8_t>>(decimation_min_val, decimation_max_val, decimation_step,
                                                       decimation_default_val, &control_value_, "Decimation scale");
    // The callback holds the option by raw pointer, since a shared_ptr stored inside the option
    // itself would keep it alive forever.
    scale->on_set([this, option = scale.get()](float value) {
        std::lock_guard<std::mutex> lock(mutex_);
        // What the option reads is the scale in effect, a refused value's truncation too.
        const uint8_t requested = control_value_.load();
        if (requested != decimation_factor_) {
            decimation_factor_ = patch_size_ = requested;
            kernel_size_ = static_cast<uint8_t>(requested * requested);
            // The source profile may stay the same while the scale changes, so the cached target
            // must be dropped explicitly.
            recalculate_ = true;
        }
        if (!option->is_valid(value))
            throw invalid_value_exception(to_string() << "Unsupported decimation scale " << value << " is out of range.");
    });
    register_option(OX2_OPTION_FILTER_MAGNITUDE, scale);
    set_processing_step([this](frame_holder input, synthetic_source_interface& source) {
        process(std::move(input), source);
    });
}

bool decimation_filter::update_output_profile(const frame_interface& frame) {
    auto profile = frame.get_stream();
    // Shortcut for a run of frames of one profile. A refused profile leaves the target empty, so
    // it is examined again on each frame.
    if (!recalculate_ && profile == source_profile_ && target_profile_) return true;
    auto video = std::dynamic_pointer_cast<video_stream_profile_interface>(profile);
    if (!video) return false;
    recalculate_ = false;
    source_profile_ = profile;
    target_profile_.reset();
    // Division rounds down, so leftover columns and rows are dropped; padding then rounds up to a
    // multiple of 4. A 1280x720 image at scale 3 gives 426x240 real and 428x240 padded.
    real_width_ = video->get_width() / patch_size_;
    real_height_ = video->get_height() / patch_size_;
    padded_width_ = (real_width_ + 3) & ~uint64_t{3};
    padded_height_ = (real_height_ + 3) & ~uint64_t{3};
    // Up to 4 bytes per pixel: the whole frame (so each row too) must fit a frame's int size.
    constexpr uint64_t largest_frame = std::numeric_limits<int>::max() / 4;
    // A side shorter than the scale gives zero here, such as 7 pixels at scale 8.
    if (padded_width_ == 0 || padded_height_ == 0 || padded_width_ * padded_height_ > largest_frame) {
        if (complaints_.first_for(profile))
            LOG_WARNING("Frame of profile " << profile->get_unique_id() << " (" << video->get_width() << "x"
                                            << video->get_height() << ") gives no frame at scale "
                                            << static_cast<int>(patch_size_) << "; passing it through");
        return false;
    }

    const auto key = std::make_pair(profile.get(), decimation_factor_);
    // The parts of a set have different profiles and miss the shortcut above in turn. The map
    // gives each the same target object every time instead of a new clone per frame.
    auto found = registered_profiles_.find(key);
    if (found != registered_profiles_.end()) {
        target_profile_ = found->second.target;
        return true;
    }
    auto clone = clone_profile(*profile, profile->get_stream_type(), profile->get_stream_index(), profile->get_format());
    auto intrinsics = video->get_intrinsics();
    intrinsics.width = static_cast<int>(padded_width_);
    intrinsics.height = static_cast<int>(padded_height_);
    const float scale = static_cast<float>(patch_size_);
    // Padding is added only at the right and bottom, so the origin stays put and the principal
    // point needs scaling but no shift.
    intrinsics.ppx /= scale;
    intrinsics.ppy /= scale;
    intrinsics.fx /= scale;
    intrinsics.fy /= scale;
    auto clone_video = std::dynamic_pointer_cast<video_stream_profile_interface>(clone);
    clone_video->set_intrinsics([intrinsics] { return intrinsics; });
    clone_video->set_dims(static_cast<uint32_t>(padded_width_), static_cast<uint32_t>(padded_height_));
    target_profile_ = clone;
    registered_profiles_[key] = {profile, clone};
    return true;
}

frame_holder decimation_filter::decimate(frame_interface& frame, ox2_extension kind, bool depth_rule,
                                         synthetic_source_interface& source) {
    // The caller keeps its own reference to the frame, so the returned holder needs one more.
    auto pass_through = [&frame] {
        frame.acquire();
        return frame_holder(&frame);
    };
    auto video = dynamic_cast<video_frame*>(&frame);
    if (!video || !update_output_profile(frame)) return pass_through();
    const ox2_format format = frame.get_stream()->get_format();
    // This cast cannot give null: update_output_profile succeeds only for video profiles.
    auto profile = std::dynamic_pointer_cast<video_stream_profile_interface>(frame.get_stream());
    const int bits = get_image_bpp(format);
    if (bits == 0 || bits % 8 != 0 ||
        !holds_image(*video, static_cast<int>(profile->get_width()), static_cast<int>(profile->get_height()), bits)) {
        if (complaints_.first_for(frame.get_stream()))
            LOG_WARNING("Frame of profile " << frame.get_stream()->get_unique_id()
                                            << " does not hold the image its profile describes; passing it through");
        return pass_through();
    }
    const int bytes_per_pixel = video->get_bpp() / 8;
    // The stride is exactly the padded width, which is how the kernels step from one output row to
    // the next.
    frame_holder result(source.allocate_video_frame(target_profile_, &frame, bytes_per_pixel,
                                                    static_cast<int>(padded_width_), static_cast<int>(padded_height_),
                                                    bytes_per_pixel * static_cast<int>(padded_width_), kind));
    const size_t row_bytes = static_cast<size_t>(video->get_width()) * static_cast<size_t>(bytes_per_pixel);
    // The kernels read the input as float, 16-bit or byte samples, so rows_of is told the size of
    // the sample type.
    const size_t sample_bytes = format == OX2_FORMAT_DISPARITY32 ? 4 : bits == 16 ? 2 : 1;
    const auto in = rows_of<uint8_t>(*video, row_bytes, packed_, sample_bytes);
    const decimation_geometry g{in.stride, patch_size_, real_width_, real_height_, padded_width_, padded_height_};
    auto* out = const_cast<uint8_t*>(result->get_frame_data());
    if (depth_rule && format == OX2_FORMAT_DISPARITY32)
        decimate_depth(reinterpret_cast<const float*>(in.first), reinterpret_cast<float*>(out), g);
    else if (depth_rule && bits == 16)
        decimate_depth(reinterpret_cast<const uint16_t*>(in.first), reinterpret_cast<uint16_t*>(out), g);
    else if (depth_rule || !decimate_others(format, in.first, out, g)) {
        std::memset(out, 0, static_cast<size_t>(bytes_per_pixel) * padded_width_ * padded_height_);
        if (complaints_.first_for(frame.get_stream()))
            LOG_WARNING("Decimation of format " << get_string(format) << " is not supported; its frames come out black");
    }
    return result;
}

void decimation_filter::process(frame_holder input, synthetic_source_interface& source) {
    auto depth_kind = [](const frame_interface* f) {
        return dynamic_cast<const disparity_frame*>(f) ? OX2_EXTENSION_DISPARITY_FRAME : OX2_EXTENSION_DEPTH_FRAME;
    };
    frame_holder output;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto set = dynamic_cast<composite_frame*>(input.frame);
        if (!set) {
            // A frame without a profile counts as ANY and is later passed through, as it has no
            // video profile.
            const ox2_stream stream = input->get_stream() ? input->get_stream()->get_stream_type() : OX2_STREAM_ANY;
            const bool image = stream == OX2_STREAM_COLOR || stream == OX2_STREAM_INFRARED;
            const ox2_format format = input->get_stream() ? input->get_stream()->get_format() : OX2_FORMAT_ANY;
            output = decimate(*input.frame, image ? OX2_EXTENSION_VIDEO_FRAME : depth_kind(input.frame),
                              format == OX2_FORMAT_Z16 || format == OX2_FORMAT_DISPARITY32, source);
        } else {
            // Looks for infrared index 1 separately, so that a set listing another infrared image
            // first still delivers both.
            frame_interface* infrared_1 = nullptr;
            for (size_t i = 0; i < set->get_embedded_frames_count(); ++i) {
                auto part = set->get_frame(i);
                if (part && part->get_stream() && part->get_stream()->get_stream_type() == OX2_STREAM_INFRARED &&
                    part->get_stream()->get_stream_index() == 1 && !infrared_1)
                    infrared_1 = part;
            }
            auto depth = first_of_stream(*set, OX2_STREAM_DEPTH);
            auto color = first_of_stream(*set, OX2_STREAM_COLOR);
            auto infrared = first_of_stream(*set, OX2_STREAM_INFRARED);
            if (infrared_1 == infrared) infrared_1 = nullptr;  // an index-1-only set gives it once
            frame_holder parts[4];
            size_t count = 0;
            // Within a set the stream type selects the depth rule; a lone frame is judged by its
            // format.
            if (depth) parts[count++] = decimate(*depth, depth_kind(depth), true, source);
            if (color) parts[count++] = decimate(*color, OX2_EXTENSION_VIDEO_FRAME, false, source);
            if (infrared) parts[count++] = decimate(*infrared, OX2_EXTENSION_VIDEO_FRAME, false, source);
            if (infrared_1) parts[count++] = decimate(*infrared_1, OX2_EXTENSION_VIDEO_FRAME, false, source);
            // A set with no depth, colour or infrared part is forwarded as it came.
            output = count ? frame_holder(source.allocate_composite_frame(parts, count)) : std::move(input);
        }
    }
    // Called after the lock is released, so a receiver that changes the scale from its callback
    // does not deadlock.
    if (output) source.frame_ready(std::move(output));
}

}  // namespace liborvix
