/*
 * Turns depth frames into point clouds and, once a frame of the mapped stream has been seen, gives
 * them texture coordinates. compute() checks a depth frame and refreshes the state cached for its
 * profile, builds vertices from ray maps and depth, and only then looks at frames of the mapped
 * stream. step_mutex_ keeps the maps and scratch buffers to one frame at a time; mutex_ covers the
 * inspections and the copy of the mapping. Extrinsics need both profiles, so either inspection may
 * be the one that fetches them. A new depth profile or mapped stream drops what was derived from
 * the old one.
 */
#include "proc/pointcloud.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/video.h"
#include "environment.h"
#include "log.h"
#include "points.h"
#include "proc/camera-model.h"
#include "proc/output-profile.h"
#include "proc/pointcloud-kernels.h"
#include "proc/ptr-option.h"

namespace liborvix {

namespace {
// Settings closer than this count as the same id. Whole ids differ by at least 1, so 3 to 4 is a
// change and 3 to 3 is not.
constexpr double mapping_change = 0.000001;
}

pointcloud::pointcloud() {
    // The default of -1 lies below the minimum of 0: it is a starting state that set() refuses to
    // restore.
    auto texture_source = std::make_shared<ptr_option<int>>(0, std::numeric_limits<int>::max(), 1, -1,
                                                            &mapped_stream_id_, "Mapped stream ID");
    // The new id is already stored when this runs. It only raises a flag: inspect_other_frame
    // drops the old profile when a frame of the newly mapped stream arrives, and clouds keep the
    // old mapping until then.
    texture_source->on_set([this](float value) {
        if (static_cast<double>(std::fabs(previous_mapped_id_ - value)) > mapping_change) {
            invalidate_mapping_ = true;
            previous_mapped_id_ = value;
        }
    });
    register_option(OX2_OPTION_TEXTURE_SOURCE, texture_source);

    auto occlusion = std::make_shared<ptr_option<uint8_t>>(occlusion_none, occlusion_exhaustive_search, 1,
                                                           occlusion_none, &occlusion_->mode, "Occlusion removal");
    occlusion->set_description(0, "Off");
    occlusion->set_description(1, "Heuristic");
    occlusion->set_description(2, "Exhaustive");
    // The option's field is the filter's mode itself: a refused value's truncation is in force.
    occlusion->on_set([option = occlusion.get()](float value) {
        // The hook is stored inside the option, so it captures a raw pointer; a shared_ptr here
        // would make the option own itself and never be freed.
        if (!option->is_valid(value))
            throw invalid_value_exception(to_string() << "Unsupported occlusion filtering requiested " << value
                                                      << " is out of range.");
    });
    register_option(OX2_OPTION_FILTER_MAGNITUDE, occlusion);

    set_processing_step([this](frame_holder input, synthetic_source_interface& source) {
        process(std::move(input), source);
    });
}

void pointcloud::process(frame_holder input, synthetic_source_interface& source) {
    frame_holder cloud;
    {
        // One frame at a time through the maps; not the block mutex, which the inspections take.
        std::lock_guard<std::mutex> lock(step_mutex_);
        cloud = compute(input, source);
    }
    // Delivered after step_mutex_ is released, so whatever frame_ready runs does not hold up
    // another frame's computation.
    if (cloud) source.frame_ready(std::move(cloud));
}

frame_holder pointcloud::compute(const frame_holder& input, synthetic_source_interface& source) {
    // The id is loaded at each test, so a changed option counts from the next frame tested. A
    // frame without a profile matches nothing.
    auto is_mapped = [this](const frame_interface& f) {
        return f.get_stream() && f.get_stream()->get_unique_id() == mapped_stream_id_.load();
    };
    frame_holder cloud;
    if (auto set = dynamic_cast<composite_frame*>(input.frame)) {
        auto depth = dynamic_cast<depth_frame*>(first_of_stream(*set, OX2_STREAM_DEPTH));
        if (depth && inspect_depth_frame(*depth)) cloud = process_depth_frame(*depth, source);
        // The set's cloud is already made here, so a texture stream first seen in this set serves
        // the next cloud.
        for (size_t i = 0; i < set->get_embedded_frames_count(); ++i) {
            auto part = set->get_frame(i);
            if (part && is_mapped(*part)) inspect_other_frame(*part);
        }
    } else {
        auto profile = input->get_stream();
        auto depth = dynamic_cast<depth_frame*>(input.frame);
        if (depth && profile && profile->get_stream_type() == OX2_STREAM_DEPTH &&
            profile->get_format() == OX2_FORMAT_Z16 && inspect_depth_frame(*depth))
            cloud = process_depth_frame(*depth, source);
        // A single frame of the mapped stream (map_to's) shows the block the texture before any
        // depth frame does, so the first cloud after it is textured.
        if (is_mapped(*input.frame)) inspect_other_frame(*input.frame);
    }
    return cloud;
}

bool pointcloud::inspect_depth_frame(frame_interface& depth) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto profile = depth.get_stream();
    if (!profile) return false;
    // Profiles are compared by address: a different object starts over even if it describes the
    // same mode. Extrinsics go too, as they start from the depth stream.
    if (!output_profile_ || profile != depth_profile_) {
        output_profile_ = clone_profile(*profile, profile->get_stream_type(), profile->get_stream_index(),
                                        profile->get_format());
        depth_profile_ = profile;
        depth_intrinsics_.reset();
        depth_units_.reset();
        extrinsics_.reset();
    }
    if (!depth_intrinsics_) {
        if (auto video = dynamic_cast<video_stream_profile_interface*>(profile.get())) {
            depth_intrinsics_ = video->get_intrinsics();
            if (static_cast<int64_t>(video->get_width()) != depth_intrinsics_->width ||
                static_cast<int64_t>(video->get_height()) != depth_intrinsics_->height) {
                // Clouds are sized by the profile and filled by the intrinsics: they must agree.
                if (complaints_.first_for(profile))
                    LOG_WARNING("Depth profile " << profile->get_unique_id() << " is " << video->get_width() << "x"
                                                 << video->get_height() << " but its intrinsics are "
                                                 << depth_intrinsics_->width << "x" << depth_intrinsics_->height
                                                 << "; no point cloud is made from it");
                // Left empty, the intrinsics are read and compared again on the next frame, and no
                // map is built from sizes that disagree.
                depth_intrinsics_.reset();
                return false;
            }
            pixel_map_.resize(static_cast<size_t>(depth_intrinsics_->width) * depth_intrinsics_->height);
            occlusion_->depth_intrinsics = depth_intrinsics_;
            // Reads depth_intrinsics_, so it must follow their assignment. The maps are rebuilt
            // nowhere else and hold until the depth profile changes.
            pre_compute_x_y_map();
        }
    }
    if (!depth_units_) {
        auto sensor = depth.get_sensor();
        if (!sensor || !sensor->supports_option(OX2_OPTION_DEPTH_UNITS)) {
            LOG_ERROR("Depth frame " << depth.get_frame_number()
                                     << " has no sensor that states its depth units; no point cloud is made from it");
            return false;
        }
        // Kept until the depth profile changes, so the sensor is not queried for each frame.
        depth_units_ = sensor->get_option(OX2_OPTION_DEPTH_UNITS).query();
    }
    // A failed lookup leaves extrinsics_ empty and is tried again on the next frame; the cloud is
    // still made, without texture.
    if (mapped_profile_ && !extrinsics_) {
        ox2_extrinsics found;
        if (environment::get_instance().get_extrinsics_graph().try_fetch_extrinsics(*depth_profile_, *mapped_profile_,
                                                                                     &found))
            extrinsics_ = found;
    }
    // Still empty when the profile is not a video profile.
    if (!depth_intrinsics_) return false;
    auto& video = static_cast<video_frame&>(depth);
    // Checked on every frame, since the kernels read width x height samples whatever the frame
    // really holds.
    if (!holds_image(video, depth_intrinsics_->width, depth_intrinsics_->height, 16)) {
        if (complaints_.first_for(profile))
            LOG_WARNING("Depth frame of profile " << profile->get_unique_id() << " (" << video.get_width() << "x"
                                                  << video.get_height() << ", " << video.get_bpp()
                                                  << " bits) does not hold the " << depth_intrinsics_->width << "x"
                                                  << depth_intrinsics_->height
                                                  << " Z16 image of its profile; no point cloud is made from it");
        return false;
    }
    return true;
}

