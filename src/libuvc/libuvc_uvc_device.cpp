#include "libuvc/libuvc_uvc_device.h"

#include <libusb.h>

#include <set>
#include <string>
#include <utility>

#include "exceptions.h"
#include "libuvc/libuvc.h"
#include "libuvc/usb_descriptors.h"
#include "log.h"
#include "notification.h"
#include "to-string.h"

namespace liborvix::platform {

namespace {

// The interface record of one device-list entry; `mi` is the video control interface that
// precedes the streaming interface the entry was found on.
uvc_device_info make_record(libuvc::uvc_device* entry, const libuvc::uvc_device_descriptor& descriptor) {
    const auto where = get_usb_descriptors(entry->usb_device);
    uvc_device_info info;
    info.unique_id = where.port_path;
    info.usb_specification = where.usb_specification;
    info.vid = descriptor.idVendor;
    info.pid = descriptor.idProduct;
    info.mi = static_cast<uint16_t>(entry->interface_index - 1);
    return info;
}

// The cause of a failed open, as libusb and the UVC host library tell it ("Resource busy (Busy)"):
// the open's own code, not errno, which no call on the way sets.
std::string open_failure_text(int result) {
    const std::string uvc_text = libuvc::uvc_strerror(result);
    if (result < libuvc::UVC_ERROR_NOT_SUPPORTED) return uvc_text;  // the UVC host library's own codes
    return to_string() << libusb_strerror(static_cast<libusb_error>(result)) << " (" << uvc_text << ")";
}

// A camera gone from the bus is reported as disconnected, as its controls report it.
[[noreturn]] void throw_disconnected(const std::string& what) {
    throw backend_exception(what + " The camera is disconnected.", OX2_EXCEPTION_TYPE_CAMERA_DISCONNECTED);
}

// A failed call of the UVC host library: disconnected for a camera gone, else a backend failure.
[[noreturn]] void throw_uvc_failure(const std::string& what, int result) {
    if (result == libuvc::UVC_ERROR_NO_DEVICE) throw_disconnected(what);
    throw linux_backend_exception(what);
}

struct device_list {
    libuvc::uvc_device** entries = nullptr;
    ~device_list() {
        if (entries) libuvc::uvc_free_device_list(entries, 1);
    }
};

}  // namespace

void libuvc_uvc_device::foreach_uvc_device(
    libuvc::uvc_context* context, const std::function<void(const uvc_device_info&, const std::string&)>& action) {
    device_list list;
    if (libuvc::uvc_get_device_list(context, &list.entries) < 0)
        throw linux_backend_exception("fail to get uvc device list.");

    // The list has one entry per alternate setting: report each interface once.
    std::set<std::pair<libusb_device*, int32_t>> reported;
    for (auto entry = list.entries; *entry; ++entry) {
        if (!reported.insert({(*entry)->usb_device, (*entry)->interface_index}).second) continue;

        libuvc::uvc_device_descriptor* descriptor = nullptr;
        const int result = libuvc::uvc_get_device_descriptor(*entry, &descriptor);
        if (result < 0) {
            LOG_WARNING("Skipping a UVC device whose device descriptor cannot be read: "
                        << libuvc::uvc_strerror(result));
            continue;
        }
        uvc_device_info info;
        try {
            info = make_record(*entry, *descriptor);
        } catch (const std::exception& e) {
            libuvc::uvc_free_device_descriptor(descriptor);
            LOG_WARNING("Skipping a UVC device whose USB descriptors cannot be read: " << e.what());
            continue;
        }
        libuvc::uvc_free_device_descriptor(descriptor);
        action(info, interface_name);
    }
}

libuvc_uvc_device::libuvc_uvc_device(const uvc_device_info& info, power_timing timing) : timing_(timing) {
    if (libuvc::uvc_init(&context_, nullptr) < 0) throw linux_backend_exception("fail to initialize libuvc");
    try {
        foreach_uvc_device(context_, [&](const uvc_device_info& found, const std::string& name) {
            if (!(found == info)) return;
            name_ = name;
            info_ = found;
            location_ = found.device_path;
            usb_specification_ = found.usb_specification;
            interface_number_ = found.mi;
        });
        if (name_.empty()) throw linux_backend_exception("device is no longer connected!");
    } catch (...) {
        libuvc::uvc_exit(context_);
        throw;
    }
    power_thread_ = std::thread([this] { power_thread(); });
}

libuvc_uvc_device::~libuvc_uvc_device() {
    {
        std::lock_guard<std::mutex> lock(power_mutex_);
        thread_alive_ = false;
    }
    power_wake_.notify_all();
    power_thread_.join();
    std::lock_guard<std::mutex> lock(power_mutex_);
    if (!closed_) close_camera();
    libuvc::uvc_exit(context_);
}

void libuvc_uvc_device::set_power_state(power_state state) {
    std::lock_guard<std::mutex> lock(power_mutex_);
    if (state == D0) {
        // Cancels a pending close; a camera still open keeps its streams.
        idle_since_.reset();
        if (closed_) power_D0();
    } else {
        idle_since_ = std::chrono::steady_clock::now();
    }
    power_state_ = state;
}

void libuvc_uvc_device::power_D0() {
    // Open the camera at the record's port, not merely the first of its model on the bus.
    device_list list;
    if (libuvc::uvc_get_device_list(context_, &list.entries) < 0)
        throw linux_backend_exception("Could not find the device.");
    libuvc::uvc_device* found = nullptr;
    for (auto entry = list.entries; *entry && !found; ++entry) {
        if ((*entry)->interface_index - 1 != info_.mi) continue;
        try {
            if (get_usb_descriptors((*entry)->usb_device).port_path == info_.unique_id) found = *entry;
        } catch (const std::exception&) {
            // Not the camera we look for if we cannot even tell where it sits.
        }
    }
    // The record was listed once: a camera no longer at its port has left the bus.
    if (!found) throw_disconnected("Could not find the device.");
    libuvc::uvc_ref_device(found);

    if (const int result = libuvc::uvc_open2(found, &handle_, interface_number_); result < 0) {
        libuvc::uvc_unref_device(found);
        handle_ = nullptr;
        if (result == libuvc::UVC_ERROR_NO_DEVICE) throw_disconnected("Could not open device.");
        throw backend_exception(to_string() << "Could not open device. Last Error: " << open_failure_text(result),
                                OX2_EXCEPTION_TYPE_BACKEND);
    }
    device_ = found;

    for (auto terminal = libuvc::uvc_get_input_terminals(handle_); terminal; terminal = terminal->next)
        input_terminal_id_ = terminal->bTerminalID;
    for (auto unit = libuvc::uvc_get_processing_units(handle_); unit; unit = unit->next)
        processing_unit_id_ = unit->bUnitID;
    closed_ = false;
}

void libuvc_uvc_device::close_camera() {
    // Closing the handle stops its streams and joins their delivery threads first.
    libuvc::uvc_close(handle_);
    libuvc::uvc_unref_device(device_);
    handle_ = nullptr;
    device_ = nullptr;
    streams_.clear();
    closed_ = true;
}

void libuvc_uvc_device::power_thread() {
    std::unique_lock<std::mutex> lock(power_mutex_);
    while (thread_alive_) {
        power_wake_.wait_for(lock, timing_.wake_period, [this] { return !thread_alive_; });
        if (!thread_alive_) break;
        if (idle_since_ && std::chrono::steady_clock::now() - *idle_since_ > timing_.idle_threshold) {
            idle_since_.reset();
            if (!closed_) close_camera();
        }
    }
}

libuvc::uvc_device_handle* libuvc_uvc_device::open_handle() const {
    if (!handle_) throw linux_backend_exception("The device is not powered up.");
    return handle_;
}

void libuvc_uvc_device::probe_and_commit(stream_profile profile, frame_callback callback, int /*buffers*/) {
    std::lock_guard<std::mutex> lock(power_mutex_);
    libuvc::uvc_stream_ctrl control;
    const int result = libuvc::uvc_get_stream_ctrl_format_size_all(open_handle(), &control, profile.format,
                                                                   static_cast<int>(profile.width),
                                                                   static_cast<int>(profile.height),
                                                                   static_cast<int>(profile.fps));
    if (result < 0) {
        close_camera();
        throw_uvc_failure("Could not get stream format.", result);
    }
    committed_stream committed;
    committed.profile = profile;
    committed.callback = std::move(callback);
    committed.control = control;
    streams_.push_back(std::move(committed));
}

void libuvc_uvc_device::stream_on(error_handler handler) {
    std::lock_guard<std::mutex> lock(power_mutex_);
    for (auto& committed : streams_) {
        if (committed.stream) continue;  // already running from an earlier stream_on
        auto delivery = std::make_unique<delivery_context>();
        delivery->callback = committed.callback;
        delivery->on_error = handler;
        delivery->profile = committed.profile;
        libuvc::uvc_stream_handle* stream = nullptr;
        if (const int result = libuvc::uvc_stream_open_ctrl(open_handle(), &stream, &committed.control); result < 0) {
            throw_uvc_failure("fail to start streaming.", result);
        }
        delivery->stream = stream;
        stream->frame_buffers = delivery->buffers.get();
        libuvc::uvc_stream_set_end_callback(stream, &stream_ended, delivery.get());
        if (const int result = libuvc::uvc_stream_start(stream, &uvc_callback, delivery.get(), 0); result < 0) {
            libuvc::uvc_stream_close(stream);
            throw_uvc_failure("fail to start streaming.", result);
        }
        committed.stream = stream;
        committed.delivery = std::move(delivery);
    }
}

void libuvc_uvc_device::close(stream_profile profile) {
    std::lock_guard<std::mutex> lock(power_mutex_);
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
        if (it->profile != profile) continue;
        if (it->stream) {
            it->delivery->active = false;
            // A frame callback closing its own stream cannot wait for itself: its stream ends
            // with the camera.
            if (it->stream->delivery_thread.get_id() == std::this_thread::get_id()) return;
            libuvc::uvc_stream_close(it->stream);
        }
        streams_.erase(it);
        return;
    }
}

