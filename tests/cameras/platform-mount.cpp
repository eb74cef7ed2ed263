/*
 * Connects a camera model to the fake backend. records_of derives interface records from the
 * model, and the mount adds them to the backend's lists with a factory for each, so opening a
 * listed device builds a handle that forwards its calls to the model. UVC and HID handles are
 * remembered weakly under mutex_, which lets the mount reach the live ones without prolonging
 * their lives. unplug withdraws the records, fails the model and then notifies the watcher, while
 * destruction only disarms the factories.
 */
#include "platform-mount.h"

#include <cstdio>

#include "exceptions.h"

namespace ox2_cameras {

namespace {

// Upper-case and zero-padded to four digits: 0x0AD1 gives "0AD1". A 16-bit value never needs more
// than four digits and the terminator.
std::string hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// The vendor command interface over the model: one bulk exchange per command.
class model_command_transfer : public lp::usb_device {
public:
    explicit model_command_transfer(std::shared_ptr<camera_model> model) : model_(std::move(model)) {}

    // The two unnamed arguments are ignored, so a missing reply becomes a timeout error as soon as
    // the model returns, whatever limit the caller gave. The plugged test comes first so that a
    // removed camera is reported as missing rather than as slow.
    std::vector<uint8_t> send_receive(const std::vector<uint8_t>& data, int, bool) override {
        if (!model_->plugged())
            throw liborvix::backend_exception("libusb_bulk_transfer(...) returned LIBUSB_ERROR_NO_DEVICE",
                                              OX2_EXCEPTION_TYPE_BACKEND);
        auto reply = model_->transfer(data);
        if (!reply)
            throw liborvix::backend_exception("libusb_bulk_transfer(...) returned LIBUSB_ERROR_TIMEOUT",
                                              OX2_EXCEPTION_TYPE_BACKEND);
        return *reply;
    }

private:
    // Shared ownership: an open command handle keeps the model alive even after the mount is gone.
    std::shared_ptr<camera_model> model_;
};

lp::control_range range_of(int32_t min, int32_t max, int32_t step, int32_t def) { return {min, max, step, def}; }

}  // namespace

platform_records records_of(const camera_model& model) {
    platform_records records;
    const auto& p = model.info();
    const std::string port = model.port_path();
    for (const auto& v : p.video) {
        lp::uvc_device_info info;
        // The interface number keeps the ids of one camera's video records apart, while unique_id
        // is the bare port path and ties them together.
        info.id = "uvc-" + port + "-" + std::to_string(v.mi);
        info.vid = maker_vid;
        info.pid = p.pid;
        info.mi = v.mi;
        info.unique_id = port;
        info.device_path = "/sim/" + port + "/video" + std::to_string(v.mi);
        info.usb_specification = static_cast<lp::usb_spec>(model.usb_specification());
        // The interface is stored a second time outside info, so a test can falsify info.mi and
        // the right model interface still answers.
        records.uvc.push_back({info, v.mi});
    }
    if (p.command_mi) {
        lp::usb_device_info usb;
        usb.id = "usb-" + port;
        usb.vid = maker_vid;
        usb.pid = p.pid;
        usb.mi = *p.command_mi;
        usb.unique_id = port;
        usb.usb_specification = static_cast<lp::usb_spec>(model.usb_specification());
        records.usb.push_back(usb);
    }
    // HID records carry vendor and product ids as hex text, unlike the numeric fields of the other
    // two kinds.
    if (p.motion) records.hid.push_back({"hid-" + port, hex4(maker_vid), hex4(p.pid), port, "/sim/" + port + "/iio"});
    return records;
}

// Starts from the lists the backend already has, because the set calls at the end replace them
// whole; without this, cameras mounted earlier would vanish. Factories are registered before the
// lists are set, so a record added here has its factory by the time it is listed.
platform_mount::platform_mount(std::shared_ptr<ox2_test::fake_backend> backend, std::shared_ptr<camera_model> model,
                               platform_records records)
    : backend_(std::move(backend)), model_(std::move(model)), records_(std::move(records)) {
    auto uvc = backend_->query_uvc_devices();
    auto usb = backend_->query_usb_devices();
    auto hid = backend_->query_hid_devices();
    for (const auto& r : records_.uvc) {
        uvc.push_back(r.info);
        const uint16_t mi = r.interface;
        // The factory captures the bare mount pointer, which is why the destructor has to replace
        // it.
        backend_->set_factory(r.info, [this, mi] { return make_uvc_handle(mi); });
    }
    for (const auto& r : records_.usb) {
        usb.push_back(r);
        backend_->set_factory(r, [this] { return make_command_handle(); });
    }
    for (const auto& r : records_.hid) {
        hid.push_back(r);
        backend_->set_factory(r, [this] { return make_hid_handle(); });
    }
    backend_->set_uvc_devices(uvc);
    backend_->set_usb_devices(usb);
    backend_->set_hid_devices(hid);
}

// Later create calls for these records yield a null handle. The records themselves stay listed,
// since only unplug takes them out.
platform_mount::~platform_mount() {
    // The backend may outlive the mount: its factories must not call into a gone mount.
    for (const auto& r : records_.uvc) backend_->set_factory(r.info, [] { return std::shared_ptr<lp::uvc_device>(); });
    for (const auto& r : records_.usb) backend_->set_factory(r, [] { return std::shared_ptr<lp::usb_device>(); });
    for (const auto& r : records_.hid) backend_->set_factory(r, [] { return std::shared_ptr<lp::hid_device>(); });
}

// A snapshot of the whole backend, other cameras included.
lp::backend_device_group platform_mount::group() const {
    return {backend_->query_uvc_devices(), backend_->query_usb_devices(), backend_->query_hid_devices()};
}

// Builds a fresh handle on each call, wires its controls, power notes, violations and frames to
// the model's interface mi, then registers it for set_threaded, handles and emit.
std::shared_ptr<lp::uvc_device> platform_mount::make_uvc_handle(uint16_t mi) {
    auto handle = std::make_shared<ox2_test::fake_uvc_device>(model_->modes(mi));
    handle->set_usb_specification(static_cast<lp::usb_spec>(model_->usb_specification()));
    handle->set_device_location(model_->port_path());
    // The control callbacks lock the model anew on each call. If it is gone, gets and sets return
    // false and range queries throw.
    std::weak_ptr<camera_model> weak = model_;
    ox2_test::fake_uvc_device::control_handlers handlers;
    handlers.set_xu = [weak, mi](uint8_t unit, uint8_t selector, const uint8_t* data, int length) {
        auto model = weak.lock();
        // The sign is tested before the cast, which would turn -1 into an enormous size.
        return model && length >= 0 && model->write_xu(mi, unit, selector, data, static_cast<size_t>(length));
    };
    handlers.get_xu = [weak, mi](uint8_t unit, uint8_t selector, uint8_t* data, int length) {
        auto model = weak.lock();
        // Only a negative result counts as failure; zero is a successful read.
        return model && length >= 0 && model->read_xu(mi, unit, selector, data, static_cast<size_t>(length)) >= 0;
    };
    handlers.get_xu_range = [weak, mi](uint8_t unit, uint8_t selector, int) {
        auto model = weak.lock();
        auto control = model ? model->xu(mi, unit, selector) : std::nullopt;
        // A range has no value that means failure, so a missing control is reported by throwing.
        if (!control)
            throw liborvix::backend_exception("get_xu_range: no control " + std::to_string(selector),
                                              OX2_EXCEPTION_TYPE_BACKEND);
        return range_of(control->min, control->max, control->step, control->def);
    };
    handlers.set_pu = [weak, mi](ox2_option option, int32_t value) {
        auto model = weak.lock();
        return model && model->set_pu_value(mi, option, value);
    };
    handlers.get_pu = [weak, mi](ox2_option option, int32_t& value) {
        auto model = weak.lock();
        auto control = model ? model->pu(mi, option) : std::nullopt;
        // On failure the caller's value is left untouched.
        if (control) value = control->value;
        return control.has_value();
    };
    handlers.get_pu_range = [weak, mi](ox2_option option) {
        auto model = weak.lock();
        auto control = model ? model->pu(mi, option) : std::nullopt;
        if (!control)
            throw liborvix::backend_exception("invalid option : " + std::to_string(option), OX2_EXCEPTION_TYPE_BACKEND);
        return range_of(control->min, control->max, control->step, control->def);
    };
    handle->set_control_handlers(std::move(handlers));
    // The address serves only as an identity for note_power. Capturing the shared pointer in the
    // handle's own callback would make the handle keep itself alive.
    const void* id = handle.get();
    handle->on_power_change([weak, mi, id](lp::power_state state) {
        // Any state other than D0 is noted as powered down.
        if (auto model = weak.lock()) model->note_power(mi, id, state == lp::D0);
    });
    handle->on_contract_violation([weak, mi](const std::string& what) {
        if (auto model = weak.lock()) model->note_violation(mi, what);
    });
    // The writers hold the model (it holds its handles only weakly): no reference count per frame.
    for (const auto& m : model_->modes(mi))
        handle->set_frame_writer(m, frame_size(m), max_metadata_size,
                                 [model = model_, mi, m](uint64_t n, uint8_t* pixels, size_t size, uint8_t* md,
                                                         size_t cap) {
                                     // The mode is captured by copy, because the writer runs long
                                     // after the loop's list of modes is gone.
                                     return model->write_frame(mi, m, n, pixels, size, md, cap);
                                 });
    // Weak on purpose: the frame writers hold the model, so a strong pointer in the model's unplug
    // callback would close a cycle and neither would be freed.
    std::weak_ptr<ox2_test::fake_uvc_device> weak_handle = handle;
    model_->on_unplug([weak_handle] {
        if (auto h = weak_handle.lock()) h->unplug();
    });
    // Applying the settings and adding the handle happen under one lock, so a concurrent
    // set_threaded either finds the handle in the list or has already stored the values used here.
    std::lock_guard<std::mutex> lock(mutex_);
    handle->set_threaded(threaded_, paced_);
    handles_.emplace_back(mi, handle);
    return handle;
}

// These handles are not tracked; they notice an unplug by asking the model at each exchange.
std::shared_ptr<lp::usb_device> platform_mount::make_command_handle() {
    return std::make_shared<model_command_transfer>(model_);
}

// Makes a HID handle with three sensors whose samples are computed from the sample number and rate
// alone, so the same inputs give the same report.
std::shared_ptr<lp::hid_device> platform_mount::make_hid_handle() {
    auto handle =
        std::make_shared<ox2_test::fake_hid_device>(std::vector<std::string>{"gyro_3d", "accel_3d", "custom"});
    // Includes the terminating zero, so "41" becomes three bytes.
    const auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::char_traits<char>::length(s) + 1); };
    handle->set_custom_report("custom", "data-field-custom-value_2", lp::value, text("41"));
    handle->set_custom_report("custom", "data-field-custom-value_2", lp::minimum, text("-40"));
    handle->set_custom_report("custom", "data-field-custom-value_2", lp::maximum, text("85"));
    for (const char* sensor : {"accel_3d", "gyro_3d"}) {
        const bool accel = sensor[0] == 'a';
        handle->set_sample_source(sensor, [accel](uint64_t n, double rate, bytes& report, bytes& metadata) {
            // Time follows from the sample number: sample 50 at a rate of 200 is stamped 250000
            // µs. Report and metadata get the same time. The rate must not be zero.
            const auto us = static_cast<uint64_t>(n * 1e6 / rate);
            report = accel ? motion_report(10, -980, 25, us) : motion_report(-3, 7, 1, us);
            metadata = hid_metadata(us);
        });
    }
    handle->set_sample_source("custom", [](uint64_t n, double rate, bytes& report, bytes& metadata) {
        const auto us = static_cast<uint64_t>(n * 1e6 / rate);
        // Numbers counted from 1 give 0, 1, 2, 3 and then 0 again.
        report = custom_report(static_cast<uint8_t>((n - 1) % 4), us);
        metadata = hid_metadata(us);
    });
    std::weak_ptr<ox2_test::fake_hid_device> weak_handle = handle;
    model_->on_unplug([weak_handle] {
        if (auto h = weak_handle.lock()) h->unplug();
    });
    std::lock_guard<std::mutex> lock(mutex_);
    hid_handles_.push_back(handle);
    return handle;
}

