/*
 * Turns the modes of one video device into requestable profiles and takes the device through open,
 * start, stop and close. The flags opened and streaming, checked under config_mutex_, reject a
 * call made out of order. Open commits the resolved modes and keeps a power reference until close;
 * start installs the callback and lets frames flow. When a step of open or start fails, the
 * earlier steps are undone before the exception passes on. Power has its own count and lock, so an
 * option can power the device without an open.
 */
#include "uvc-sensor.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "device.h"
#include "exceptions.h"
#include "log.h"
#include "metadata-parsers.h"
#include "stream.h"
#include "uvc-options.h"

namespace liborvix {

uvc_sensor::uvc_sensor(std::string name, std::shared_ptr<platform::uvc_device> uvc_device,
                       std::unique_ptr<frame_timestamp_reader> timestamp_reader, device* dev)
    : sensor_base(std::move(name), dev),
      device_(std::move(uvc_device)),
      timestamp_reader_(std::move(timestamp_reader)) {
    register_metadata(OX2_FRAME_METADATA_BACKEND_TIMESTAMP,
                      std::make_shared<md_additional_parser<double>>(&frame_additional_data::backend_timestamp));
}

uvc_sensor::~uvc_sensor() {
    // Our own weak references no longer lock here, so the power reference that open took is
    // given back directly rather than through uvc_sensor::power.
    const bool held_power = power_ref_ != nullptr;
    // A successful close empties power_ref_, so held_power has to be read before this call.
    stop_and_close();
    power_ref_.reset();
    if (held_power) {
        try {
            release_power();
        } catch (...) {
            LOG_ERROR("An error has occurred while stop_streaming()!");
        }
    }
}

// Stop comes first because close refuses a sensor that is still streaming.
void uvc_sensor::stop_and_close() noexcept {
    try {
        if (streaming) stop();
        if (opened) close();
    } catch (...) {
        LOG_ERROR("An error has occurred while stop_streaming()!");
    }
}

// An owner that is already gone gives an empty reference. If the power-up throws, the destructor
// never runs for this object, and acquire_power has already taken its count back.
uvc_sensor::power::power(std::weak_ptr<uvc_sensor> owner) : owner_(std::move(owner)) {
    if (auto sensor = owner_.lock()) sensor->acquire_power();
}

uvc_sensor::power::~power() {
    if (auto sensor = owner_.lock()) {
        try {
            sensor->release_power();
        } catch (...) {
        }
    }
}

// The lock covers the power-up as well as the count, so a second user waits for the first power-up
// to finish instead of using a device that is still starting.
void uvc_sensor::acquire_power() {
    std::lock_guard<std::mutex> lock(power_mutex_);
    if (power_count_.fetch_add(1) != 0) return;
    try {
        device_->set_power_state(platform::D0);
        // Runs at every rise from 0 to 1, so a unit registered while the device is powered is
        // first initialised at the next such rise.
        for (const auto& xu : xus_) device_->init_xu(xu);
    } catch (...) {
        // The reference was not taken: the next user tries the power-up again.
        power_count_.fetch_sub(1);
        throw;
    }
}

void uvc_sensor::release_power() {
    std::lock_guard<std::mutex> lock(power_mutex_);
    // fetch_sub returns the count before the subtraction: with two users, the first release sees 2
    // and leaves the device on, the second sees 1 and suspends it.
    if (power_count_.fetch_sub(1) == 1) device_->set_power_state(platform::D3);
}

void uvc_sensor::register_xu(platform::extension_unit xu) { xus_.push_back(std::move(xu)); }

void uvc_sensor::register_pu(ox2_option id) { register_option(id, std::make_shared<uvc_pu_option>(*this, id)); }

// Registers the control only after its range, its current value and a write of that same value
// have all succeeded. An implausible range or value drops it silently, an exception with a
// warning; register_pu makes none of these checks.
void uvc_sensor::try_register_pu(ox2_option id) {
    try {
        auto option = std::make_shared<uvc_pu_option>(*this, id);
        const auto range = option->get_range();
        // The negated comparison also refuses a NaN limit, and a control whose minimum equals its
        // maximum.
        if (!(range.min < range.max) || range.step <= 0 || range.def < range.min || range.def > range.max) return;
        const auto value = option->query();
        if (!(value >= range.min && value <= range.max)) return;
        option->set(value);
        register_option(id, option);
    } catch (...) {
        LOG_WARNING("Exception was thrown when inspecting properties of a sensor");
    }
}

ox2_extension uvc_sensor::stream_to_frame_types(ox2_stream stream) const {
    return stream == OX2_STREAM_DEPTH ? OX2_EXTENSION_DEPTH_FRAME : OX2_EXTENSION_VIDEO_FRAME;
}

namespace {

std::string fourcc_list(const std::set<uint32_t>& fourccs) {
    std::string text;
    for (auto fourcc : fourccs) text += platform::fourcc_to_text(fourcc) + " ";
    return text;
}

// Larger stream types first, then larger sizes, higher rates, colour RGB8, larger formats.
auto order_key(const stream_profile& p) {
    // Placed before the numeric format in the key, so RGB8 leads the colour formats of equal size
    // and rate whatever its enum value. Size outranks rate: within a stream type, 1280x720 at 30
    // sorts ahead of 640x480 at 60.
    const bool colour_rgb8 = p.stream == OX2_STREAM_COLOR && p.format == OX2_FORMAT_RGB8;
    return std::make_tuple(static_cast<int>(p.stream), p.width, p.height, p.fps, colour_rgb8,
                           static_cast<int>(p.format));
}

}  // namespace

stream_profiles uvc_sensor::init_stream_profiles() {
    power on(std::dynamic_pointer_cast<uvc_sensor>(shared_from_this()));
    device_modes = device_->get_profiles();

    std::set<uint32_t> unregistered, supported;
    std::vector<std::pair<stream_profile, std::shared_ptr<stream_profile_interface>>> made;
    for (const auto& mode : device_modes) {
        native_pixel_format pf;
        if (!try_get_pf(mode, pf)) {
            unregistered.insert(mode.format);
            continue;
        }
        supported.insert(mode.format);
        for (const auto& unpacker : pf.unpackers) {
            for (const auto& output : unpacker.outputs) {
                auto profile = std::make_shared<video_stream_profile>(mode);
                const auto size = output.stream_resolution({mode.width, mode.height});
                profile->set_dims(size.width, size.height);
                profile->set_stream_type(output.stream_desc.type);
                profile->set_stream_index(output.stream_desc.index);
                profile->set_format(output.format);
                profile->set_framerate(mode.fps);
                const auto key = to_profile(*profile);
                // Different native formats can unpack to the same output. The first one found is
                // kept along with the device mode it was built from, so the order of device_modes
                // decides which mode backs the profile.
                const bool duplicate =
                    std::any_of(made.begin(), made.end(), [&](const auto& m) { return m.first == key; });
                if (!duplicate) made.emplace_back(key, std::move(profile));
            }
        }
    }
    if (!unregistered.empty())
        LOG_WARNING("Unregistered Media formats : [ " << fourcc_list(unregistered) << "]; Supported: [ "
                                                      << fourcc_list(supported) << "]");

    std::sort(made.begin(), made.end(),
              [](const auto& a, const auto& b) { return order_key(a.first) > order_key(b.first); });
    stream_profiles result;
    for (auto& m : made) result.push_back(std::move(m.second));
    return result;
}

// With ignore_failures set, a mode that fails to close does not keep the later ones from being
// closed; otherwise the first failure ends the loop.
void uvc_sensor::close_modes(const std::vector<platform::stream_profile>& modes, bool ignore_failures) {
    for (const auto& mode : modes) {
        try {
            device_->close(mode);
        } catch (...) {
            if (!ignore_failures) throw;
            LOG_WARNING("Failed to close " << platform::to_text(mode) << " while undoing open");
        }
    }
}

std::vector<platform::stream_profile> uvc_sensor::get_committed_profiles() const {
    std::lock_guard<std::mutex> lock(committed_mutex_);
    return committed_profiles;
}

void uvc_sensor::reset_streaming() {
    source.flush();
    source.reset();
    timestamp_reader_->reset();
}

void uvc_sensor::open(const stream_profiles& requests) {
    std::lock_guard<std::mutex> lock(config_mutex_);
    if (streaming) throw wrong_api_call_sequence_exception("open(...) failed. UVC device is streaming!");
    if (opened) throw wrong_api_call_sequence_exception("open(...) failed. UVC device is already opened!");

    // Held in a local until the modes are committed: any exception before then releases the power
    // on the way out, after the catch block has closed modes on a device that is still powered.
    auto on = std::make_unique<power>(std::dynamic_pointer_cast<uvc_sensor>(shared_from_this()));
    source.init(md_parsers);
    source.set_sensor(std::dynamic_pointer_cast<sensor_interface>(shared_from_this()));

    const auto mappings = resolve_requests(requests);
    std::vector<platform::stream_profile> committed;
    try {
        for (const auto& mapping : mappings) {
            // A mode joins the list only once its commit has succeeded. If the third of three
            // fails, the first two are closed and the third is left alone.
            device_->probe_and_commit(mapping.profile, make_frame_routine(mapping), 4);
            committed.push_back(mapping.profile);
        }
        {
            std::lock_guard<std::mutex> committed_lock(committed_mutex_);
            committed_profiles = committed;
        }
        // Called after committed_mutex_ is released, so the hook can call get_committed_profiles
        // without deadlocking.
        if (open_hook) open_hook(committed_profiles);
    } catch (...) {
        // Nothing of a failed open stays committed on the device.
        close_modes(committed, true);
        throw;
    }

    power_ref_ = std::move(on);
    opened = true;
    try {
        // The device's callback holds only a weak reference, so it neither keeps the processor
        // alive nor calls one that is gone.
        std::weak_ptr<notifications_processor> notifications = notifications_;
        device_->stream_on([notifications](const notification& n) {
            if (auto processor = notifications.lock()) processor->raise_notification(n);
        });
    } catch (...) {
        close_modes(committed_profiles, true);
        reset_streaming();
        power_ref_.reset();
        opened = false;
        throw;
    }
    set_active_streams(requests);
}

void uvc_sensor::close() {
    std::lock_guard<std::mutex> lock(config_mutex_);
    if (streaming) throw wrong_api_call_sequence_exception("close() failed. UVC device is streaming!");
    if (!opened) throw wrong_api_call_sequence_exception("close() failed. UVC device was not opened!");
    // A failure leaves here at once, with the sensor still marked opened and its power reference
    // kept. The power is given back only after the modes are closed.
    close_modes(committed_profiles, false);
    reset_streaming();
    power_ref_.reset();
    opened = false;
    set_active_streams({});
}

void uvc_sensor::start(std::shared_ptr<ox2_frame_callback> callback) {
    std::lock_guard<std::mutex> lock(config_mutex_);
    if (streaming)
        throw wrong_api_call_sequence_exception("start_streaming(...) failed. UVC device is already streaming!");
    if (!opened) throw wrong_api_call_sequence_exception("start_streaming(...) failed. UVC device was not opened!");
    // The callback and the flag are in place before start_callbacks, since a frame can arrive
    // before that call returns.
    source.set_callback(std::move(callback));
    streaming = true;
    try {
        raise_on_before_streaming_changes(true);
        device_->start_callbacks();
    } catch (...) {
        // A failed start leaves the sensor opened and not streaming, without the callback.
        streaming = false;
        // Caught separately so that a failing handler cannot replace the exception that made start
        // fail.
        try {
            raise_on_before_streaming_changes(false);
        } catch (...) {
            LOG_WARNING("A before-streaming-changes handler failed while undoing start");
        }
        source.set_callback(nullptr);
        throw;
    }
}

void uvc_sensor::stop() {
    std::lock_guard<std::mutex> lock(config_mutex_);
    if (!streaming) throw wrong_api_call_sequence_exception("stop_streaming() failed. UVC device is not streaming!");
    streaming = false;
    device_->stop_callbacks();
    // The handlers hear of the stop only after the device's callbacks have been stopped.
    raise_on_before_streaming_changes(false);
}

}  // namespace liborvix
