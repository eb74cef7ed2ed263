// Stand-ins behind the exported handles: a sensor with profiles and the open/start state checks
// of a real one, a device holding such sensors, and handles over them.
#pragma once
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "exceptions.h"
#include "handles.h"
#include "liborvix2/ox2.h"
#include "unit/frame-fakes.h"

namespace ox2_test {

// Open, start, stop and close with the state checks of a sensor; frames pushed with emit() go to
// the installed callback on the caller's thread.
class scripted_sensor : public fake_sensor {
public:
    liborvix::stream_profiles get_stream_profiles() const override { return profiles; }
    void open(const liborvix::stream_profiles& requests) override {
        if (opened) throw liborvix::wrong_api_call_sequence_exception("open(...) failed. Sensor is already open!");
        opened = true;
        opened_with = requests;
    }
    void close() override {
        if (!opened) throw liborvix::wrong_api_call_sequence_exception("close() failed. Sensor was not opened!");
        opened = false;
    }
    void start(std::shared_ptr<ox2_frame_callback> callback) override {
        if (streaming) throw liborvix::wrong_api_call_sequence_exception("start_streaming(...) failed. Already streaming!");
        if (!opened) throw liborvix::wrong_api_call_sequence_exception("start_streaming(...) failed. Sensor was not opened!");
        callback_ = std::move(callback);
        streaming = true;
    }
    void stop() override {
        if (!streaming) throw liborvix::wrong_api_call_sequence_exception("stop_streaming() failed. Sensor is not streaming!");
        streaming = false;
        callback_.reset();
    }
    bool is_streaming() const override { return streaming; }
    void register_notifications_callback(std::shared_ptr<ox2_notifications_callback> callback) override {
        notifications = std::move(callback);
    }
    std::shared_ptr<ox2_notifications_callback> get_notifications_callback() const override { return notifications; }

    void emit(liborvix::frame_interface* f) {
        if (callback_) callback_->on_frame(liborvix::to_handle(f));
        else f->release();
    }

    liborvix::stream_profiles profiles;
    liborvix::stream_profiles opened_with;
    std::shared_ptr<ox2_notifications_callback> notifications;
    bool opened = false;
    bool streaming = false;

private:
    std::shared_ptr<ox2_frame_callback> callback_;
};

class scripted_device : public fake_device {
public:
    liborvix::sensor_interface& get_sensor(size_t index) override { return *sensors.at(index); }
    const liborvix::sensor_interface& get_sensor(size_t index) const override { return *sensors.at(index); }
    uint32_t get_sensors_count() const override { return static_cast<uint32_t>(sensors.size()); }
    void hardware_reset() override { throw liborvix::not_implemented_exception("hardware_reset is not implemented for this device!"); }

    std::vector<std::shared_ptr<liborvix::sensor_interface>> sensors;
};

// The text a pointer has in an error record's argument text.
inline std::string address(const void* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

struct error_record {
    error_record() = default;
    error_record(const error_record&) = delete;
    error_record& operator=(const error_record&) = delete;
    ~error_record() { ox2_free_error(error); }
    ox2_error** out() { return &error; }
    std::string message() const { return error ? ox2_get_error_message(error) : ""; }
    ox2_exception_type type() const { return ox2_get_liborvix_exception_type(error); }
    ox2_error* error = nullptr;
};

}  // namespace ox2_test
