// A coded-light and a lidar-type camera on the simulated platform: their interface records, a
// firmware that answers each opcode with a set payload (echo first), and a context over a backend
// that hands out that firmware for the camera's command interface.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "context.h"
#include "fake-backend.h"
#include "handles.h"
#include "liborvix2/ox2.h"
#include "little-endian.h"
#include "unit/context-test-support.h"
#include "vendor-id.h"

namespace ox2_test {

using bytes = std::vector<uint8_t>;

// One command as the firmware received it.
struct received_command {
    uint32_t opcode = 0;
    int32_t param1 = 0, param2 = 0, param3 = 0, param4 = 0;
    bytes data;
    bool require_response = true;
    bool powered = false;  // the watched UVC interface was up while the command ran
};

class scripted_firmware : public lp::usb_device {
public:
    // Answers `opcode` with its echo and `payload` from now on.
    void answer(uint32_t opcode, bytes payload) {
        std::lock_guard<std::mutex> lock(mutex_);
        payloads_[opcode] = std::move(payload);
    }
    // The next answer carries `echo` in place of the opcode.
    void echo_once(uint32_t echo) {
        std::lock_guard<std::mutex> lock(mutex_);
        echo_ = echo;
    }
    // Commands from the n-th on (counting from 0) fail with a backend error.
    void fail_from(size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        fail_from_ = n;
    }
    void watch_power(std::shared_ptr<fake_uvc_device> device) {
        std::lock_guard<std::mutex> lock(mutex_);
        watched_ = std::move(device);
    }
    std::vector<received_command> received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    std::vector<bytes> raw() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return raw_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.clear();
        raw_.clear();
    }

    bytes send_receive(const bytes& data, int, bool require_response) override {
        std::lock_guard<std::mutex> lock(mutex_);
        raw_.push_back(data);
        received_command cmd;
        if (data.size() >= 24) {
            cmd.opcode = liborvix::read_le32(&data[4]);
            cmd.param1 = static_cast<int32_t>(liborvix::read_le32(&data[8]));
            cmd.param2 = static_cast<int32_t>(liborvix::read_le32(&data[12]));
            cmd.param3 = static_cast<int32_t>(liborvix::read_le32(&data[16]));
            cmd.param4 = static_cast<int32_t>(liborvix::read_le32(&data[20]));
            cmd.data.assign(data.begin() + 24, data.end());
        }
        cmd.require_response = require_response;
        cmd.powered = watched_ && watched_->get_power_state() == lp::D0;
        received_.push_back(cmd);
        if (received_.size() > fail_from_) throw liborvix::backend_exception("firmware gone", OX2_EXCEPTION_TYPE_BACKEND);
        auto payload = payloads_.find(cmd.opcode);
        const size_t payload_size = payload == payloads_.end() ? 0 : payload->second.size();
        bytes reply(4 + payload_size);
        liborvix::write_le32(reply.data(), echo_ ? *echo_ : cmd.opcode);
        echo_.reset();
        if (payload_size) std::memcpy(reply.data() + 4, payload->second.data(), payload_size);
        return reply;
    }

private:
    mutable std::mutex mutex_;
    std::map<uint32_t, bytes> payloads_;
    std::optional<uint32_t> echo_;
    size_t fail_from_ = SIZE_MAX;
    std::shared_ptr<fake_uvc_device> watched_;
    std::vector<received_command> received_;
    std::vector<bytes> raw_;
};

// Hands out one scripted firmware per USB record.
class firmware_backend : public fake_backend {
public:
    std::shared_ptr<scripted_firmware> firmware_for(const lp::usb_device_info& info) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : firmware_)
            if (entry.first == info) return entry.second;
        firmware_.emplace_back(info, std::make_shared<scripted_firmware>());
        return firmware_.back().second;
    }
    std::shared_ptr<lp::usb_device> create_usb_device(lp::usb_device_info info) const override {
        return const_cast<firmware_backend*>(this)->firmware_for(info);
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<lp::usb_device_info, std::shared_ptr<scripted_firmware>>> firmware_;
};

inline lp::usb_device_info usb_interface(std::string unique_id, uint16_t pid, uint16_t mi) {
    auto info = usb_record(std::move(unique_id), liborvix::orvix_vendor_id, pid);
    info.mi = mi;
    info.id = info.unique_id + "/usb" + std::to_string(mi);
    return info;
}

inline lp::uvc_device_info maker_uvc(std::string unique_id, uint16_t pid, uint16_t mi, std::string path = "") {
    return uvc_record(std::move(unique_id), liborvix::orvix_vendor_id, pid, mi, std::move(path));
}

// A float written little-endian into a payload.
inline void put_float(bytes& payload, size_t offset, float value) {
    uint32_t raw;
    std::memcpy(&raw, &value, 4);
    liborvix::write_le32(&payload[offset], raw);
}

// A context over the firmware backend, in the handle the exported functions take.
struct maker_rig {
    std::shared_ptr<firmware_backend> backend = std::make_shared<firmware_backend>();
    std::shared_ptr<liborvix::context> ctx = std::make_shared<liborvix::context>(backend);
    ox2_context* handle = new ox2_context{ctx};

    maker_rig() = default;
    maker_rig(const maker_rig&) = delete;
    maker_rig& operator=(const maker_rig&) = delete;
    ~maker_rig() { ox2_delete_context(handle); }
};

}  // namespace ox2_test