// Remembers the settings for UVC handles still to be made and applies them to the live ones. The
// mutex is held during those calls and is not recursive, so nothing they run on this thread may
// call back into handles or set_threaded.
void platform_mount::set_threaded(bool threaded, bool paced) {
    std::lock_guard<std::mutex> lock(mutex_);
    threaded_ = threaded;
    paced_ = paced;
    for (const auto& entry : handles_)
        if (auto h = entry.second.lock()) h->set_threaded(threaded, paced);
}

// Returns strong references, so the handles outlive the lock for as long as the caller keeps the
// list. mi is the model's interface, which an edited record may not show. Expired entries are
// skipped.
std::vector<std::shared_ptr<ox2_test::fake_uvc_device>> platform_mount::handles(uint16_t mi) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<ox2_test::fake_uvc_device>> alive;
    for (const auto& entry : handles_)
        if (entry.first == mi)
            if (auto h = entry.second.lock()) alive.push_back(h);
    return alive;
}

std::vector<std::shared_ptr<ox2_test::fake_hid_device>> platform_mount::hid_handles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<ox2_test::fake_hid_device>> alive;
    for (const auto& weak : hid_handles_)
        if (auto h = weak.lock()) alive.push_back(h);
    return alive;
}

// Iterates over the list returned by handles, so the mutex is already free while frames are
// delivered. With two open handles of which one is streaming the mode, the result is 1.
int platform_mount::emit(uint16_t mi, const lp::stream_profile& mode) const {
    int delivered = 0;
    for (const auto& h : handles(mi))
        if (h->emit_written(mode)) ++delivered;
    return delivered;
}

