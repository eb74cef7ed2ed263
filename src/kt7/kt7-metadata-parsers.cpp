#include "kt7/kt7-metadata-parsers.h"

#include <algorithm>
#include <cmath>

#include "frame.h"
#include "log.h"

namespace liborvix {

long long md_ox700_sensor_timestamp::get(const frame& frm) const {
    const long long frame_time = frame_ts_parser_->get(frm);
    return frame_time - sensor_ts_parser_->get(frm);
}

bool md_ox700_sensor_timestamp::supports(const frame& frm) const {
    return sensor_ts_parser_->supports(frm) && frame_ts_parser_->supports(frm);
}

std::shared_ptr<md_attribute_parser_base> make_ox700_sensor_ts_parser(
        std::shared_ptr<md_attribute_parser_base> frame_ts_parser,
        std::shared_ptr<md_attribute_parser_base> sensor_ts_parser) {
    return std::make_shared<md_ox700_sensor_timestamp>(std::move(frame_ts_parser), std::move(sensor_ts_parser));
}

namespace {

uint32_t profile_rate(const frame& frm) {
    auto profile = frm.get_stream();
    return profile ? profile->get_framerate() : 0;
}

}  // namespace

double actual_fps_calculator::get_fps(const frame& frm) const {
    const auto& data = frm.additional_data;
    const unsigned long long frames = data.frame_number - data.last_frame_number;
    if (frames == 0) {
        LOG_INFO("frame_number - last_frame_number " << frames);
        return profile_rate(frm);
    }
    const double interval = (data.timestamp - data.last_timestamp) / static_cast<double>(frames);
    if (interval > 0) return std::max(1.0, 1000.0 / std::ceil(interval));
    return profile_rate(frm);
}

template <size_t N>
float kt7_md_attribute_actual_fps::snap(float fps, const std::array<uint32_t, N>& rates) {
    if (fps >= static_cast<float>(rates.back())) return static_cast<float>(rates.back());
    for (size_t i = 0; i + 1 < N; ++i) {
        if (static_cast<float>(rates[i + 1]) > fps) return static_cast<float>(rates[i]);
    }
    return fps;
}

long long kt7_md_attribute_actual_fps::get(const frame& frm) const {
    if (!frm.supports_frame_metadata(OX2_FRAME_METADATA_ACTUAL_EXPOSURE))
        return static_cast<long long>(fps_calculator_.get_fps(frm));

    auto profile = frm.get_stream();
    if (profile && profile->get_format() == OX2_FORMAT_Y16 && profile->get_stream_type() == OX2_STREAM_INFRARED)
        has_25_.store(true, std::memory_order_relaxed);

    const long long exposure = exposure_to_usec_(frm.get_frame_metadata(OX2_FRAME_METADATA_ACTUAL_EXPOSURE));
    if (exposure <= 0) return static_cast<long long>(fps_calculator_.get_fps(frm));

    float fps = 1000000.0f / static_cast<float>(exposure);
    if (discrete_) fps = has_25_.load(std::memory_order_relaxed) ? snap(fps, rates_with_25) : snap(fps, base_rates);
    return std::min(static_cast<int32_t>(fps), static_cast<int32_t>(profile_rate(frm)));
}

}  // namespace liborvix
