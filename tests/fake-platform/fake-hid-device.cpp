/*
 * Simulates a motion sensor device that hands scripted or generated samples to a capture function
 * on a worker thread. open gives a sensor its rate and start_capture starts the worker; run then
 * waits and delivers in turn, taking samples queued by push_sample first and then the source whose
 * time has come. One mutex guards the state the threads share, and changed_ wakes them for queued
 * samples and for the end of capture. Capture callbacks run with the mutex released, so they may
 * call the device, even to stop or restart capture.
 */
#include "fake-hid-device.h"

#include <algorithm>

namespace ox2_test {

fake_hid_device::fake_hid_device(std::vector<std::string> sensor_names)
    : rate_maps_{{"accel_3d", {{1, 125}, {2, 250}, {5, 500}, {10, 1000}}},
                 {"gyro_3d", {{1, 200}, {4, 400}, {10, 1000}}}},
      sensor_names_(std::move(sensor_names)) {}

// The join happens outside the lock because the worker needs the mutex to see the cleared flag and
// leave run. Destroying a std::thread that is still joinable would end the program.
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

// Works with or without capture running: samples wait in the queue until a worker delivers them,
// and stop_capture leaves undelivered ones for the next capture.
void fake_hid_device::push_sample(const std::string& sensor_name, std::vector<uint8_t> bytes,
                                  std::vector<uint8_t> metadata) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back({sensor_name, std::move(bytes), std::move(metadata)});
    }
    changed_.notify_all();
}

void fake_hid_device::set_sample_source(const std::string& sensor_name, sample_source source) {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_[sensor_name].source = std::move(source);
    sources_[sensor_name].buffer.sensor = sensor_name;
}

void fake_hid_device::set_rate_map(const std::string& sensor_name, std::map<uint32_t, double> value_to_hz) {
    std::lock_guard<std::mutex> lock(mutex_);
    rate_maps_[sensor_name] = std::move(value_to_hz);
}

double fake_hid_device::rate_of(const std::string& sensor_name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sources_.find(sensor_name);
    return it == sources_.end() ? 0 : it->second.rate;
}

void fake_hid_device::unplug() {
    record("unplug");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unplugged_ = true;
        capturing_ = false;
    }
    changed_.notify_all();
    // A callback may unplug the device on the worker itself. A thread cannot join itself, so there
    // the worker ends once the callback returns.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

// Locks mutex_ itself, as record does, so callers must not hold it: the mutex is not recursive.
void fake_hid_device::throw_if_unplugged(const char* operation) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unplugged_)
        throw liborvix::backend_exception(std::string(operation) + " failed: the device is unplugged",
                                          OX2_EXCEPTION_TYPE_BACKEND);
}

// Must not be called from a capture callback, as delivering_ stays true until that callback
// returns. Samples passed through emit do not set delivering_ and are not waited for.
void fake_hid_device::wait_idle() const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !delivering_ && (queue_.empty() || !capturing_); });
}

void fake_hid_device::set_custom_report(const std::string& sensor, const std::string& report,
                                        lp::custom_sensor_report_field field, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_[{sensor, report, field}] = std::move(bytes);
}

// The call is journaled before it can throw, so failed attempts show up too. With the default map,
// accel_3d opened at 5 runs at 500 Hz, while 63 is not in the map and stays 63 Hz.
void fake_hid_device::open(const std::vector<lp::hid_profile>& hid_profiles) {
    std::string entry = "open";
    for (const auto& p : hid_profiles) entry += " " + p.sensor_name + "@" + std::to_string(p.frequency);
    record(entry);
    throw_if_unplugged("open");
    failures_.throw_if_planned("open");
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& p : hid_profiles) {
        auto& generator = sources_[p.sensor_name];
        generator.buffer.sensor = p.sensor_name;
        generator.count = 0;
        generator.next_due = std::chrono::steady_clock::now();
        generator.rate = p.frequency;
        auto map = rate_maps_.find(p.sensor_name);
        if (map == rate_maps_.end()) continue;
        auto rate = map->second.find(p.frequency);
        if (rate != map->second.end()) generator.rate = rate->second;
    }
}

void fake_hid_device::close() {
    record("close");
    throw_if_unplugged("close");
    failures_.throw_if_planned("close");
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : sources_) entry.second.rate = 0;
}