// The order matters: the earlier listing is captured before anything changes, and the watcher
// fires last so that its second listing lacks the camera. A second call removes nothing but still
// fires the watcher, with two equal listings.
void platform_mount::unplug() {
    const auto before = group();
    // Removes by equality and keeps the order of the rest, so records of other cameras remain.
    auto drop = [](auto list, const auto& gone) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const auto& r) { return std::find(gone.begin(), gone.end(), r) != gone.end(); }),
                   list.end());
        return list;
    };
    // The mount's UVC records wrap the info with an interface number, so the bare infos are
    // collected to compare with the backend's list.
    std::vector<lp::uvc_device_info> uvc_gone;
    for (const auto& r : records_.uvc) uvc_gone.push_back(r.info);
    backend_->set_uvc_devices(drop(backend_->query_uvc_devices(), uvc_gone));
    backend_->set_usb_devices(drop(backend_->query_usb_devices(), records_.usb));
    backend_->set_hid_devices(drop(backend_->query_hid_devices(), records_.hid));
    model_->unplug();
    if (auto watcher = backend_->watcher()) watcher->fire(before, group());
}

std::shared_ptr<platform_mount> mount(std::shared_ptr<ox2_test::fake_backend> backend,
                                      std::shared_ptr<camera_model> model) {
    // Read in a statement of its own: inside the call below, the model pointer might be moved from
    // before records_of could use it.
    auto records = records_of(*model);
    return mount(std::move(backend), std::move(model), std::move(records));
}

// The caller must keep the returned pointer while the camera is in use, since dropping the last
// one disarms the factories.
std::shared_ptr<platform_mount> mount(std::shared_ptr<ox2_test::fake_backend> backend,
                                      std::shared_ptr<camera_model> model, platform_records records) {
    return std::make_shared<platform_mount>(std::move(backend), std::move(model), std::move(records));
}

}  // namespace ox2_cameras