void pointcloud::inspect_other_frame(frame_interface& other) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is tested only while a profile is held; exchange clears it in the same step, so a
    // change made meanwhile is not lost.
    if (mapped_profile_ && invalidate_mapping_.exchange(false)) mapped_profile_.reset();
    if (!mapped_profile_ || !mapped_intrinsics_) {
        if (!mapped_profile_) mapped_profile_ = other.get_stream();
        mapped_intrinsics_.reset();
        // Extrinsics belong to one pair of profiles, so a new mapped profile makes them stale.
        extrinsics_.reset();
        if (auto video = dynamic_cast<video_stream_profile_interface*>(mapped_profile_.get())) {
            mapped_intrinsics_ = video->get_intrinsics();
            occlusion_->set_texel_intrinsics(*mapped_intrinsics_);
        }
    }
    // Covers the depth profile having been seen first; inspect_depth_frame covers the other order.
    if (output_profile_ && !extrinsics_ && other.get_stream()) {
        ox2_extrinsics found;
        if (environment::get_instance().get_extrinsics_graph().try_fetch_extrinsics(*output_profile_,
                                                                                     *other.get_stream(), &found))
            extrinsics_ = found;
    }
}

// Without INVERSE_BROWN_CONRADY a ray's x factor depends on the column only and its y factor on
// the row only: the maps then hold one entry per column and per row, and a frame reads only its
// depth.
void pointcloud::pre_compute_x_y_map() {
    const auto& in = *depth_intrinsics_;
    // A negative size would become a huge size_t and a huge allocation; it counts as 0 instead.
    const size_t width = static_cast<size_t>(std::max(in.width, 0));
    const size_t height = static_cast<size_t>(std::max(in.height, 0));
    separable_maps_ = in.model != OX2_DISTORTION_INVERSE_BROWN_CONRADY;
    if (separable_maps_) {
        x_map_.resize(width);
        y_map_.resize(height);
        // Row 0 stands for every row here, and column 0 for every column below. At 640x480 that is
        // 640 + 480 = 1120 floats instead of 2 x 307200.
        for (size_t c = 0; c < width; ++c) x_map_[c] = deproject_ray(in, static_cast<float>(c), 0).x;
        for (size_t r = 0; r < height; ++r) y_map_[r] = deproject_ray(in, 0, static_cast<float>(r)).y;
        return;
    }
    x_map_.resize(width * height);
    y_map_.resize(width * height);
    for (size_t r = 0; r < height; ++r) {
        for (size_t c = 0; c < width; ++c) {
            const float2 ray = deproject_ray(in, static_cast<float>(c), static_cast<float>(r));
            // Row-major like the depth samples: row 2, column 5 of a 640 wide image is entry 1285.
            x_map_[r * width + c] = ray.x;
            y_map_[r * width + c] = ray.y;
        }
    }
}

