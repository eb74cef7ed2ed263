// Wraps every UVC device of the live backend: extension-unit and processing-unit reads and writes
// that report failure are tried again, since cameras refuse controls for a while after power-up
// or while busy. Exceptions are not retried: the wrapped device throws for what a retry cannot
// mend (a camera unplugged, or one that does not answer).
#pragma once
#include <chrono>
#include <memory>
#include <thread>

#include "backend.h"

namespace liborvix::platform {

// The control reads and writes that return a bool go through retry(); everything else is forwarded
// once. Retries run on the caller's thread, which sleeps between them.
class retry_controls_work_around : public uvc_device {
public:
    // With the default delay, a control that keeps failing holds its caller for at least 100 x 50
    // ms = 5 s, plus the time the attempts take.
    static constexpr int default_attempts = 100;
    static constexpr std::chrono::milliseconds default_retry_delay{50};

    // Shares ownership of the wrapped device. With zero or negative attempts, the retried controls
    // return false without reaching it.
    explicit retry_controls_work_around(std::shared_ptr<uvc_device> device, int attempts = default_attempts,
                                        std::chrono::milliseconds retry_delay = default_retry_delay)
        : device_(std::move(device)), attempts_(attempts), retry_delay_(retry_delay) {}

    void probe_and_commit(stream_profile profile, frame_callback callback, int buffers) override {
        device_->probe_and_commit(profile, std::move(callback), buffers);
    }
    void stream_on(error_handler handler) override { device_->stream_on(std::move(handler)); }
    void start_callbacks() override { device_->start_callbacks(); }
    void stop_callbacks() override { device_->stop_callbacks(); }
    void close(stream_profile profile) override { device_->close(profile); }
    void set_power_state(power_state state) override { device_->set_power_state(state); }
    power_state get_power_state() const override { return device_->get_power_state(); }
    void init_xu(const extension_unit& xu) override { device_->init_xu(xu); }

    bool set_xu(const extension_unit& xu, uint8_t control, const uint8_t* data, int length) override {
        // Capturing by reference is enough, because retry() has finished with the lambda before
        // this method returns.
        return retry([&] { return device_->set_xu(xu, control, data, length); });
    }
    bool get_xu(const extension_unit& xu, uint8_t control, uint8_t* data, int length) const override {
        // The buffer is not cleared between attempts, so whatever a failed one wrote stays until a
        // later one overwrites it.
        return retry([&] { return device_->get_xu(xu, control, data, length); });
    }
    bool set_xu_within(const extension_unit& xu, uint8_t control, const uint8_t* data, int length,
                       std::chrono::milliseconds timeout) override {
        // The timeout is given anew to each attempt and does not bound the whole call: the sleeps
        // between failures come on top of it.
        return retry([&] { return device_->set_xu_within(xu, control, data, length, timeout); });
    }
    bool get_xu_within(const extension_unit& xu, uint8_t control, uint8_t* data, int length,
                       std::chrono::milliseconds timeout) const override {
        return retry([&] { return device_->get_xu_within(xu, control, data, length, timeout); });
    }
    control_range get_xu_range(const extension_unit& xu, uint8_t control, int length) const override {
        // The result is a control_range, not a bool, so retry() would have no success value to
        // test.
        return device_->get_xu_range(xu, control, length);
    }
    bool get_pu(ox2_option opt, int32_t& value) const override {
        return retry([&] { return device_->get_pu(opt, value); });
    }
    bool set_pu(ox2_option opt, int32_t value) override {
        return retry([&] { return device_->set_pu(opt, value); });
    }
    control_range get_pu_range(ox2_option opt) const override { return device_->get_pu_range(opt); }

    std::vector<stream_profile> get_profiles() const override { return device_->get_profiles(); }
    // retry() does not take this lock itself, so calls from other threads can reach the device
    // between two attempts.
    void lock() const override { device_->lock(); }
    void unlock() const override { device_->unlock(); }
    std::string get_device_location() const override { return device_->get_device_location(); }
    usb_spec get_usb_specification() const override { return device_->get_usb_specification(); }

private:
    // Calls `attempt` until it succeeds, at most `attempts_` times, sleeping after each failure.
    template <class Attempt>
    bool retry(Attempt attempt) const {
        for (int i = 0; i < attempts_; ++i) {
            if (attempt()) return true;
            // The last failure is followed by a sleep too: 3 attempts at 50 ms take at least 150
            // ms before false is returned.
            std::this_thread::sleep_for(retry_delay_);
        }
        return false;
    }

    std::shared_ptr<uvc_device> device_;
    // Counts the first call as well, so 1 means a single try.
    int attempts_;
    std::chrono::milliseconds retry_delay_;
};

}  // namespace liborvix::platform