void fake_hid_device::start_capture(std::function<void(const lp::sensor_data&)> callback) {
    record("start_capture");
    throw_if_unplugged("start_capture");
    failures_.throw_if_planned("start_capture");
    // Restarted from its own callback, the same thread goes on, because run finds capturing_ true
    // again. From another thread capture must already be stopped, or the join below would wait for
    // it.
    const bool on_worker = worker_.get_id() == std::this_thread::get_id();
    // A worker stopped from its own callback ends by itself: it is joined before the next.
    if (worker_.joinable() && !on_worker) worker_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Due times restart here so that the time between open and start_capture is not made up for
    // with a burst of samples.
    for (auto& entry : sources_) entry.second.next_due = now;
    callback_ = std::move(callback);
    capturing_ = true;
    if (!on_worker) worker_ = std::thread([this] { run(); });  // restarted from its own callback: it goes on
}

void fake_hid_device::stop_capture() {
    record("stop_capture");
    throw_if_unplugged("stop_capture");
    failures_.throw_if_planned("stop_capture");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        capturing_ = false;
    }
    changed_.notify_all();
    // Stopped from its own callback, the worker ends once that returns.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = nullptr;  // a delivery in progress holds its own copy
}

// Skips sensors without a source or with rate 0; on equal due times the first in name order wins.
fake_hid_device::generated* fake_hid_device::next_generated() {
    generated* first = nullptr;
    for (auto& entry : sources_) {
        auto& g = entry.second;
        if (!g.source || g.rate <= 0) continue;
        if (!first || g.next_due < first->next_due) first = &g;
    }
    return first;
}

namespace {

lp::sensor_data sensor_data_of(const std::string& sensor_name, const std::vector<uint8_t>& bytes,
                               const uint8_t* metadata, uint8_t metadata_size) {
    lp::sensor_data data;
    data.sensor.name = sensor_name;
    data.fo.frame_size = bytes.size();
    data.fo.pixels = bytes.data();
    data.fo.metadata_size = metadata_size;
    data.fo.metadata = metadata;
    return data;
}

}  // namespace

bool fake_hid_device::emit(const std::string& sensor_name, const std::vector<uint8_t>& bytes, const uint8_t* metadata,
                           uint8_t metadata_size) {
    std::function<void(const lp::sensor_data&)> callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!capturing_) return false;
        callback = callback_;
    }
    callback(sensor_data_of(sensor_name, bytes, metadata, metadata_size));
    return true;
}

// Enters and leaves with the lock held, but releases it around the callback. The metadata size is
// a single byte, so 300 bytes are announced as 255.
void fake_hid_device::deliver(std::unique_lock<std::mutex>& lock, const sample& s) {
    delivering_ = true;
    auto callback = callback_;
    lock.unlock();
    callback(sensor_data_of(s.sensor, s.bytes, s.metadata.empty() ? nullptr : s.metadata.data(),
                            static_cast<uint8_t>(std::min<size_t>(s.metadata.size(), 255))));
    lock.lock();
    delivering_ = false;
    changed_.notify_all();
}

void fake_hid_device::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        generated* due = next_generated();
        auto ready = [&] { return !capturing_ || !queue_.empty(); };
        if (due)
            changed_.wait_until(lock, due->next_due, ready);
        else
            changed_.wait(lock, ready);
        if (!capturing_) return;
        if (!queue_.empty()) {
            sample next = std::move(queue_.front());
            queue_.pop_front();
            deliver(lock, next);
            continue;
        }
        // The wait released the lock, so a sensor may have been opened or closed meanwhile: the
        // choice is made again.
        due = next_generated();
        if (!due || std::chrono::steady_clock::now() < due->next_due) continue;
        // The buffer still holds the previous sample's bytes, which the source must replace or
        // resize.
        due->source(++due->count, due->rate, due->buffer.bytes, due->buffer.metadata);
        // Counted from the last due time, not from now, so delays do not add up: at 400 Hz it
        // moves on by 2.5 ms, and a late worker catches up. The rate is above 0, since
        // next_generated skips the others.
        due->next_due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / due->rate));
        deliver(lock, due->buffer);  // the map node stays put while the worker runs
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
