/*
 * Passes operations on to the live device or watcher and, as a rule, then stores a call keyed by
 * entity and operation. Bulk data goes into blobs, and the call's parameters keep the blob numbers
 * beside small values and flags. An exception from an operation becomes a failure call and still
 * reaches the caller. Frames, samples and device changes flow the other way: a callback wrapped
 * around the caller's own stores the data, then hands it on. These wrappers hold the shared
 * recorder or store instead of the device, so they do not depend on its lifetime.
 */
#include "mock/record-devices.h"

#include <cstring>

#include "mock/record-call.h"

namespace liborvix {
namespace platform {

namespace {

int save_bytes(recording& store, const std::vector<uint8_t>& bytes) { return store.save_blob(bytes.data(), bytes.size()); }

// A name as the replay compares it: the text and its terminating zero.
int save_name(recording& store, const std::string& name) { return store.save_blob(name.c_str(), name.size() + 1); }

// The blob is the four fields as 32-bit values, lowest byte first on any host: a width of 640
// (0x280) becomes the bytes 80 02 00 00. Field order and width are part of the stored form, so a
// change here makes new recordings unlike old ones.
int save_profile(recording& store, const stream_profile& profile) {
    uint8_t bytes[16];
    const uint32_t fields[] = {profile.width, profile.height, profile.fps, profile.format};
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(fields[i] >> (8 * b));
    return store.save_blob(bytes, sizeof bytes);
}

// How frames are stored: the pixels' storage kind, their blob and the byte count to keep.
struct stored_pixels {
    // -1 means that no pixel blob was stored.
    int32_t blob = -1;
    int32_t kind = 0;  // 0 none, 1 raw, 2 compressed
    // The length of the stored blob, or the frame's own size when the pixels are not kept.
    int32_t size = 0;
};

stored_pixels store_pixels(const call_recorder& recorder, const frame_object& frame) {
    recording& store = *recorder.store;
    const auto size = static_cast<size_t>(frame.frame_size);
    switch (recorder.mode) {
    case OX2_RECORDING_MODE_SIZE_ONLY:
        return {-1, 0, static_cast<int32_t>(size)};
    case OX2_RECORDING_MODE_RAW:
        return {store.save_blob(frame.pixels, size), 1, static_cast<int32_t>(size)};
    default: {
        // Modes other than the two above compress. The size kept is the encoded one: a frame of
        // 1000 bytes that encodes to 300 is stored with size 300, while the size-only and raw
        // modes would store 1000.
        const auto encoded = recorder.compression->encode(frame.pixels, size);
        return {save_bytes(store, encoded), 2, static_cast<int32_t>(encoded.size())};
    }
    }
}

// Saves the profile, pixels and metadata before adding the call that refers to them. If a save
// throws, no frame call is added here, and the wrapper in probe_and_commit stores a failure under
// the same key.
void record_frame(const call_recorder& recorder, int32_t entity, const stream_profile& profile,
                  const frame_object& frame) {
    recording& store = *recorder.store;
    const int profile_blob = save_profile(store, profile);
    const stored_pixels pixels = store_pixels(recorder, frame);
    const int metadata_blob = store.save_blob(frame.metadata, frame.metadata_size);
    store.add_call({entity, call_type::uvc_frame}, [&](call& c) {
        c.param1 = profile_blob;
        c.param2 = pixels.blob;
        c.param3 = pixels.kind;
        c.param4 = pixels.size;
        c.param5 = metadata_blob;
        c.param6 = frame.metadata_size;
    });
}

// The sample's data is kept whole and uncompressed; the recording mode is not passed to this
// function. The sensor is identified by its name in the call's text.
void record_sample(recording& store, int32_t entity, const sensor_data& sample) {
    const int data_blob = store.save_blob(sample.fo.pixels, static_cast<size_t>(sample.fo.frame_size));
    const int metadata_blob = store.save_blob(sample.fo.metadata, sample.fo.metadata_size);
    store.add_call({entity, call_type::hid_sample}, [&](call& c) {
        c.param1 = data_blob;
        c.param2 = metadata_blob;
        c.txt = sample.sensor.name;
    });
}

// Writes one line for each profile in the given order, so `gyro` at an integer frequency of 200
// becomes `gyro@200` and a line break. The same profiles in another order give different bytes,
// and an empty list gives none.
std::vector<uint8_t> profiles_text(const std::vector<hid_profile>& profiles) {
    std::string text;
    for (const auto& p : profiles) text += p.sensor_name + "@" + std::to_string(p.frequency) + "\n";
    return {text.begin(), text.end()};
}

// Stores a range the way every range is stored: blobs default, min, max, step for extension
// units (`def_first`), min, max, step, default for processing units.
void fill_range(recording& store, call& c, const control_range& range, bool def_first) {
    // Both layouts save the blobs in the same order and differ only in the parameters that receive
    // them. The callers run this inside add_call's filler, so the store has to accept save_blob
    // calls at that point.
    const int def = save_bytes(store, range.def), min = save_bytes(store, range.min),
              max = save_bytes(store, range.max), step = save_bytes(store, range.step);
    if (def_first) {
        c.param2 = def, c.param3 = min, c.param4 = max, c.param5 = step;
    } else {
        c.param2 = min, c.param3 = max, c.param4 = step, c.param5 = def;
    }
}

}  // namespace

// ---- UVC -----------------------------------------------------------------------------------

record_uvc_device::record_uvc_device(std::shared_ptr<uvc_device> source, int32_t entity_id,
                                     std::shared_ptr<call_recorder> recorder)
    : source_(std::move(source)), entity_id_(entity_id), recorder_(std::move(recorder)) {}

// Binds this device's entity number to the operation's key. The return type is deduced from the
// body, so this definition has to stay above the methods that use it.
template <class Operation>
auto record_uvc_device::recorded(call_type type, Operation&& operation) const {
    return run_recorded(*recorder_->store, {entity_id_, type}, std::forward<Operation>(operation));
}

// The profile is stored, as a one-element list, only after the source has accepted it; a refusal
// by exception leaves a failure call instead. The caller's buffer count is not used, and the
// source is asked for 4.
void record_uvc_device::probe_and_commit(stream_profile profile, frame_callback callback, int) {
    recorded(call_type::probe_and_commit, [&] {
        // Copies for the frame callback, which must not reach through `this`: the source may keep
        // the callback longer than this device lives.
        auto recorder = recorder_;
        const int32_t entity = entity_id_;
        source_->probe_and_commit(
                profile,
                [recorder, entity, callback](stream_profile p, frame_object frame, std::function<void()> done) {
                    // The frame is stored first, so its call precedes calls that the user's
                    // callback makes, and the pixels are read before that callback receives
                    // `done`. If the callback throws, the frame call stays and a failure call with
                    // the same key follows it.
                    run_recorded(*recorder->store, {entity, call_type::uvc_frame}, [&] {
                        record_frame(*recorder, entity, p, frame);
                        callback(p, frame, std::move(done));
                    });
                },
                4);
        recorder_->store->save_stream_profiles({profile}, {entity_id_, call_type::probe_and_commit});
    });
}

// The call is added once the source has returned, so frames that arrive during the start can stand
// before it in the history. The error handler goes to the source unwrapped, and what it reports is
// not recorded.
void record_uvc_device::stream_on(error_handler handler) {
    recorded(call_type::stream_on, [&] {
        source_->stream_on(std::move(handler));
        recorder_->store->add_call({entity_id_, call_type::stream_on});
    });
}

void record_uvc_device::start_callbacks() {
    recorded(call_type::start_callbacks, [&] {
        source_->start_callbacks();
        recorder_->store->add_call({entity_id_, call_type::start_callbacks});
    });
}

void record_uvc_device::stop_callbacks() {
    recorded(call_type::stop_callbacks, [&] {
        source_->stop_callbacks();
        recorder_->store->add_call({entity_id_, call_type::stop_callbacks});
    });
}

// Like probe_and_commit, keeps the profile as a one-element list, after the source has closed the
// stream.
void record_uvc_device::close(stream_profile profile) {
    recorded(call_type::close, [&] {
        source_->close(profile);
        recorder_->store->save_stream_profiles({profile}, {entity_id_, call_type::close});
    });
}

// The state is stored as its integer value, so renumbering the enum would change the meaning of
// existing recordings. The same holds for the USB specification, the options and the report field
// stored further down.
void record_uvc_device::set_power_state(power_state state) {
    recorded(call_type::set_power_state, [&] {
        source_->set_power_state(state);
        recorder_->store->add_call({entity_id_, call_type::set_power_state},
                                   [&](call& c) { c.param1 = static_cast<int32_t>(state); });
    });
}

power_state record_uvc_device::get_power_state() const {
    return recorded(call_type::get_power_state, [&] {
        const power_state state = source_->get_power_state();
        recorder_->store->add_call({entity_id_, call_type::get_power_state},
                                   [&](call& c) { c.param1 = static_cast<int32_t>(state); });
        return state;
    });
}

// Only the call itself is stored. The extension unit is not part of the history here or in the
// calls below, which keep the control number and the data.
void record_uvc_device::init_xu(const extension_unit& xu) {
    recorded(call_type::init_xu, [&] {
        source_->init_xu(xu);
        recorder_->store->add_call({entity_id_, call_type::init_xu});
    });
}

// The plain forms run through the timed ones with a zero timeout, so one place stores both. The
// timeout is not recorded, and the two forms look alike in the history.
bool record_uvc_device::set_xu(const extension_unit& xu, uint8_t control, const uint8_t* data, int length) {
    return set_xu_within(xu, control, data, length, std::chrono::milliseconds(0));
}

bool record_uvc_device::get_xu(const extension_unit& xu, uint8_t control, uint8_t* data, int length) const {
    return get_xu_within(xu, control, data, length, std::chrono::milliseconds(0));
}

bool record_uvc_device::set_xu_within(const extension_unit& xu, uint8_t control, const uint8_t* data, int length,
                                      std::chrono::milliseconds timeout) {
    return recorded(call_type::set_xu, [&] {
        const bool ok = source_->set_xu_within(xu, control, data, length, timeout);
        // A write answered with false is stored too, with its bytes and a result flag of 0; only
        // an exception takes the failure path. `data` must hold at least `length` bytes, since all
        // of them are saved.
        const int blob = recorder_->store->save_blob(data, static_cast<size_t>(length));
        recorder_->store->add_call({entity_id_, call_type::set_xu}, [&](call& c) {
            c.param1 = control;
            c.param2 = blob;
            c.param3 = ok ? 1 : 0;
        });
        return ok;
    });
}

bool record_uvc_device::get_xu_within(const extension_unit& xu, uint8_t control, uint8_t* data, int length,
                                      std::chrono::milliseconds timeout) const {
    return recorded(call_type::get_xu, [&] {
        const bool ok = source_->get_xu_within(xu, control, data, length, timeout);
        // Has to follow the source's call, which is what fills the buffer. All `length` bytes are
        // saved even for a false answer, and the blob then holds whatever the buffer contains at
        // that point.
        const int blob = recorder_->store->save_blob(data, static_cast<size_t>(length));
        recorder_->store->add_call({entity_id_, call_type::get_xu}, [&](call& c) {
            c.param1 = control;
            c.param2 = blob;
            c.param3 = ok ? 1 : 0;
        });
        return ok;
    });
}

control_range record_uvc_device::get_xu_range(const extension_unit& xu, uint8_t control, int length) const {
    return recorded(call_type::get_xu_range, [&] {
        auto range = source_->get_xu_range(xu, control, length);
        auto& store = *recorder_->store;
        store.add_call({entity_id_, call_type::get_xu_range}, [&](call& c) {
            c.param1 = control;
            fill_range(store, c, range, true);
        });
        return range;
    });
}

bool record_uvc_device::get_pu(ox2_option opt, int32_t& value) const {
    return recorded(call_type::get_pu, [&] {
        const bool ok = source_->get_pu(opt, value);
        recorder_->store->add_call({entity_id_, call_type::get_pu}, [&](call& c) {
            c.param1 = static_cast<int32_t>(opt);
            // Taken after the source had its chance to write through the reference; for a false
            // answer it is whatever the caller's variable then holds.
            c.param2 = value;
            c.param3 = ok ? 1 : 0;
        });
        return ok;
    });
}

bool record_uvc_device::set_pu(ox2_option opt, int32_t value) {
    return recorded(call_type::set_pu, [&] {
        const bool ok = source_->set_pu(opt, value);
        recorder_->store->add_call({entity_id_, call_type::set_pu}, [&](call& c) {
            c.param1 = static_cast<int32_t>(opt);
            c.param2 = value;
            c.param3 = ok ? 1 : 0;
        });
        return ok;
    });
}

control_range record_uvc_device::get_pu_range(ox2_option opt) const {
    return recorded(call_type::get_pu_range, [&] {
        auto range = source_->get_pu_range(opt);
        auto& store = *recorder_->store;
        store.add_call({entity_id_, call_type::get_pu_range}, [&](call& c) {
            c.param1 = static_cast<int32_t>(opt);
            // For a range of 0 to 100 with step 1 and default 50, param2 to param5 refer to the
            // blobs of 0, 100, 1 and 50. get_xu_range would store the same range as 50, 0, 100 and
            // 1.
            fill_range(store, c, range, false);
        });
        return range;
    });
}

std::vector<stream_profile> record_uvc_device::get_profiles() const {
    return recorded(call_type::get_profiles, [&] {
        auto profiles = source_->get_profiles();
        recorder_->store->save_stream_profiles(profiles, {entity_id_, call_type::get_profiles});
        return profiles;
    });
}

// The call is added after the source's lock has been obtained, so its place in the history
// reflects when the lock was gained and not when it was asked for.
void record_uvc_device::lock() const {
    recorded(call_type::lock, [&] {
        source_->lock();
        recorder_->store->add_call({entity_id_, call_type::lock});
    });
}

void record_uvc_device::unlock() const {
    recorded(call_type::unlock, [&] {
        source_->unlock();
        recorder_->store->add_call({entity_id_, call_type::unlock});
    });
}

std::string record_uvc_device::get_device_location() const {
    return recorded(call_type::get_device_location, [&] {
        auto location = source_->get_device_location();
        recorder_->store->add_call({entity_id_, call_type::get_device_location}, [&](call& c) { c.txt = location; });
        return location;
    });
}

usb_spec record_uvc_device::get_usb_specification() const {
    return recorded(call_type::get_usb_specification, [&] {
        const usb_spec spec = source_->get_usb_specification();
        recorder_->store->add_call({entity_id_, call_type::get_usb_specification},
                                   [&](call& c) { c.param1 = static_cast<int32_t>(spec); });
        return spec;
    });
}

// ---- USB -----------------------------------------------------------------------------------

record_usb_device::record_usb_device(std::shared_ptr<usb_device> source, int32_t entity_id,
                                     std::shared_ptr<call_recorder> recorder)
    : source_(std::move(source)), entity_id_(entity_id), recorder_(std::move(recorder)) {}

// Request and reply are saved as two blobs after the exchange, along with the timeout and the
// response flag. If the source throws, the history keeps only the key and the error text, without
// the request bytes.
std::vector<uint8_t> record_usb_device::send_receive(const std::vector<uint8_t>& data, int timeout_ms,
                                                     bool require_response) {
    auto& store = *recorder_->store;
    return run_recorded(store, {entity_id_, call_type::send_receive}, [&] {
        auto reply = source_->send_receive(data, timeout_ms, require_response);
        const int sent = save_bytes(store, data), received = save_bytes(store, reply);
        store.add_call({entity_id_, call_type::send_receive}, [&](call& c) {
            c.param1 = sent;
            c.param2 = received;
            c.param3 = timeout_ms;
            c.param4 = require_response ? 1 : 0;
        });
        return reply;
    });
}

// ---- HID -----------------------------------------------------------------------------------

record_hid_device::record_hid_device(std::shared_ptr<hid_device> source, int32_t entity_id,
                                     std::shared_ptr<call_recorder> recorder)
    : source_(std::move(source)), entity_id_(entity_id), recorder_(std::move(recorder)) {}

// As for the UVC device, this has to be defined before its callers because its return type is
// deduced.
template <class Operation>
auto record_hid_device::recorded(call_type type, Operation&& operation) {
    return run_recorded(*recorder_->store, {entity_id_, type}, std::forward<Operation>(operation));
}

void record_hid_device::open(const std::vector<hid_profile>& hid_profiles) {
    recorded(call_type::hid_open, [&] {
        source_->open(hid_profiles);
        const int blob = save_bytes(*recorder_->store, profiles_text(hid_profiles));
        recorder_->store->add_call({entity_id_, call_type::hid_open}, [&](call& c) { c.param1 = blob; });
    });
}

void record_hid_device::close() {
    recorded(call_type::hid_close, [&] {
        source_->close();
        recorder_->store->add_call({entity_id_, call_type::hid_close});
    });
}

void record_hid_device::stop_capture() {
    recorded(call_type::hid_stop_capture, [&] {
        source_->stop_capture();
        recorder_->store->add_call({entity_id_, call_type::hid_stop_capture});
    });
}

void record_hid_device::start_capture(std::function<void(const sensor_data&)> callback) {
    recorded(call_type::hid_start_capture, [&] {
        auto store = recorder_->store;
        const int32_t entity = entity_id_;
        // The wrapper stores each sample before the caller's callback sees it, and owns copies of
        // the store pointer, entity number and callback. If the callback throws, the sample stays
        // recorded, a failure call is added and the exception goes on to the source.
        source_->start_capture([store, entity, callback](const sensor_data& sample) {
            run_recorded(*store, {entity, call_type::hid_sample}, [&] {
                record_sample(*store, entity, sample);
                callback(sample);
            });
        });
    });
}

std::vector<hid_sensor> record_hid_device::get_sensors() {
    return recorded(call_type::hid_get_sensors, [&] {
        auto sensors = source_->get_sensors();
        recorder_->store->save_hid_sensors(sensors, {entity_id_, call_type::hid_get_sensors});
        return sensors;
    });
}

std::vector<uint8_t> record_hid_device::get_custom_report_data(const std::string& custom_sensor_name,
                                                               const std::string& report_name,
                                                               custom_sensor_report_field report_field) {
    return recorded(call_type::hid_get_custom_report_data, [&] {
        auto bytes = source_->get_custom_report_data(custom_sensor_name, report_name, report_field);
        auto& store = *recorder_->store;
        // The names include their terminating zero: `abc` takes four bytes, and an empty name
        // still gives a blob of one byte. The report data is saved without such an ending.
        const int data = save_bytes(store, bytes), sensor = save_name(store, custom_sensor_name),
                  report = save_name(store, report_name);
        store.add_call({entity_id_, call_type::hid_get_custom_report_data}, [&](call& c) {
            c.param1 = data;
            c.param2 = sensor;
            c.param3 = report;
            c.param4 = static_cast<int32_t>(report_field);
        });
        return bytes;
    });
}

// ---- device watcher ------------------------------------------------------------------------

record_device_watcher::record_device_watcher(std::shared_ptr<device_watcher> source,
                                             std::shared_ptr<call_recorder> recorder)
    : source_(std::move(source)), recorder_(std::move(recorder)) {}

// Stops the source so that a watcher dropped while running is ended. A failure has already been
// stored by run_recorded inside stop, and it is swallowed here because an exception leaving a
// destructor would end the program.
record_device_watcher::~record_device_watcher() {
    try {
        stop();
    } catch (...) {
    }
}

void record_device_watcher::start(device_changed_callback callback) {
    run_recorded(*recorder_->store, {0, call_type::device_watcher_start}, [&] {
        auto store = recorder_->store;
        // The change is stored before the callback runs, so calls that the callback makes in
        // response come after it in the history. The lambda shares ownership of the store and does
        // not touch the watcher. An exception from the callback goes to the source without
        // becoming a failure call, since run_recorded covers only the start itself.
        source_->start([store, callback](backend_device_group old, backend_device_group curr) {
            store->save_device_changed_data(old, curr, {0, call_type::device_changed_event});
            callback(old, curr);
        });
    });
}

// Uses entity 0, like the backend's own calls, because a watcher gets no entity number. The
// destructor also comes through here, so the source's stop is called again after an explicit stop.
void record_device_watcher::stop() {
    run_recorded(*recorder_->store, {0, call_type::device_watcher_stop}, [&] { source_->stop(); });
}

}  // namespace platform
}  // namespace liborvix
