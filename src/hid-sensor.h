// The sensor over a motion HID device: gyroscope and accelerometer samples, and the "custom"
// HID sensor whose reports carry GPIO events. The device delivers samples from `start` on, on a
// thread of its own; every sample becomes one motion frame.
#pragma once
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rate-limit.h"
#include "sensor.h"
#include "timestamp-reader.h"

namespace liborvix {

// Takes the event source's number as it comes from the device and gives a stream type back, so
// callers need not know the device's numbering.
ox2_stream custom_gpio_to_stream_type(uint32_t gpio);

class hid_sensor : public sensor_base {
public:
    // Both timestamp readers arrive as unique_ptr, so the caller gives them up to the sensor; the
    // HID device is shared and may outlive it.
    hid_sensor(std::shared_ptr<platform::hid_device> hid_device,
               std::unique_ptr<frame_timestamp_reader> hid_iio_timestamp_reader,
               std::unique_ptr<frame_timestamp_reader> custom_hid_timestamp_reader,
               std::map<ox2_stream, std::map<unsigned, unsigned>> fps_and_sampling_frequency_per_ox2_stream,
               std::vector<std::pair<std::string, stream_profile>> sensor_name_and_hid_profiles, device* dev);
    ~hid_sensor() override;

    stream_profiles init_stream_profiles() override;
    void open(const stream_profiles& requests) override;
    void close() override;
    void start(std::shared_ptr<ox2_frame_callback> callback) override;
    void stop() override;

    std::vector<uint8_t> get_custom_report_data(const std::string& custom_sensor_name, const std::string& report_name,
                                                platform::custom_sensor_report_field report_field) const;

    stream_profiles get_sensor_profiles(const std::string& sensor_name) const;
    uint32_t stream_to_fourcc(ox2_stream stream) const;
    const std::string& ox2_stream_to_sensor_name(ox2_stream stream) const;
    uint32_t fps_to_sampling_frequency(ox2_stream stream, uint32_t fps) const;

private:
    void on_sample(const platform::sensor_data& sample);
    void clear_configuration();

    // Each code is four ASCII letters with the first in the top byte: 0x4759524F is G, Y, R, O. A
    // stream without an entry has no code here.
    const std::map<ox2_stream, uint32_t> stream_and_fourcc_ = {
        {OX2_STREAM_GYRO, 0x4759524F}, {OX2_STREAM_ACCEL, 0x4143434C}, {OX2_STREAM_GPIO, 0x4750494F}};
    // Pairs in a vector, not a map, so one sensor name can appear with several profiles.
    std::vector<std::pair<std::string, stream_profile>> sensor_name_and_hid_profiles_;
    // The inner map goes from frame rate to sampling frequency and is kept per stream, so the same
    // rate can stand for different values on gyro and accel.
    std::map<ox2_stream, std::map<uint32_t, uint32_t>> fps_and_sampling_frequency_per_ox2_stream_;
    std::shared_ptr<platform::hid_device> hid_device_;
    // Not mutable, so the const lookups above cannot take this lock.
    std::mutex configure_lock_;
    std::map<std::string, stream_profile> configured_profiles_;
    // Indexed by the stream's enum value; the empty braces start every entry at false.
    std::array<bool, OX2_STREAM_COUNT> is_configured_stream_{};
    std::vector<platform::hid_sensor> hid_sensors_;
    std::map<std::string, request_mapping> hid_mapping_;
    std::unique_ptr<frame_timestamp_reader> hid_iio_timestamp_reader_;
    std::unique_ptr<frame_timestamp_reader> custom_hid_timestamp_reader_;
    log_rate_limiter short_sample_warning_;
};

}  // namespace liborvix
