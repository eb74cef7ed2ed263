// Helpers for the tests of the context, the device base and the device hub over the simulated
// platform: interface records, a stand-in camera family with its device, and a devices-changed
// callback that records what it receives.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "context.h"
#include "device-grouping.h"
#include "device.h"
#include "fake-backend.h"
#include "handles.h"

namespace ox2_test {

namespace lo = liborvix;

inline lp::uvc_device_info uvc_record(std::string unique_id, uint16_t vid, uint16_t pid, uint16_t mi = 0,
                                      std::string path = "") {
    lp::uvc_device_info info;
    info.id = unique_id + "/" + std::to_string(mi);
    info.vid = vid;
    info.pid = pid;
    info.mi = mi;
    info.unique_id = std::move(unique_id);
    info.device_path = path.empty() ? "/dev/bus/" + info.id : std::move(path);
    info.usb_specification = lp::usb3_type;
    return info;
}

inline lp::usb_device_info usb_record(std::string unique_id, uint16_t vid, uint16_t pid) {
    lp::usb_device_info info;
    info.vid = vid;
    info.pid = pid;
    info.unique_id = std::move(unique_id);
    info.usb_specification = lp::usb2_type;
    return info;
}

// The product id the stand-in family claims (the maker's vendor id).
constexpr uint16_t family_pid = 0x0B07;

// A camera of the stand-in family: no sensors, serial number = the unique id of its records.
class family_camera : public lo::device {
public:
    family_camera(std::shared_ptr<lo::context> ctx, const lp::backend_device_group& group, bool watch)
        : lo::device(std::move(ctx), group, watch) {
        register_info(OX2_CAMERA_INFO_NAME, "Family Camera");
        register_info(OX2_CAMERA_INFO_SERIAL_NUMBER, group.uvc_devices.front().unique_id);
    }
    // Exposes the protected parts of the device base to the tests.
    using lo::device::add_sensor;
    using lo::device::register_stream_to_extrinsic_group;
};

class family_camera_info : public lo::device_info {
public:
    family_camera_info(std::shared_ptr<lo::context> ctx, std::vector<lp::uvc_device_info> uvcs)
        : lo::device_info(std::move(ctx)), uvcs_(std::move(uvcs)) {}
    lp::backend_device_group get_device_data() const override { return {uvcs_, {}, {}}; }

protected:
    std::shared_ptr<lo::device_interface> create(std::shared_ptr<lo::context> ctx, bool watch) const override {
        return std::make_shared<family_camera>(std::move(ctx), get_device_data(), watch);
    }

private:
    std::vector<lp::uvc_device_info> uvcs_;
};

// Claims every camera of the family product id, as a stereo picker would.
inline lo::camera_family_pickers with_stand_in_family() {
    lo::camera_family_pickers families;
    families.kt7 = [](std::shared_ptr<lo::context> ctx, lp::backend_device_group& group) {
        lo::device_infos found;
        auto mine = lo::filter_by_product(group.uvc_devices, {family_pid});
        for (auto& camera : lo::group_devices_by_unique_id(mine)) {
            found.push_back(std::make_shared<family_camera_info>(ctx, camera));
            lo::trim_device_list(group.uvc_devices, camera);
        }
        return found;
    };
    return families;
}

// Records every call it gets and frees the lists, as every receiver must.
class recording_callback : public ox2_devices_changed_callback {
public:
    struct call {
        std::vector<lp::backend_device_group> removed;
        std::vector<lp::backend_device_group> added;
    };

    static std::shared_ptr<recording_callback> make(std::function<void()> on_call = nullptr) {
        auto callback = std::shared_ptr<recording_callback>(new recording_callback, [](recording_callback* c) {
            c->release();
        });
        callback->on_call_ = std::move(on_call);
        return callback;
    }

    void on_devices_changed(ox2_device_list* removed, ox2_device_list* added) override {
        std::unique_ptr<ox2_device_list> removed_owner(removed), added_owner(added);
        call seen;
        for (const auto& entry : removed->list) seen.removed.push_back(entry.info->get_device_data());
        for (const auto& entry : added->list) seen.added.push_back(entry.info->get_device_data());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(std::move(seen));
        }
        if (on_call_) on_call_();
    }
    void release() override { delete this; }

    std::vector<call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    recording_callback() = default;
    mutable std::mutex mutex_;
    std::vector<call> calls_;
    std::function<void()> on_call_;
};

// A callback object whose release the test can count.
class counted_callback : public ox2_devices_changed_callback {
public:
    explicit counted_callback(int& releases) : releases_(releases) {}
    void on_devices_changed(ox2_device_list* removed, ox2_device_list* added) override {
        delete removed;
        delete added;
    }
    void release() override {
        ++releases_;
        delete this;
    }
    static std::shared_ptr<ox2_devices_changed_callback> make(int& releases) {
        return {new counted_callback(releases), [](ox2_devices_changed_callback* c) { c->release(); }};
    }

private:
    int& releases_;
};

// A context over a fake backend, owned the way the library owns contexts.
struct context_rig {
    std::shared_ptr<fake_backend> backend = std::make_shared<fake_backend>();
    std::shared_ptr<lo::context> ctx;

    explicit context_rig(lo::camera_family_pickers families = {},
                         lo::recorded_file_opener open_file = lo::open_recorded_file)
        : ctx(std::make_shared<lo::context>(backend, std::move(families), std::move(open_file))) {}

    lp::backend_device_group bus() const {
        return {backend->query_uvc_devices(), backend->query_usb_devices(), backend->query_hid_devices()};
    }
    // Changes the bus and lets the watcher report it, as its polling thread would.
    void change_bus(std::vector<lp::uvc_device_info> uvc, std::vector<lp::usb_device_info> usb = {}) {
        const auto before = bus();
        backend->set_uvc_devices(std::move(uvc));
        backend->set_usb_devices(std::move(usb));
        backend->watcher()->fire(before, bus());
    }
};

}  // namespace ox2_test
