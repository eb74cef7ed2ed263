// One fixed sequence of exported calls, run once on a recording context and again on the mock
// context that replays it: every device with its camera information, sensors, options with their
// ranges and stream profiles; brightness set; one stream per sensor started (the sensor's default
// profiles, or the profile asked for); frames collected; stopped and closed. What it saw is kept
// as text and frame bytes, so the two runs can be compared.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "liborvix2/ox2.h"

namespace ox2_test {

struct call_sequence_plan {
    float brightness = 0;  // set on every sensor that has the option
    // Started instead of the default profiles when given: width, height, fps, format.
    bool pick_profile = false;
    int width = 0, height = 0, fps = 0;
    ox2_format format = OX2_FORMAT_ANY;
    size_t frames = 30;  // frames to wait for after starting
    std::function<void()> after_start;  // e.g. a simulated camera's frame clock turned on
    std::function<void()> before_stop;
};

// The plan for a plain webcam: brightness set, its 640x480 YUYV 30 stream started.
inline call_sequence_plan webcam_plan(float brightness, size_t frames) {
    call_sequence_plan plan;
    plan.brightness = brightness;
    plan.pick_profile = true;
    plan.width = 640, plan.height = 480, plan.fps = 30, plan.format = OX2_FORMAT_YUYV;
    plan.frames = frames;
    return plan;
}

struct call_sequence_result {
    std::vector<std::string> lines;          // devices, information, sensors, options, profiles
    std::vector<std::vector<uint8_t>> frames;  // bytes of every frame received, in order
    std::string error;                         // the first failure, with its function
};

// The lines as a replay gives them: no device path is stored, so the physical port reads empty.
inline std::vector<std::string> without_physical_port(std::vector<std::string> lines) {
    const std::string port = "info " + std::to_string(OX2_CAMERA_INFO_PHYSICAL_PORT) + " ";
    for (auto& l : lines)
        if (l.rfind(port, 0) == 0) l = port;
    return lines;
}

namespace detail {

struct frame_collector {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<uint8_t>> frames;
};

inline void collect_frame(ox2_frame* frame, void* user) {
    auto* sink = static_cast<frame_collector*>(user);
    ox2_error* e = nullptr;
    const auto* data = static_cast<const uint8_t*>(ox2_get_frame_data(frame, &e));
    const int size = ox2_get_frame_stride_in_bytes(frame, &e) * ox2_get_frame_height(frame, &e);
    std::vector<uint8_t> bytes;
    if (data && size > 0) bytes.assign(data, data + size);
    ox2_free_error(e);
    ox2_release_frame(frame);
    {
        std::lock_guard<std::mutex> lock(sink->mutex);
        sink->frames.push_back(std::move(bytes));
    }
    sink->arrived.notify_all();
}

// Keeps the first error and its function; later calls still run and report nothing.
struct error_slot {
    ox2_error* e = nullptr;
    std::string* first;
    explicit error_slot(std::string* out) : first(out) {}
    ~error_slot() { take(); }
    ox2_error** operator&() {
        take();
        return &e;
    }
    bool failed() {
        take();
        return !first->empty();
    }
    void take() {
        if (!e) return;
        if (first->empty()) *first = std::string(ox2_get_failed_function(e)) + ": " + ox2_get_error_message(e);
        ox2_free_error(e);
        e = nullptr;
    }
};

}  // namespace detail

inline call_sequence_result run_call_sequence(ox2_context* ctx, const call_sequence_plan& plan) {
    call_sequence_result out;
    detail::error_slot err(&out.error);
    auto line = [&](const std::ostringstream& text) { out.lines.push_back(text.str()); };

    ox2_device_list* list = ox2_query_devices(ctx, &err);
    const int count = ox2_get_device_count(list, &err);
    line(std::ostringstream() << "devices " << count);
    struct started_sensor {
        ox2_sensor* sensor;
        std::vector<const ox2_stream_profile*> profiles;
        ox2_stream_profile_list* list;
    };
    std::vector<ox2_device*> devices;
    std::vector<started_sensor> sensors;
    for (int d = 0; d < count && !err.failed(); ++d) {
        ox2_device* dev = ox2_create_device(list, d, &err);
        if (!dev) break;
        devices.push_back(dev);
        for (int i = 0; i < OX2_CAMERA_INFO_COUNT; ++i) {
            const auto info = static_cast<ox2_camera_info>(i);
            if (ox2_supports_device_info(dev, info, &err))
                line(std::ostringstream() << "info " << i << " " << ox2_get_device_info(dev, info, &err));
        }
        ox2_sensor_list* sensor_list = ox2_query_sensors(dev, &err);
        const int sensor_count = ox2_get_sensors_count(sensor_list, &err);
        for (int s = 0; s < sensor_count; ++s) {
            ox2_sensor* sensor = ox2_create_sensor(sensor_list, s, &err);
            if (!sensor) break;
            if (ox2_supports_sensor_info(sensor, OX2_CAMERA_INFO_NAME, &err))
                line(std::ostringstream() << "sensor " << ox2_get_sensor_info(sensor, OX2_CAMERA_INFO_NAME, &err));
            auto* options = reinterpret_cast<ox2_options*>(sensor);
            for (int o = 0; o < OX2_OPTION_COUNT; ++o) {
                const auto option = static_cast<ox2_option>(o);
                if (!ox2_supports_option(options, option, &err)) continue;
                float min = 0, max = 0, step = 0, def = 0;
                ox2_get_option_range(options, option, &min, &max, &step, &def, &err);
                line(std::ostringstream() << "option " << o << " = " << ox2_get_option(options, option, &err) << " ["
                                          << min << ", " << max << ", " << step << ", " << def << "]");
            }
            started_sensor started{sensor, {}, ox2_get_stream_profiles(sensor, &err)};
            const int profile_count = ox2_get_stream_profiles_count(started.list, &err);
            for (int p = 0; p < profile_count; ++p) {
                const ox2_stream_profile* profile = ox2_get_stream_profile(started.list, p, &err);
                ox2_stream stream;
                ox2_format format;
                int index = 0, uid = 0, fps = 0, width = 0, height = 0;
                ox2_get_stream_profile_data(profile, &stream, &format, &index, &uid, &fps, &err);
                ox2_get_video_stream_resolution(profile, &width, &height, &err);
                const bool is_default = ox2_is_stream_profile_default(profile, &err) != 0;
                line(std::ostringstream() << "profile " << stream << "/" << index << " " << width << "x" << height
                                          << "@" << fps << " " << format << (is_default ? " default" : ""));
                const bool wanted = plan.pick_profile ? width == plan.width && height == plan.height &&
                                                                fps == plan.fps && format == plan.format
                                                      : is_default;
                if (wanted && (!plan.pick_profile || started.profiles.empty())) started.profiles.push_back(profile);
            }
            if (ox2_supports_option(options, OX2_OPTION_BRIGHTNESS, &err))
                ox2_set_option(options, OX2_OPTION_BRIGHTNESS, plan.brightness, &err);
            sensors.push_back(started);
        }
        ox2_delete_sensor_list(sensor_list);
    }

    detail::frame_collector sink;
    std::vector<ox2_sensor*> running;
    for (auto& s : sensors) {
        if (s.profiles.empty() || err.failed()) continue;
        ox2_open_multiple(s.sensor, s.profiles.data(), static_cast<int>(s.profiles.size()), &err);
        ox2_start(s.sensor, detail::collect_frame, &sink, &err);
        if (!err.failed()) running.push_back(s.sensor);
    }
    if (!running.empty()) {
        if (plan.after_start) plan.after_start();
        std::unique_lock<std::mutex> lock(sink.mutex);
        if (!sink.arrived.wait_for(lock, std::chrono::seconds(30), [&] { return sink.frames.size() >= plan.frames; }))
            if (out.error.empty()) out.error = "frames did not arrive";
    }
    if (!running.empty() && plan.before_stop) plan.before_stop();
    for (auto* sensor : running) {
        ox2_stop(sensor, &err);
        ox2_close(sensor, &err);
    }
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        out.frames = sink.frames;
    }
    for (auto& s : sensors) {
        ox2_delete_stream_profiles_list(s.list);
        ox2_delete_sensor(s.sensor);
    }
    for (auto* dev : devices) ox2_delete_device(dev);
    ox2_delete_device_list(list);
    return out;
}

}  // namespace ox2_test
