// The rest of the simulated platform: a backend with scripted interface records (and the test's
// clock), a command transfer with scripted replies, and a device watcher the test fires.
#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend.h"
#include "failure-plan.h"
#include "fake-hid-device.h"
#include "fake-time-service.h"
#include "fake-uvc-device.h"

namespace ox2_test {

namespace lp = liborvix::platform;

class fake_command_transfer : public lp::usb_device {
public:
    // The next send_receive that wants a response answers `reply` (replies are used in order;
    // with none queued the answer is empty). "send_receive" can be made to fail.
    void queue_reply(std::vector<uint8_t> reply);
    std::vector<std::vector<uint8_t>> requests() const;
    failure_plan& failures() { return failures_; }

    std::vector<uint8_t> send_receive(const std::vector<uint8_t>& data, int timeout_ms, bool require_response) override;

private:
    failure_plan failures_;
    mutable std::mutex mutex_;
    std::deque<std::vector<uint8_t>> replies_;
    std::vector<std::vector<uint8_t>> requests_;
};

class fake_device_watcher : public lp::device_watcher {
public:
    void start(lp::device_changed_callback callback) override;
    void stop() override;
    bool started() const;
    // Calls the callback on this thread, as the watcher's own thread would; nothing when stopped.
    void fire(const lp::backend_device_group& old, const lp::backend_device_group& curr);

private:
    mutable std::mutex mutex_;
    lp::device_changed_callback callback_;
};

class fake_backend : public lp::backend {
public:
    void set_uvc_devices(std::vector<lp::uvc_device_info> list);
    void set_usb_devices(std::vector<lp::usb_device_info> list);
    void set_hid_devices(std::vector<lp::hid_device_info> list);
    // The devices handed out for a record; without one, create_uvc_device makes a new fake and
    // create_hid_device answers an empty pointer (no HID support).
    void attach(const lp::uvc_device_info& info, std::shared_ptr<fake_uvc_device> device);
    void attach(const lp::hid_device_info& info, std::shared_ptr<fake_hid_device> device);
    // A factory answers every create call for its record with a device it makes, so that each
    // call gets a handle of its own (a simulated camera's handles share the camera's state).
    // Factories come before attached devices.
    void set_factory(const lp::uvc_device_info& info, std::function<std::shared_ptr<lp::uvc_device>()> factory);
    void set_factory(const lp::usb_device_info& info, std::function<std::shared_ptr<lp::usb_device>()> factory);
    void set_factory(const lp::hid_device_info& info, std::function<std::shared_ptr<lp::hid_device>()> factory);
    std::shared_ptr<fake_uvc_device> uvc_device_for(const lp::uvc_device_info& info) const;
    std::shared_ptr<fake_command_transfer> usb_device_for(const lp::usb_device_info& info) const;
    std::shared_ptr<fake_time_service> time() const { return time_; }
    // The watcher handed out by the last create_device_watcher (empty before).
    std::shared_ptr<fake_device_watcher> watcher() const;

    std::shared_ptr<lp::uvc_device> create_uvc_device(lp::uvc_device_info info) const override;
    std::vector<lp::uvc_device_info> query_uvc_devices() const override;
    std::shared_ptr<lp::usb_device> create_usb_device(lp::usb_device_info info) const override;
    std::vector<lp::usb_device_info> query_usb_devices() const override;
    std::shared_ptr<lp::hid_device> create_hid_device(lp::hid_device_info info) const override;
    std::vector<lp::hid_device_info> query_hid_devices() const override;
    std::shared_ptr<lp::time_service> create_time_service() const override { return time_; }
    std::shared_ptr<lp::device_watcher> create_device_watcher() const override;

private:
    mutable std::mutex mutex_;
    std::vector<lp::uvc_device_info> uvc_;
    std::vector<lp::usb_device_info> usb_;
    std::vector<lp::hid_device_info> hid_;
    mutable std::vector<std::pair<lp::uvc_device_info, std::shared_ptr<fake_uvc_device>>> uvc_devices_;
    mutable std::vector<std::pair<lp::usb_device_info, std::shared_ptr<fake_command_transfer>>> usb_devices_;
    std::vector<std::pair<lp::hid_device_info, std::shared_ptr<fake_hid_device>>> hid_devices_;
    std::vector<std::pair<lp::uvc_device_info, std::function<std::shared_ptr<lp::uvc_device>()>>> uvc_factories_;
    std::vector<std::pair<lp::usb_device_info, std::function<std::shared_ptr<lp::usb_device>()>>> usb_factories_;
    std::vector<std::pair<lp::hid_device_info, std::function<std::shared_ptr<lp::hid_device>()>>> hid_factories_;
    std::shared_ptr<fake_time_service> time_ = std::make_shared<fake_time_service>();
    mutable std::shared_ptr<fake_device_watcher> watcher_;
};

}  // namespace ox2_test