void libuvc_uvc_device::uvc_callback(libuvc::uvc_frame* frame, void* context) {
    auto delivery = static_cast<delivery_context*>(context);
    if (!delivery->active) return;
    // The stream refills its frame record with its next frame: the frame takes the record's buffer,
    // and the stream takes its next one from the same pool.
    const size_t frame_size = frame->data_bytes;
    auto taken = delivery->buffers->take_delivered(delivery->stream);
    if (!taken.bytes) return;
    frame_object object;
    object.frame_size = frame_size;
    object.metadata_size = frame->metadata_bytes;
    object.pixels = taken.bytes;
    object.metadata = static_cast<const uint8_t*>(frame->metadata);
    object.backend_timestamp = 0;
    delivery->callback(delivery->profile, object, std::move(taken.give_back));
}

void libuvc_uvc_device::stream_ended(int error, void* context) {
    auto delivery = static_cast<delivery_context*>(context);
    if (!delivery->active || !delivery->on_error) return;
    const auto& p = delivery->profile;
    delivery->on_error(notification(OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR, error, OX2_LOG_SEVERITY_ERROR,
                                    to_string() << "Stream " << p.width << "x" << p.height << " at " << p.fps
                                                << " fps ended: its video endpoint keeps failing ("
                                                << libuvc::uvc_strerror(error) << ")"));
}

std::vector<stream_profile> libuvc_uvc_device::get_profiles() const {
    libuvc::uvc_format_entry* formats = nullptr;
    if (!handle_ || libuvc::uvc_get_available_formats_all(handle_, &formats) < 0)
        throw linux_backend_exception("Couldn't get available formats from device");
    std::vector<stream_profile> profiles;
    for (auto entry = formats; entry; entry = entry->next)
        profiles.push_back({entry->width, entry->height, entry->fps, entry->fourcc});
    libuvc::uvc_free_formats(formats);
    return profiles;
}

}  // namespace liborvix::platform
