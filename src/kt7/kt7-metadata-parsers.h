// The stereo family's derived metadata values: the sensor timestamp (frame time minus the
// capture-timing block's sensor time) and the actual frame rate (from the exposure, snapped to
// the camera's rates, or from the spacing of successive frames).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "metadata-parser.h"

namespace liborvix {

class md_ox700_sensor_timestamp : public md_attribute_parser_base {
public:
    md_ox700_sensor_timestamp(std::shared_ptr<md_attribute_parser_base> frame_ts_parser,
                              std::shared_ptr<md_attribute_parser_base> sensor_ts_parser)
        : frame_ts_parser_(std::move(frame_ts_parser)), sensor_ts_parser_(std::move(sensor_ts_parser)) {}

    long long get(const frame& frm) const override;
    bool supports(const frame& frm) const override;

private:
    std::shared_ptr<md_attribute_parser_base> frame_ts_parser_;
    std::shared_ptr<md_attribute_parser_base> sensor_ts_parser_;
};

std::shared_ptr<md_attribute_parser_base> make_ox700_sensor_ts_parser(
        std::shared_ptr<md_attribute_parser_base> frame_ts_parser,
        std::shared_ptr<md_attribute_parser_base> sensor_ts_parser);

class uvc_sensor;

// What every stereo-family stream reads alike: the frame time from the payload header, and the
// frame counter and sensor timestamp from the capture-timing block at byte 12.
void register_capture_timing_metadata(uvc_sensor& ep);
// The configuration block (hardware type, SKU, format, width, height; ids without a public name)
// at `offset`, which differs between the depth and fisheye layouts.
void register_configuration_metadata(uvc_sensor& ep, size_t offset);

// Frame rate from the spacing of a frame and the sensor's previous one.
class actual_fps_calculator {
public:
    double get_fps(const frame& frm) const;
};

class kt7_md_attribute_actual_fps : public md_attribute_parser_base {
public:
    using exposure_converter = std::function<long long(long long)>;

    explicit kt7_md_attribute_actual_fps(bool discrete = true,
                                         exposure_converter exposure_to_usec = [](long long value) { return value; })
        : exposure_to_usec_(std::move(exposure_to_usec)), discrete_(discrete) {}

    long long get(const frame& frm) const override;
    bool supports(const frame&) const override { return true; }

private:
    // The rates exposures snap to; 25 joins them for good once an infrared Y16 frame shows that
    // the camera runs it. Two fixed lists and one flag, so readers on other threads never see a
    // list half changed and nothing is allocated.
    static constexpr std::array<uint32_t, 5> base_rates{{6, 15, 30, 60, 90}};
    static constexpr std::array<uint32_t, 6> rates_with_25{{6, 15, 25, 30, 60, 90}};

    template <size_t N>
    static float snap(float fps, const std::array<uint32_t, N>& rates);

    actual_fps_calculator fps_calculator_;
    mutable std::atomic<bool> has_25_{false};
    exposure_converter exposure_to_usec_;
    bool discrete_;
};

}  // namespace liborvix