frame_holder pointcloud::process_depth_frame(const depth_frame& depth, synthetic_source_interface& source) {
    frame_holder result(source.allocate_points(output_profile_, const_cast<depth_frame*>(&depth)));
    if (!result) return result;
    auto& cloud = dynamic_cast<points&>(*result.frame);
    const size_t width = static_cast<size_t>(depth_intrinsics_->width);
    const size_t height = static_cast<size_t>(depth_intrinsics_->height);
    const size_t count = width * height;
    // The kernels write count vertices, so a cloud of another size is dropped rather than overrun.
    if (cloud.get_vertex_count() != count) return {};
    const auto z = rows_of<uint16_t>(depth, width * sizeof(uint16_t), packed_depth_);
    if (separable_maps_) {
        points_of_rows(z, width, height, x_map_.data(), y_map_.data(), *depth_units_, cloud.get_vertices());
    } else {
        // A run starts at pixel `at`, so both maps and the vertices are offset by the same amount.
        for_each_run(z, width, height, [&](const uint16_t* samples, size_t at, size_t run) {
            get_points_sse(samples, static_cast<unsigned>(run), x_map_.data() + at, y_map_.data() + at, *depth_units_,
                           cloud.get_vertices() + at);
        });
    }
    // Texture coordinates are computed from the vertices, which must be complete by now.
    map_texture(cloud, count);
    return result;
}

void pointcloud::map_texture(points& cloud, size_t count) {
    std::optional<ox2_extrinsics> extrinsics;
    std::optional<ox2_intrinsics> mapped;
    {
        // Copies are taken so that the kernels run without holding mutex_.
        std::lock_guard<std::mutex> lock(mutex_);
        extrinsics = extrinsics_;
        mapped = mapped_intrinsics_;
    }
    float2* texture = cloud.get_texture_coordinates();
    if (!extrinsics || !mapped) {
        // Zeroing is skipped until a first cloud has been textured, as no older coordinates can be
        // left before that.
        if (mapped_once_) std::memset(static_cast<void*>(texture), 0, count * sizeof(float2));
        return;
    }
    mapped_once_ = true;
    get_texture_map_sse(cloud.get_vertices(), static_cast<unsigned>(depth_intrinsics_->width),
                        static_cast<unsigned>(depth_intrinsics_->height), *mapped, *extrinsics, texture,
                        pixel_map_.data());
    // Runs last because it takes the texture coordinates and pixel map filled just above.
    if (occlusion_->mode.load() != occlusion_none) occlusion_->process(cloud.get_vertices(), texture, pixel_map_.data());
}

}  // namespace liborvix
