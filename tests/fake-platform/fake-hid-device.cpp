#include "fake-hid-device.h"

namespace ox2_test {

fake_hid_device::fake_hid_device(std::vector<std::string> sensor_names) : sensor_names_(std::move(sensor_names)) {}

fake_hid_device::~fake_hid_device() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        capturing_ = false;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

std::vector<std::string> fake_hid_device::journal() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return journal_;
}

void fake_hid_device::clear_journal() {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.clear();
}

bool fake_hid_device::capturing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return capturing_;
}

void fake_hid_device::record(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.push_back(entry);
}

void fake_hid_device::push_sample(const std::string& sensor_name, std::vector<uint8_t> bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back({sensor_name, std::move(bytes)});
    }
    changed_.notify_all();
}

void fake_hid_device::wait_idle() const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !delivering_ && (queue_.empty() || !capturing_); });
}

void fake_hid_device::set_custom_report(const std::string& sensor, const std::string& report,
                                        lp::custom_sensor_report_field field, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_[{sensor, report, field}] = std::move(bytes);
}

void fake_hid_device::open(const std::vector<lp::hid_profile>& hid_profiles) {
    std::string entry = "open";
    for (const auto& p : hid_profiles) entry += " " + p.sensor_name + "@" + std::to_string(p.frequency);
    record(entry);
    failures_.throw_if_planned("open");
}

void fake_hid_device::close() {
    record("close");
    failures_.throw_if_planned("close");
}

void fake_hid_device::start_capture(std::function<void(const lp::sensor_data&)> callback) {
    record("start_capture");
    failures_.throw_if_planned("start_capture");
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
    capturing_ = true;
    worker_ = std::thread([this] { run(); });
}

void fake_hid_device::stop_capture() {
    record("stop_capture");
    failures_.throw_if_planned("stop_capture");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        capturing_ = false;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = nullptr;
}

void fake_hid_device::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !capturing_ || !queue_.empty(); });
        if (!capturing_) return;
        sample next = std::move(queue_.front());
        queue_.pop_front();
        delivering_ = true;
        auto callback = callback_;
        lock.unlock();
        lp::sensor_data data;
        data.sensor.name = next.sensor;
        data.fo.frame_size = next.bytes.size();
        data.fo.pixels = next.bytes.data();
        callback(data);
        lock.lock();
        delivering_ = false;
        changed_.notify_all();
    }
}

std::vector<lp::hid_sensor> fake_hid_device::get_sensors() {
    std::vector<lp::hid_sensor> sensors;
    for (const auto& name : sensor_names_) sensors.push_back({name});
    return sensors;
}

std::vector<uint8_t> fake_hid_device::get_custom_report_data(const std::string& custom_sensor_name,
                                                             const std::string& report_name,
                                                             lp::custom_sensor_report_field report_field) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = reports_.find({custom_sensor_name, report_name, report_field});
    return it == reports_.end() ? std::vector<uint8_t>{} : it->second;
}

}  // namespace ox2_test
