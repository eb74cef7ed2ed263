/*
 * Plays back UVC, HID and USB devices from a recording. A control call looks up a recorded call of
 * its type and entity, may compare arguments, and returns what was recorded, often through blob
 * indices held in the params. Frames and samples are pushed instead, by a thread per device that
 * goes round the recorded ones until stopped. For UVC, probe_and_commit puts a stream on the
 * committed list, stream_on moves it to the active list, which the thread serves, and close
 * removes it.
 */
#include "mock/playback-devices.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "exceptions.h"
#include "log.h"

namespace liborvix {
namespace platform {

namespace {

// A UVC thread waits this long after a round without a frame, a HID thread after every round,
// which caps samples at about 1000 a second.
constexpr std::chrono::milliseconds idle_pause{1};

[[noreturn]] void mismatch(call_type type, int32_t entity) {
    throw playback_backend_exception("Recording history mismatch!", static_cast<int>(type), entity);
}

// A negative length matches nothing; a zero length matches an empty blob without touching data,
// which may then be null.
bool same_bytes(const std::vector<uint8_t>& blob, const uint8_t* data, int length) {
    return length >= 0 && blob.size() == static_cast<size_t>(length) &&
           (length == 0 || std::memcmp(blob.data(), data, blob.size()) == 0);
}

// A recorded name: the text before the blob's zero byte; a blob without one names nothing.
std::optional<std::string> recorded_name(const std::vector<uint8_t>& blob) {
    // The bytes 'a', 'b', 0, 'c' name "ab". An empty optional equals no string, so a record
    // without a zero byte never matches a requested name.
    const auto zero = std::find(blob.begin(), blob.end(), uint8_t{0});
    if (zero == blob.end()) return std::nullopt;
    return std::string(blob.begin(), zero);
}

// All four are blob indices, and the recorded calls order them differently: get_xu_range keeps the
// default first, in param2, get_pu_range keeps it last, in param5.
control_range range_of(const recording& rec, int min, int max, int step, int def) {
    control_range range;
    range.min = rec.blob(min);
    range.max = rec.blob(max);
    range.step = rec.blob(step);
    range.def = rec.blob(def);
    return range;
}

// The bytes of one replayed frame; they live until the receiver runs the frame's continuation.
struct frame_buffers {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> metadata;
};

}  // namespace

// ---- UVC -----------------------------------------------------------------------------------

playback_uvc_device::playback_uvc_device(std::shared_ptr<recording> rec, int32_t entity_id)
    : recording_(std::move(rec)), entity_id_(entity_id) {}

playback_uvc_device::~playback_uvc_device() {
    {
        // Changed under idle_mutex_ so the thread can't test running_, miss the wake-up and sleep
        // on. The join then waits for a frame callback in progress.
        std::lock_guard<std::mutex> lock(idle_mutex_);
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

const call& playback_uvc_device::find(call_type type, const recording::predicate& accept) const {
    return recording_->find_call(type, entity_id_, accept);
}

// A frame's param1 is the index of a 16-byte blob with four little-endian 32-bit numbers. An error
// mark, an index out of range or another size gives no profile; such a frame equals no active
// stream and is never delivered.
std::optional<stream_profile> playback_uvc_device::get_profile(const call& frame) const {
    if (frame.had_errors || frame.param1 < 0 || static_cast<size_t>(frame.param1) >= recording_->blob_count())
        return std::nullopt;
    const auto& bytes = recording_->blob(frame.param1);
    if (bytes.size() != 16) return std::nullopt;
    uint32_t fields[4];
    // Bytes 80 02 00 00 (hex) give 0x280, 640, on a host of either byte order.
    for (int i = 0; i < 4; ++i)
        fields[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
                    uint32_t(bytes[4 * i + 3]) << 24;
    return stream_profile{fields[0], fields[1], fields[2], fields[3]};
}

void playback_uvc_device::check_single_profile(const call& c, const stream_profile& profile, call_type type) const {
    const auto recorded = recording_->load_list(recording_->profiles(), c);
    if (recorded.size() != 1 || recorded.front() != profile) mismatch(type, entity_id_);
}

void playback_uvc_device::probe_and_commit(stream_profile profile, frame_callback callback, int) {
    if (!callback) throw invalid_value_exception("probe_and_commit needs a frame callback");
    // Checked before the lists change, so a mismatch leaves the streams as they were.
    check_single_profile(find(call_type::probe_and_commit), profile, call_type::probe_and_commit);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // An active stream of this profile stops here; the new callback gets frames only after the
    // next stream_on.
    active_streams_.erase(std::remove_if(active_streams_.begin(), active_streams_.end(),
                                         [&](const stream& s) { return s.first == profile; }),
                          active_streams_.end());
    committed_streams_.emplace_back(profile, std::move(callback));
}

void playback_uvc_device::stream_on(error_handler) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    find(call_type::stream_on);
    active_streams_.insert(active_streams_.end(), committed_streams_.begin(), committed_streams_.end());
    committed_streams_.clear();
    // One thread serves all streams of the device. It starts with the first of them and runs until
    // the destructor, so a later stream_on only extends the list.
    if (!thread_.joinable() && !active_streams_.empty()) thread_ = std::thread([this] { callback_thread(); });
}

// Neither call touches the frame thread; delivery depends on the active list alone.
void playback_uvc_device::start_callbacks() { find(call_type::start_callbacks); }
void playback_uvc_device::stop_callbacks() { find(call_type::stop_callbacks); }

void playback_uvc_device::close(stream_profile profile) {
    check_single_profile(find(call_type::close), profile, call_type::close);
    // The frame thread holds mutex_ through each callback, so closing from another thread waits
    // for the running one, and no frame of the profile follows until it is committed again. The
    // mutex is recursive to let a callback close its own stream.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    active_streams_.erase(std::remove_if(active_streams_.begin(), active_streams_.end(),
                                         [&](const stream& s) { return s.first == profile; }),
                          active_streams_.end());
}

void playback_uvc_device::set_power_state(power_state state) {
    find(call_type::set_power_state, [&](const call& c) { return c.param1 == static_cast<int32_t>(state); });
}

power_state playback_uvc_device::get_power_state() const {
    return static_cast<power_state>(find(call_type::get_power_state).param1);
}

void playback_uvc_device::init_xu(const extension_unit&) { find(call_type::init_xu); }

bool playback_uvc_device::set_xu(const extension_unit&, uint8_t control, const uint8_t* data, int length) {
    // Only the control number steers the search, and differing bytes are a mismatch afterwards;
    // set_pu makes the value part of the search instead. param3 holds the recorded result.
    const call& c = find(call_type::set_xu, [&](const call& r) { return r.param1 == control; });
    if (!same_bytes(recording_->blob(c.param2), data, length)) mismatch(call_type::set_xu, entity_id_);
    return c.param3 != 0;
}

bool playback_uvc_device::get_xu(const extension_unit&, uint8_t control, uint8_t* data, int length) const {
    // The search has no condition here: control and exact length are compared after it, and data
    // is written only when both agree.
    const call& c = find(call_type::get_xu);
    const auto& bytes = recording_->blob(c.param2);
    if (c.param1 != control || length < 0 || bytes.size() != static_cast<size_t>(length))
        mismatch(call_type::get_xu, entity_id_);
    std::copy(bytes.begin(), bytes.end(), data);
    return c.param3 != 0;
}

control_range playback_uvc_device::get_xu_range(const extension_unit&, uint8_t control, int) const {
    const call& c = find(call_type::get_xu_range, [&](const call& r) { return r.param1 == control; });
    return range_of(*recording_, c.param3, c.param4, c.param5, c.param2);
}

bool playback_uvc_device::get_pu(ox2_option opt, int32_t& value) const {
    const call& c = find(call_type::get_pu, [&](const call& r) { return r.param1 == static_cast<int32_t>(opt); });
    // Set even when the recorded result, in param3, was false.
    value = c.param2;
    return c.param3 != 0;
}

bool playback_uvc_device::set_pu(ox2_option opt, int32_t value) {
    const call& c = find(call_type::set_pu, [&](const call& r) {
        return r.param1 == static_cast<int32_t>(opt) && r.param2 == value;
    });
    return c.param3 != 0;
}

control_range playback_uvc_device::get_pu_range(ox2_option opt) const {
    const call& c =
            find(call_type::get_pu_range, [&](const call& r) { return r.param1 == static_cast<int32_t>(opt); });
    return range_of(*recording_, c.param2, c.param3, c.param4, c.param5);
}

std::vector<stream_profile> playback_uvc_device::get_profiles() const {
    return recording_->load_list(recording_->profiles(), find(call_type::get_profiles));
}

// Replays recorded calls only: these two take no mutex and keep no other caller out.
void playback_uvc_device::lock() const { find(call_type::lock); }
void playback_uvc_device::unlock() const { find(call_type::unlock); }
std::string playback_uvc_device::get_device_location() const { return find(call_type::get_device_location).txt; }
usb_spec playback_uvc_device::get_usb_specification() const {
    return static_cast<usb_spec>(find(call_type::get_usb_specification).param1);
}

void playback_uvc_device::callback_thread() {
    while (running_) {
        bool delivered = false;
        try {
            delivered = run_frame_pass();
        } catch (const std::exception& e) {
            LOG_WARNING("Replayed frame failed: " << e.what());
        }
        // Also reached with false after an exception, so a frame that keeps throwing does not spin
        // the thread. After a delivery the next pass follows at once.
        if (!delivered) idle();
    }
}

void playback_uvc_device::idle() {
    // mutex_ is free during this wait, so commits and closes get in.
    std::unique_lock<std::mutex> lock(idle_mutex_);
    wake_.wait_for(lock, idle_pause, [this] { return !running_; });
}

// The device's own next call decides: the call right after its cursor may be a frame of another
// device streaming at the same time, which must not hold this device's frames back. A frame of no
// active stream stays next; at the end of the run the hand-out starts over.
bool playback_uvc_device::run_frame_pass() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::optional<stream> target;
    const call* frame = recording_->cycle_calls(call_type::uvc_frame, entity_id_, [&](const call& next) {
        const auto profile = get_profile(next);
        for (const auto& entry : active_streams_)
            if (profile == entry.first) {
                // Copied out: the callback may close its own stream, which changes the list.
                target = entry;
                return true;
            }
        return false;
    });
    if (!frame) return false;
    auto buffers = std::make_shared<frame_buffers>();
    // param3 tells how the pixels were kept: 0 only their size, replayed as param4 zero bytes; 1
    // unchanged, in blob param2; otherwise compressed in that blob, where a size that is not a
    // multiple of 4 comes back padded, 10 bytes as 12.
    if (frame->param3 == 0)
        buffers->pixels.assign(static_cast<size_t>(frame->param4), 0);
    else if (frame->param3 == 1)
        buffers->pixels = recording_->blob(frame->param2);
    else
        buffers->pixels = decoder_.decode(recording_->blob(frame->param2));
    buffers->metadata = recording_->blob(frame->param5);

