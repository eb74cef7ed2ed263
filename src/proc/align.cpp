/*
 * Gives the images of a frame set a common pixel grid, either by moving other images onto the
 * depth grid or by moving depth onto the grid of each image of the target type. on_frame holds
 * step_mutex_ while align_set sorts the parts, checks the depth image and reads its rows once.
 * align_one then adds its results to output_ for one other image at a time. The working lists and
 * the packed depth rows are members, so they depend on that lock. Aligned profiles are cached
 * under a second lock.
 */
#include "proc/align.h"

#include <cstring>

#include "core/video.h"
#include "environment.h"
#include "image.h"
#include "proc/align-kernels.h"
#include "log.h"
#include "proc/output-profile.h"

namespace liborvix {

namespace {
int pixel_bits_of(ox2_format format) { return get_image_bpp(format); }

// The holder releases what it holds, so it gets a reference of its own and the set keeps its one.
frame_holder another_reference(frame_interface* f) {
    f->acquire();
    return frame_holder(f);
}

// The casts come before the products, so large images do not overflow int: 40000 x 20000 x 3 is
// 2,400,000,000, above the 32-bit int maximum of 2,147,483,647.
size_t image_bytes(const ox2_intrinsics& in, int bytes_per_pixel) {
    return static_cast<size_t>(in.width) * static_cast<size_t>(in.height) * static_cast<size_t>(bytes_per_pixel);
}
}  // namespace

align::align(ox2_stream to_stream) : to_stream_(to_stream) {
    // Each other frame can add two entries, itself and the depth aligned to it, hence twice the
    // room of others_.
    output_.reserve(2 * 128);
    others_.reserve(128);
    set_processing_step([this](frame_holder input, synthetic_source_interface& source) {
        on_frame(std::move(input), source);
    });
}

// The first aligned profile of a pair registers its id, and later calls return that id whatever
// `aligned` they pass. Takes no lock itself: create_aligned_profile calls it with cache_mutex_
// held, and locking that mutex again here would deadlock.
int align::get_unique_id(const stream_profile_interface& source, const stream_profile_interface& target,
                         const stream_profile_interface& aligned) {
    const auto key = std::make_pair(source.get_unique_id(), target.get_unique_id());
    auto it = aligned_ids_.find(key);
    if (it != aligned_ids_.end()) return it->second;
    aligned_ids_[key] = aligned.get_unique_id();
    return aligned.get_unique_id();
}

std::shared_ptr<stream_profile_interface> align::create_aligned_profile(
        const std::shared_ptr<stream_profile_interface>& source,
        const std::shared_ptr<stream_profile_interface>& target) {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    // Matched by pointer, while aligned_ids_ is keyed by unique ids: new profile objects with the
    // same ids get a new clone that still carries the first clone's id.
    for (const auto& made : aligned_profiles_)
        if (made.source == source && made.target == target) return made.aligned;

    auto aligned = clone_profile(*source, source->get_stream_type(), source->get_stream_index(), source->get_format());
    aligned->set_unique_id(get_unique_id(*source, *target, *aligned));
    aligned->set_framerate(source->get_framerate());
    auto source_video = std::dynamic_pointer_cast<video_stream_profile_interface>(source);
    auto target_video = std::dynamic_pointer_cast<video_stream_profile_interface>(target);
    auto aligned_video = std::dynamic_pointer_cast<video_stream_profile_interface>(aligned);
    if (source_video && target_video && aligned_video) {
        aligned_video->set_dims(target_video->get_width(), target_video->get_height());
        auto intrinsics = source_video->get_intrinsics();
        intrinsics.width = static_cast<int>(target_video->get_width());
        intrinsics.height = static_cast<int>(target_video->get_height());
        aligned_video->set_intrinsics([intrinsics] { return intrinsics; });
    }
    aligned_profiles_.push_back({source, target, aligned});
    return aligned;
}

bool align::usable(const video_frame& frame, const ox2_intrinsics& intrinsics, int bits_per_pixel) {
    // A bit count of 0 must be refused here: holds_image could accept it for a frame that reports
    // 0 bits, as its rows would then need no bytes.
    if (bits_per_pixel > 0 && holds_image(frame, intrinsics.width, intrinsics.height, bits_per_pixel)) return true;
    if (complaints_.first_for(frame.get_stream()))
        LOG_WARNING("Frame of stream type " << static_cast<int>(frame.get_stream()->get_stream_type()) << " ("
                                            << frame.get_width() << "x" << frame.get_height() << ", "
                                            << frame.get_bpp() << " bits) does not hold the " << intrinsics.width
                                            << "x" << intrinsics.height << " image of its profile, ignoring it");
    return false;
}

void align::on_frame(frame_holder frameset, synthetic_source_interface& source) {
    frame_holder result;
    {
        // One set at a time through the working lists; released before the output is handed on.
        std::lock_guard<std::mutex> lock(step_mutex_);
        result = align_set(frameset, source);
    }
    if (result) source.frame_ready(std::move(result));
}

frame_holder align::align_set(const frame_holder& frameset, synthetic_source_interface& source) {
    auto set = dynamic_cast<composite_frame*>(frameset.frame);
    if (!set) {
        LOG_WARNING("Trying to align a non composite frame");
        return {};
    }
    if (set->get_embedded_frames_count() < 2) {
        LOG_WARNING("Trying to align a single frame");
        return {};
    }
    video_frame* depth = nullptr;
    // These are borrowed pointers into the set, valid while `frameset` holds it. Entries left from
    // the previous input may point to released frames, so they go first.
    others_.clear();
    for (size_t i = 0; i < set->get_embedded_frames_count(); ++i) {
        auto part = set->get_frame(i);
        if (!part || !part->get_stream()) continue;
        const ox2_stream type = part->get_stream()->get_stream_type();
        auto video = dynamic_cast<video_frame*>(part);
        if (type == OX2_STREAM_DEPTH) {
            if (!video) {
                LOG_ERROR("Given depth frame is not a liborvix::video_frame");
                return {};
            }
            // With several depth frames in the set, the last one wins.
            depth = video;
            continue;
        }
        if (!video) {
            LOG_ERROR("Given frame of type " << static_cast<int>(type) << ", is not a liborvix::video_frame, ignoring it");
            continue;
        }
        if (to_stream_ == OX2_STREAM_DEPTH || type == to_stream_) others_.push_back(video);
    }
    if (!depth) {
        LOG_WARNING("No depth frame provided to align");
        return {};
    }
    if (others_.empty()) {
        LOG_WARNING("Only depth frame provided to align");
        return {};
    }
    auto depth_profile = std::dynamic_pointer_cast<video_stream_profile_interface>(depth->get_stream());
    if (!depth_profile) {
        LOG_ERROR("Depth profile is not a video stream profile");
        return {};
    }
    const ox2_intrinsics depth_in = depth_profile->get_intrinsics();
    // Requires 16 bits because the rows are read as uint16_t below, and the size of the intrinsics
    // because the rows are cut by depth_in.width.
    if (!usable(*depth, depth_in, 16)) return {};

    // output_ outlives the call, so without this an early return would keep its frames referenced
    // until the next input and mix them into the next set.
    struct clear_on_exit {
        std::vector<frame_holder>& list;
        ~clear_on_exit() { list.clear(); }
    } guard{output_};
    // Depth goes in first and unchanged, as it already has the target geometry. A set whose other
    // frames are all skipped therefore still goes out, with depth alone.
    if (to_stream_ == OX2_STREAM_DEPTH) output_.push_back(another_reference(depth));
    // Read (or packed) once for every other frame.
    const auto depth_rows =
            rows_of<uint16_t>(*depth, static_cast<size_t>(depth_in.width) * sizeof(uint16_t), packed_depth_);
    for (auto other : others_)
        if (!align_one(*depth, depth_in, depth_rows, *other, source)) return {};
    // Can only happen when depth is aligned to another stream and every candidate was skipped.
    if (output_.empty()) return {};
    return frame_holder(source.allocate_composite_frame(output_.data(), output_.size()));
}

// Returns true for a skipped frame too, so one unusable stream does not cost the others their
// output.
bool align::align_one(video_frame& depth, const ox2_intrinsics& depth_in, const image_rows<uint16_t>& depth_rows,
                      video_frame& other, synthetic_source_interface& source) {
    const ox2_stream other_type = other.get_stream()->get_stream_type();
    auto other_profile = std::dynamic_pointer_cast<video_stream_profile_interface>(other.get_stream());
    if (!other_profile) {
        LOG_WARNING("Other frame with type " << static_cast<int>(other_type)
                                             << ", is not a video stream profile. Ignoring it");
        return true;
    }
    const ox2_intrinsics other_in = other_profile->get_intrinsics();
    ox2_extrinsics depth_to_other;
    if (!environment::get_instance().get_extrinsics_graph().try_fetch_extrinsics(*depth.get_stream(), *other.get_stream(),
                                                                                  &depth_to_other)) {
        LOG_WARNING("Failed to get extrinsics from depth to " << static_cast<int>(other_type) << ", ignoring it");
        return true;
    }
    auto sensor = depth.get_sensor();
    if (!sensor) {
        LOG_ERROR("Failed to get sensor from depth frame");
        return false;
    }
    if (!sensor->supports_option(OX2_OPTION_DEPTH_UNITS)) {
        LOG_ERROR("Sensor of depth frame does not provide depth units");
        return false;
    }
    const float depth_scale = sensor->get_option(OX2_OPTION_DEPTH_UNITS).query();

    if (to_stream_ == OX2_STREAM_DEPTH) {
        const ox2_format format = other_profile->get_format();
        const int bits = pixel_bits_of(format);
        // Pixels are handled as whole bytes, so a format of, say, 12 bits per pixel is skipped,
        // before usable and hence without its warning. Once usable passes, get_bpp equals `bits`,
        // so 16 bits give 2 bytes below.
        if (bits % 8 != 0 || !usable(other, other_in, bits)) return true;
        const int bytes_per_pixel = other.get_bpp() / 8;
        auto profile = create_aligned_profile(other.get_stream(), depth.get_stream());
        frame_holder aligned(source.allocate_video_frame(profile, &other, bytes_per_pixel, depth.get_width(),
                                                         depth.get_height(), depth.get_width() * bytes_per_pixel,
                                                         OX2_EXTENSION_VIDEO_FRAME));
        auto* out = const_cast<uint8_t*>(aligned->get_frame_data());
        // Pixels the kernel does not write must read as 0 rather than as whatever the buffer held.
        // depth_in gives the same size as the allocation because align_set checked it against the
        // depth frame.
        std::memset(out, 0, image_bytes(depth_in, bytes_per_pixel));
        // Read byte by byte, so rows at any stride are read in place.
        const image_rows<uint8_t> other_rows{other.get_frame_data(), static_cast<size_t>(other.get_stride())};
        align_other_to_z(out, depth_rows, depth_scale, depth_in, depth_to_other, other_in, other_rows, format);
        output_.push_back(std::move(aligned));
    } else {
        // This is 2, as align_set demanded 16 bits. The other image's pixels are not read on this
        // path, only its intrinsics, so it is not checked with usable.
        const int bytes_per_pixel = depth.get_bpp() / 8;
        auto profile = create_aligned_profile(depth.get_stream(), other.get_stream());
        frame_holder aligned(source.allocate_video_frame(profile, &depth, bytes_per_pixel, other_in.width,
                                                         other_in.height, other_in.width * bytes_per_pixel,
                                                         OX2_EXTENSION_DEPTH_FRAME));
        auto* out = const_cast<uint8_t*>(aligned->get_frame_data());
        std::memset(out, 0, image_bytes(other_in, bytes_per_pixel));
        align_z_to_other(out, depth_rows, depth_scale, depth_in, depth_to_other, other_in);
        // The target image goes out unchanged, directly followed by the depth aligned to it.
        output_.push_back(another_reference(&other));
        output_.push_back(std::move(aligned));
    }
    return true;
}

}  // namespace liborvix
