/*
 * Converts 16-bit depth to float disparity or back by dividing one factor, d2d_, by each pixel;
 * the same division serves both directions. process() finds the depth frame,
 * update_transformation_profile() renews the factor when the stream changes and the target profile
 * when the stream or the mode does, and one of two kernels fills the new frame. The kernels take
 * eight pixels at a time where vectors are enabled and finish one by one. Mode, factor and sizes
 * are shared under the mutex. A frame already in the wanted form, or without usable stereo
 * parameters, passes unconverted.
 */
#include "proc/disparity-transform.h"

#include <cmath>
#include <limits>

#include "core/video.h"
#include "enum-names.h"
#include "log.h"
#include "proc/output-profile.h"
#include "proc/lanes.h"
#include "simd.h"
#include "software-device.h"

namespace liborvix {

namespace {

// Vectors need both a build that has the lane code and a path other than scalar selected at run
// time.
bool vectors_enabled() { return OX2_HAS_LANES && selected_simd_path() != simd_path::scalar; }

// With a factor of 1024000, a depth of 1000 becomes a disparity of 1024. A depth of 0 becomes
// +0.0, whose bits are all zero, the one pattern that the depth filters take as empty.
void depth_to_disparity(const uint16_t* depth, float* disparity, size_t count, float d2d) {
    size_t i = 0;
#if OX2_HAS_LANES
    if (vectors_enabled()) {
        const __m128i zero = _mm_setzero_si128();
        const __m128 factor = _mm_set1_ps(d2d);
        for (; i + 8 <= count; i += 8) {
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(depth + i));
            // Interleaving with zeros widens the unsigned values to 32 bits, the low four first,
            // so that 40000 stays positive in the signed conversion to float.
            const __m128i halves[2] = {_mm_unpacklo_epi16(raw, zero), _mm_unpackhi_epi16(raw, zero)};
            for (size_t h = 0; h < 2; ++h) {
                const __m128 value = _mm_cvtepi32_ps(halves[h]);
                const __m128 present = _mm_cmpneq_ps(value, _mm_setzero_ps());
                // The division runs for empty pixels too; the mask then clears their lanes to
                // +0.0, as the scalar loop does.
                _mm_storeu_ps(disparity + i + 4 * h, _mm_and_ps(present, _mm_div_ps(factor, value)));
            }
        }
    }
#endif
    // Takes the last count % 8 pixels, or the whole run when the vector loop did not execute.
    for (; i < count; ++i) disparity[i] = depth[i] ? d2d / static_cast<float>(depth[i]) : 0.0f;
}

// A disparity that is not a normal number gives 0, and so does a quotient that does not fit 16 bits
// once rounded or is negative.
uint16_t depth_of(float x, float d2d) {
    if (!std::isnormal(x)) return 0;
    // Adding a half before the truncating cast rounds to nearest: 1000.4 gives 1000 and 1000.5
    // gives 1001. The range is tested before the cast, since converting a float that does not fit
    // is undefined. A quotient of 65535.5 reaches 65536 and so gives 0.
    const float rounded = d2d / x + 0.5f;
    return rounded >= 0.5f && rounded < 65536.0f ? static_cast<uint16_t>(rounded) : 0;
}

// The vector loop follows the same rule as depth_of(), so a pixel's result does not depend on
// whether it falls in a group of eight or in the tail.
void disparity_to_depth(const float* disparity, uint16_t* depth, size_t count, float d2d) {
    size_t i = 0;
#if OX2_HAS_LANES
    if (vectors_enabled()) {
        const __m128 factor = _mm_set1_ps(d2d);
        const __m128 sign = _mm_set1_ps(-0.0f);
        const __m128 smallest = _mm_set1_ps(std::numeric_limits<float>::min());
        const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
        const __m128 half = _mm_set1_ps(0.5f), limit = _mm_set1_ps(65536.0f);
        const __m128i bias = _mm_set1_epi32(32768);
        const __m128i bias16 = _mm_set1_epi16(static_cast<short>(0x8000));
        auto four = [&](const float* from) {
            const __m128 x = _mm_loadu_ps(from);
            const __m128 magnitude = _mm_andnot_ps(sign, x);
            // The vector form of std::isnormal: zero and subnormals fail the lower bound,
            // infinities the upper one, and NaN fails both because its comparisons are false.
            const __m128 normal = _mm_and_ps(_mm_cmpge_ps(magnitude, smallest), _mm_cmple_ps(magnitude, largest));
            const __m128 rounded = _mm_add_ps(_mm_div_ps(factor, x), half);
            const __m128 fits = _mm_and_ps(normal, _mm_and_ps(_mm_cmpge_ps(rounded, half), _mm_cmplt_ps(rounded, limit)));
            // 0..65535 moved into the signed range for the saturating pack below.
            return _mm_sub_epi32(_mm_cvttps_epi32(_mm_and_ps(fits, rounded)), bias);
        };
        for (; i + 8 <= count; i += 8) {
            // The pack clamps to signed 16 bits, so a plain 40000 would end as 32767. Moved down
            // by 32768 it is 7232, which passes intact, and flipping the top bit makes it 40000
            // again.
            const __m128i packed = _mm_packs_epi32(four(disparity + i), four(disparity + i + 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(depth + i), _mm_xor_si128(packed, bias16));
        }
    }
#endif
    for (; i < count; ++i) depth[i] = depth_of(disparity[i], d2d);
}

}  // namespace

disparity_transform::disparity_transform(bool transform_to_disparity) {
    unregister_option(OX2_OPTION_FRAMES_QUEUE_SIZE);
    set_processing_step([this](frame_holder input, synthetic_source_interface& source) {
        process(std::move(input), source);
    });
    on_set_mode(transform_to_disparity);
}

// Also run by the constructor. The flag makes the next frame to be converted rebuild the target
// profile, whose format follows the mode; d2d_ stays valid because it serves both directions.
void disparity_transform::on_set_mode(bool to_disparity) {
    std::lock_guard<std::mutex> lock(mutex_);
    to_disparity_ = to_disparity;
    bytes_per_pixel_ = to_disparity ? 4 : 2;
    update_target_ = true;
}

// The first kind of sensor that matches decides. An extendable sensor without the stereo extension
// gives false at once, and the later casts are not tried.
bool disparity_transform::read_stereo_parameters(sensor_interface& sensor) {
    // Nothing is kept from the sensor of an earlier stream.
    depth_units_ = 0;
    baseline_ = 0;
    if (auto extendable = dynamic_cast<extendable_interface*>(&sensor)) {
        void* out = nullptr;
        if (!extendable->extend_to(OX2_EXTENSION_DEPTH_STEREO_SENSOR, &out) || !out) return false;
        auto stereo = static_cast<depth_stereo_sensor*>(out);
        depth_units_ = stereo->get_depth_scale();
        // Millimetres to metres: 50 becomes 0.05.
        baseline_ = stereo->get_stereo_baseline_mm() * 0.001f;
        return true;
    }
    if (auto software = dynamic_cast<software_sensor*>(&sensor)) {
        if (!software->supports_option(OX2_OPTION_STEREO_BASELINE)) return false;
        // Units are optional here. Without them depth_units_ stays 0, the factor is not finite and
        // update_transformation_profile() turns the conversion off.
        if (software->supports_option(OX2_OPTION_DEPTH_UNITS))
            depth_units_ = software->get_option(OX2_OPTION_DEPTH_UNITS).query();
        baseline_ = software->get_option(OX2_OPTION_STEREO_BASELINE).query();
        return true;
    }
    if (auto stereo = dynamic_cast<depth_stereo_sensor*>(&sensor)) {
        depth_units_ = stereo->get_depth_scale();
        baseline_ = stereo->get_stereo_baseline_mm() * 0.001f;
        return true;
    }
    return false;
}

void disparity_transform::update_transformation_profile(const frame_interface& depth) {
    auto profile = depth.get_stream();
    auto video = std::dynamic_pointer_cast<video_stream_profile_interface>(profile);
    // The sensor is asked only when the profile changes. Holding the old profile keeps its address
    // from being reused by a new one, which would look unchanged.
    if (profile != source_profile_) {
        source_profile_ = profile;
        auto sensor = depth.get_sensor();
        stereoscopic_ = sensor && video && read_stereo_parameters(*sensor);
        if (!stereoscopic_ && profile && complaints_.first_for(profile))
            LOG_WARNING("Frames of profile " << profile->get_unique_id()
                                              << " come from no sensor that states a stereo baseline; they pass "
                                                 "unconverted");
        if (stereoscopic_) {
            focal_length_ = video->get_intrinsics().fx;
            // Focal length times baseline over distance is the disparity in pixels; 32 turns that
            // into 1/32 pixel, and the units let raw depth values stand for the distance. A focal
            // length of 640, a baseline of 0.05 and units of 0.001 give 1024000.
            d2d_ = focal_length_ * baseline_ * 32 / depth_units_;
            width_ = video->get_width();
            height_ = video->get_height();
            update_target_ = true;
            // Units of 0 give infinity or NaN, which the first test refuses; a baseline of 0 gives
            // a factor of 0, which the second refuses.
            if (!std::isfinite(d2d_) || !(d2d_ > 0)) {
                // Missing units or baseline: nothing sensible to divide by.
                if (complaints_.first_for(profile))
                    LOG_WARNING("Stereo parameters of profile " << profile->get_unique_id() << " give the factor "
                                                                << d2d_ << "; its frames pass unconverted");
                stereoscopic_ = false;
            }
        }
    }
    if (update_target_ && video) {
        target_profile_ = clone_profile(*profile, OX2_STREAM_DEPTH, 0,
                                        to_disparity_ ? OX2_FORMAT_DISPARITY32 : OX2_FORMAT_Z16);
        const auto intrinsics = video->get_intrinsics();
        auto target = std::dynamic_pointer_cast<video_stream_profile_interface>(target_profile_);
        // Captured by value, so the target answers without going back to the source profile.
        target->set_intrinsics([intrinsics] { return intrinsics; });
        target->set_dims(static_cast<uint32_t>(intrinsics.width), static_cast<uint32_t>(intrinsics.height));
        update_target_ = false;
    }
}

void disparity_transform::process(frame_holder input, synthetic_source_interface& source) {
    const bool is_set = dynamic_cast<composite_frame*>(input.frame) != nullptr;
    frame_interface* depth = depth_input_of(input.frame);
    frame_holder output;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool is_disparity = dynamic_cast<disparity_frame*>(depth) != nullptr;
        auto video = dynamic_cast<video_frame*>(depth);
        // A frame already in the wanted form skips this block and leaves the configuration as it
        // was.
        if (depth && video && is_disparity != to_disparity_) {
            update_transformation_profile(*depth);
            const int in_bits = is_disparity ? 32 : 16;
            const ox2_format in_format = is_disparity ? OX2_FORMAT_DISPARITY32 : OX2_FORMAT_Z16;
            if (stereoscopic_) {
                // The kernels run over width_ x height_ pixels taken from the profile, so the
                // frame itself must match that size and format first.
                if (depth->get_stream()->get_format() == in_format &&
                    holds_image(*video, static_cast<int>(width_), static_cast<int>(height_), in_bits)) {
                    frame_holder result(source.allocate_video_frame(
                            target_profile_, depth, static_cast<int>(bytes_per_pixel_), static_cast<int>(width_),
                            static_cast<int>(height_), static_cast<int>(width_ * bytes_per_pixel_),
                            to_disparity_ ? OX2_EXTENSION_DISPARITY_FRAME : OX2_EXTENSION_DEPTH_FRAME));
                    auto* out = const_cast<uint8_t*>(result->get_frame_data());
                    if (to_disparity_)
                        for_each_run(rows_of<uint16_t>(*video, width_ * sizeof(uint16_t), packed_), width_, height_,
                                     [&](const uint16_t* depth, size_t at, size_t count) {
                                         // `at` is an offset in pixels, so it is added after the
                                         // cast to the output's type.
                                         depth_to_disparity(depth, reinterpret_cast<float*>(out) + at, count, d2d_);
                                     });
                    else
                        for_each_run(rows_of<float>(*video, width_ * sizeof(float), packed_), width_, height_,
                                     [&](const float* disparity, size_t at, size_t count) {
                                         disparity_to_depth(disparity, reinterpret_cast<uint16_t*>(out) + at, count,
                                                            d2d_);
                                     });
                    output = package_like(is_set, std::move(result), source);
                } else if (complaints_.first_for(depth->get_stream())) {
                    LOG_WARNING("Frame of profile " << depth->get_stream()->get_unique_id() << " is not the "
                                                    << width_ << "x" << height_ << " " << get_string(in_format)
                                                    << " image of its profile; passing it through");
                }
            }
        }
    }
    // Sent after the lock's scope has ended, so the mutex is not held during delivery.
    source.frame_ready(output ? std::move(output) : std::move(input));
}

}  // namespace liborvix