    frame_object fo;
    fo.frame_size = buffers->pixels.size();
    fo.metadata_size = static_cast<uint8_t>(buffers->metadata.size());
    fo.pixels = buffers->pixels.data();
    fo.metadata = buffers->metadata.data();
    // fo points into the buffers, and the continuation holds a share in them, so the pixels stay
    // valid after the callback returns; running it gives that share up.
    target->second(target->first, fo, [buffers]() mutable { buffers.reset(); });
    return true;
}

// ---- HID -----------------------------------------------------------------------------------

playback_hid_device::playback_hid_device(std::shared_ptr<recording> rec, int32_t entity_id)
    : recording_(std::move(rec)), entity_id_(entity_id) {}

playback_hid_device::~playback_hid_device() { join_capture(); }

void playback_hid_device::join_capture() {
    if (capture_) capture_->running = false;
    if (!thread_.joinable()) return;
    // A sample callback may end its own capture, and a thread can't join itself. Detached, it
    // finishes its round, finds running cleared and leaves, using only the capture object it
    // shares, not the device.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void playback_hid_device::open(const std::vector<hid_profile>&) {
    recording_->find_call(call_type::hid_open, entity_id_);
}

void playback_hid_device::close() {
    recording_->find_call(call_type::hid_close, entity_id_);
    // Taken by start_capture and stop_capture too, so thread_ is not started and joined at once.
    // Unless close is called from the callback itself, no sample of this capture follows its
    // return.
    std::lock_guard<std::mutex> lock(mutex_);
    join_capture();
}

void playback_hid_device::stop_capture() {
    recording_->find_call(call_type::hid_stop_capture, entity_id_);
    std::lock_guard<std::mutex> lock(mutex_);
    join_capture();
}

void playback_hid_device::start_capture(std::function<void(const sensor_data&)> callback) {
    if (!callback) throw invalid_value_exception("start_capture needs a capture callback");
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) throw wrong_api_call_sequence_exception("HID capture is already running");
    // A new object for each run: setting running back to true in the old one would revive a
    // detached thread that has not left yet.
    capture_ = std::make_shared<capture>();
    capture_->replayed = recording_;
    capture_->entity_id = entity_id_;
    capture_->callback = std::move(callback);
    // The thread gets its own share in the capture and no pointer to the device, which may be gone
    // first.
    thread_ = std::thread([c = capture_] { callback_thread(c); });
}

