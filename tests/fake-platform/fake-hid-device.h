// A scripted motion HID device: a list of sensors, a journal of open/close/capture calls, and a
// capture thread that hands queued samples to the capture function, one at a time.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "backend.h"
#include "failure-plan.h"

namespace ox2_test {

namespace lp = liborvix::platform;

class fake_hid_device : public lp::hid_device {
public:
    explicit fake_hid_device(std::vector<std::string> sensor_names = {});
    ~fake_hid_device() override;

    // Operations that can be made to fail (throwing a backend error): open, close,
    // start_capture, stop_capture.
    failure_plan& failures() { return failures_; }
    // Journal lines: "open accel@63 gyro@200", "close", "start_capture", "stop_capture".
    std::vector<std::string> journal() const;
    void clear_journal();
    bool capturing() const;

    // Queues one sample of `sensor_name` (with its metadata bytes, as the platform hands them over
    // beside the report); the capture thread delivers it while capturing.
    void push_sample(const std::string& sensor_name, std::vector<uint8_t> bytes, std::vector<uint8_t> metadata = {});
    // Hands one sample of `sensor_name` to the capture function on this thread, its metadata
    // pointer and size as given (a pointer may come with no bytes); false while not capturing.
    // For callers that took the sensor's sample source away: the capture thread would deliver
    // its samples meanwhile.
    bool emit(const std::string& sensor_name, const std::vector<uint8_t>& bytes, const uint8_t* metadata,
              uint8_t metadata_size);

    // Samples made on demand: while capturing, every opened sensor with a source gets one sample
    // per period of its rate. The rate is what the opened frequency value stands for in the
    // sensor's rate map (by default the motion module's: accel_3d 1, 2, 5, 10 -> 125, 250, 500,
    // 1000 Hz; gyro_3d 1, 4, 10 -> 200, 400, 1000 Hz); a value the map lacks is the rate in Hz.
    // `sample_number` counts from 1 per sensor since open. Sources run under the device's lock:
    // they must not call the device.
    using sample_source = std::function<void(uint64_t sample_number, double rate_hz, std::vector<uint8_t>& bytes,
                                             std::vector<uint8_t>& metadata)>;
    void set_sample_source(const std::string& sensor_name, sample_source source);
    void set_rate_map(const std::string& sensor_name, std::map<uint32_t, double> value_to_hz);
    // The rate the sensor was last opened at (0 when it is not open).
    double rate_of(const std::string& sensor_name) const;
    // Unplugged: capture stops and every later call throws a backend error.
    void unplug();
    // Waits until every queued sample has been handed over and its capture call returned.
    void wait_idle() const;
    void set_custom_report(const std::string& sensor, const std::string& report, lp::custom_sensor_report_field field,
                           std::vector<uint8_t> bytes);

    void open(const std::vector<lp::hid_profile>& hid_profiles) override;
    void close() override;
    void stop_capture() override;
    void start_capture(std::function<void(const lp::sensor_data&)> callback) override;
    std::vector<lp::hid_sensor> get_sensors() override;
    std::vector<uint8_t> get_custom_report_data(const std::string& custom_sensor_name, const std::string& report_name,
                                                lp::custom_sensor_report_field report_field) override;

private:
    struct sample {
        std::string sensor;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> metadata;
    };
    struct generated {
        sample_source source;
        double rate = 0;  // Hz while open
        uint64_t count = 0;
        std::chrono::steady_clock::time_point next_due;
        sample buffer;  // reused for every sample
    };
    void record(const std::string& entry);
    void throw_if_unplugged(const char* operation) const;
    void run();
    void deliver(std::unique_lock<std::mutex>& lock, const sample& s);
    generated* next_generated();  // under mutex_: the open source due first, or null

    bool unplugged_ = false;
    std::map<std::string, generated> sources_;
    std::map<std::string, std::map<uint32_t, double>> rate_maps_;
    failure_plan failures_;
    std::vector<std::string> sensor_names_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> journal_;
    std::deque<sample> queue_;
    bool delivering_ = false;
    bool capturing_ = false;
    std::function<void(const lp::sensor_data&)> callback_;
    std::thread worker_;
    std::map<std::tuple<std::string, std::string, int>, std::vector<uint8_t>> reports_;
};

}  // namespace ox2_test
