/*
 * Computes frame metadata values that need more than a plain field read, and registers parsers on
 * a UVC sensor. The sensor timestamp is derived from two other parsers, and the actual frame rate
 * from the exposure, or from frame spacing when the exposure is of no use. The register functions
 * bind metadata ids to parsers that read the UVC header or a block at a given offset.
 */
#include "kt7/kt7-metadata-parsers.h"

#include <algorithm>
#include <cmath>

#include "frame.h"
#include "log.h"
#include "metadata-parsers.h"
#include "metadata.h"
#include "uvc-sensor.h"

namespace liborvix {

// The second parser yields an amount to subtract from the frame time, not a time to return: a
// frame time of 10,000 and a value of 400 give 9,600.
long long md_ox700_sensor_timestamp::get(const frame& frm) const {
    const long long frame_time = frame_ts_parser_->get(frm);
    return frame_time - sensor_ts_parser_->get(frm);
}

// get() reads both parsers, so the value exists only when both support the frame.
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
    // A zero count would make the division below meaningless, so the nominal rate of the profile
    // is used.
    if (frames == 0) {
        LOG_INFO("frame_number - last_frame_number " << frames);
        return profile_rate(frm);
    }
    // Dividing by the number difference spreads the elapsed time over skipped frames: numbers 10
    // and 12 taken 66 ms apart give 33 ms per frame, or about 30.3 fps.
    const double interval = (data.timestamp - data.last_timestamp) / static_cast<double>(frames);
    // The interval is rounded up to whole milliseconds, so 33.3 ms counts as 34 and gives about
    // 29.4 fps. Intervals above a second are reported as 1 fps; a zero or negative one falls
    // through to the profile's rate.
    if (interval > 0) return std::max(1.0, 1000.0 / std::ceil(interval));
    return profile_rate(frm);
}

// Needs rates in ascending order. Picks the highest rate not above fps, and the lowest rate for
// anything beneath it: with 6, 15 and 30, a value of 20 gives 15, 45 gives 30 and 2 gives 6.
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
    // One 16-bit infrared frame switches later calls to the table with 25 as well, since nothing
    // in this method clears the flag. It is atomic because get() is const yet writes it; relaxed
    // order suffices as no other data depends on it.
    if (profile && profile->get_format() == OX2_FORMAT_Y16 && profile->get_stream_type() == OX2_STREAM_INFRARED)
        has_25_.store(true, std::memory_order_relaxed);

    const long long exposure = exposure_to_usec_(frm.get_frame_metadata(OX2_FRAME_METADATA_ACTUAL_EXPOSURE));
    // Keeps zero and negative exposures out of the division below.
    if (exposure <= 0) return static_cast<long long>(fps_calculator_.get_fps(frm));

    float fps = 1000000.0f / static_cast<float>(exposure);
    if (discrete_) fps = has_25_.load(std::memory_order_relaxed) ? snap(fps, rates_with_25) : snap(fps, base_rates);
    // Exposure sets an upper limit on the rate, and the profile caps it: 8,000 microseconds would
    // allow 125 fps, but a 30 fps stream reports at most 30.
    return std::min(static_cast<int32_t>(fps), static_cast<int32_t>(profile_rate(frm)));
}

void register_capture_timing_metadata(uvc_sensor& ep) {
    constexpr size_t capture_timing_offset = 12;
    ep.register_metadata(OX2_FRAME_METADATA_FRAME_TIMESTAMP, make_uvc_header_parser(&platform::uvc_header::timestamp));
    ep.register_metadata(OX2_FRAME_METADATA_FRAME_COUNTER,
                         make_attribute_parser(&md_capture_timing::frame_counter, frame_counter_attribute,
                                               capture_timing_offset));
    // Combines two sources: the header's timestamp and the capture timing field that is subtracted
    // from it. A frame needs both to have this value.
    ep.register_metadata(
            OX2_FRAME_METADATA_SENSOR_TIMESTAMP,
            make_ox700_sensor_ts_parser(make_uvc_header_parser(&platform::uvc_header::timestamp),
                                        make_attribute_parser(&md_capture_timing::sensor_timestamp,
                                                              sensor_timestamp_attribute, capture_timing_offset)));
}

// The caller supplies the offset of the configuration block, so one set of parsers can serve
// frames that hold the block at different places.
void register_configuration_metadata(uvc_sensor& ep, size_t offset) {
    // The ids are given as plain numbers, and the cast turns them into the enum type used for
    // metadata ids.
    auto id = [](int value) { return static_cast<ox2_frame_metadata_value>(value); };
    ep.register_metadata(id(12), make_attribute_parser(&md_configuration::hw_type, hw_type_attribute, offset));
    ep.register_metadata(id(13), make_attribute_parser(&md_configuration::sku_id, sku_id_attribute, offset));
    ep.register_metadata(id(14), make_attribute_parser(&md_configuration::format, format_attribute, offset));
    ep.register_metadata(id(15), make_attribute_parser(&md_configuration::width, width_attribute, offset));
    ep.register_metadata(id(16), make_attribute_parser(&md_configuration::height, height_attribute, offset));
}

}  // namespace liborvix