std::vector<hid_sensor> playback_hid_device::get_sensors() {
    return recording_->load_list(recording_->hid_sensors(), recording_->find_call(call_type::hid_get_sensors, entity_id_));
}

std::vector<uint8_t> playback_hid_device::get_custom_report_data(const std::string& custom_sensor_name,
                                                                 const std::string& report_name,
                                                                 custom_sensor_report_field report_field) {
    const call& c = recording_->find_call(call_type::hid_get_custom_report_data, entity_id_, [&](const call& r) {
        return recorded_name(recording_->blob(r.param2)) == custom_sensor_name &&
               recorded_name(recording_->blob(r.param3)) == report_name &&
               r.param4 == static_cast<int32_t>(report_field);
    });
    return recording_->blob(c.param1);
}

void playback_hid_device::callback_thread(const std::shared_ptr<capture>& capture) {
    auto& replayed = *capture->replayed;
    while (capture->running) {
        try {
            const call* c = replayed.cycle_calls(call_type::hid_sample, capture->entity_id);
            if (c && !c->had_errors) {
                // Local to this round: the sample points into these copies and carries no
                // continuation, so the callback must copy what it wants to keep.
                const std::vector<uint8_t> data = replayed.blob(c->param1);
                const std::vector<uint8_t> metadata = replayed.blob(c->param2);
                sensor_data sample;
                sample.sensor.name = c->txt;
                sample.fo.frame_size = data.size();
                sample.fo.metadata_size = static_cast<uint8_t>(metadata.size());
                sample.fo.pixels = data.data();
                sample.fo.metadata = metadata.data();
                capture->callback(sample);
            }
        } catch (const std::exception& e) {
            LOG_WARNING("Replayed sample failed: " << e.what());
        }
        std::this_thread::sleep_for(idle_pause);
    }
}

// ---- USB -----------------------------------------------------------------------------------

std::vector<uint8_t> playback_usb_device::send_receive(const std::vector<uint8_t>& data, int timeout_ms,
                                                       bool require_response) {
    // Command bytes, timeout and the wish for a response must all match, so the same command with
    // another timeout is another call; the response is blob param2.
    const call& c = recording_->find_call(call_type::send_receive, entity_id_, [&](const call& r) {
        return r.param3 == timeout_ms && (r.param4 > 0) == require_response &&
               same_bytes(recording_->blob(r.param1), data.data(), static_cast<int>(data.size()));
    });
    return recording_->blob(c.param2);
}

}  // namespace platform
}  // namespace liborvix
