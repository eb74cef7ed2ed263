/*
 * Simulates a camera that journals the calls it gets, answers control requests from scripted
 * values and produces frames for committed modes. probe_and_commit stores a mode with its
 * callback, stream_on makes it live, and close or unplug ends it. Frames come from emit on the
 * caller's thread or, in threaded mode, from one stream_thread per mode. mutex_ guards the
 * device's state and is released before handlers, observers and frame callbacks run. Lent buffers
 * may outlive the device, so buffer pools and frame counters keep themselves alive until the last
 * one is back.
 */
#include "fake-uvc-device.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace ox2_test {

// One committed mode streaming on its own thread, from a pool of buffers that come back through
// their continuations.
struct fake_uvc_device::stream_thread {
    // A slot's address travels in the frame's continuation, so the slots vector must not be
    // resized once the worker runs.
    struct slot {
        stream_thread* owner = nullptr;
        std::vector<uint8_t> pixels;
        std::vector<uint8_t> metadata;
        bool busy = false;
    };

    lp::stream_profile profile;
    std::shared_ptr<lp::frame_callback> callback;
    std::shared_ptr<frame_writer> write;  // empty: the slots hold static content
    std::shared_ptr<std::atomic<uint64_t>> frames;
    bool paced = true;
    counters* count = nullptr;
    std::vector<slot> slots;
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::thread worker;
    std::shared_ptr<stream_thread> keep_alive;  // set once stopped while buffers are still out

    bool any_busy() const {
        for (const auto& s : slots)
            if (s.busy) return true;
        return false;
    }

    // Once the lock is released, a stop on another thread may find no buffer out and destroy this
    // pool: nothing of it is touched after that, so the wake-up happens under the lock.
    void give_back(slot* s) {
        // Declared outside the locked block so that, if this was the last buffer out, the pool and
        // its mutex are destroyed only after the lock is released.
        std::shared_ptr<stream_thread> last_reference;
        counters* returned_to = count;
        {
            std::lock_guard<std::mutex> lock(mutex);
            s->busy = false;
            if (stopping && !any_busy()) last_reference = std::move(keep_alive);
            changed.notify_all();
        }
        returned_to->note_returned();
    }

    // Blocks while the consumer holds all slots, so a slow consumer delays frames and none are
    // dropped. Returns null only when stopping, which wins over a free slot.
    slot* wait_for_free_slot() {
        std::unique_lock<std::mutex> lock(mutex);
        slot* free = nullptr;
        changed.wait(lock, [&] {
            if (stopping) return true;
            for (auto& s : slots)
                if (!s.busy) {
                    free = &s;
                    return true;
                }
            return false;
        });
        if (stopping) return nullptr;
        free->busy = true;
        return free;
    }

    // False once stopping was asked for.
    bool wait_until(std::chrono::steady_clock::time_point when) {
        // The inner wait returns its predicate's value: true when stopping, false when the time
        // was reached, hence the negation.
        std::unique_lock<std::mutex> lock(mutex);
        return !changed.wait_until(lock, when, [&] { return stopping; });
    }

    void run() {
        // At 30 fps the period is about 33.3 ms; fps 0 is treated as 1 to avoid a division by
        // zero.
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / std::max<uint32_t>(profile.fps, 1)));
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            slot* s = wait_for_free_slot();
            if (!s) return;
            lp::frame_object fo;
            fo.frame_size = s->pixels.size();
            fo.pixels = s->pixels.data();
            size_t metadata_size = s->metadata.size();
            const uint64_t number = ++*frames;
            // The slot is marked busy, so the writer can fill it without the lock. Its return
            // value replaces the full capacity as the metadata size.
            if (write)
                metadata_size = (*write)(number, s->pixels.data(), s->pixels.size(), s->metadata.data(),
                                         s->metadata.size());
            fo.metadata_size = static_cast<uint8_t>(std::min<size_t>(metadata_size, 255));
            fo.metadata = fo.metadata_size ? s->metadata.data() : nullptr;
            // Counted before the callback, which may give the buffer back before it returns;
            // otherwise returned could run ahead of emitted.
            count->note_emitted();
            (*callback)(profile, fo, [s] { s->owner->give_back(s); });
            if (paced) {
                // Steps from the planned time, not from now, so one late frame does not shift the
                // later ones. Unpaced, the loop is held back only by the callback and the return
                // of buffers.
                next += period;
                if (!wait_until(next)) return;
            }
        }
    }
};

// The device's destructor sets keep_alive when frames are still out; the return that makes both
// counts equal then releases the counters. last_reference outlives the lock, so their mutex is not
// destroyed while held.
void fake_uvc_device::counters::note_returned() {
    std::shared_ptr<counters> last_reference;
    {
        std::lock_guard<std::mutex> lock(mutex);
        returned++;
        if (returned.load() == emitted.load()) last_reference = std::move(keep_alive);
    }
}

fake_uvc_device::fake_uvc_device(std::vector<lp::stream_profile> modes) : modes_(std::move(modes)) {}

fake_uvc_device::~fake_uvc_device() {
    std::vector<committed_mode> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The modes are taken out under the lock but stopped outside it, since a worker being
        // joined may be in a callback that calls the device and needs mutex_.
        left.swap(committed_);
    }
    for (auto& mode : left) stop_thread(mode);
    std::lock_guard<std::mutex> lock(counters_->mutex);
    // The counters now own themselves until the counts meet: with 5 emitted and 3 returned, two
    // more returns free them.
    if (counters_->returned.load() != counters_->emitted.load()) counters_->keep_alive = counters_;
}

void fake_uvc_device::set_modes(std::vector<lp::stream_profile> modes) {
    std::lock_guard<std::mutex> lock(mutex_);
    modes_ = std::move(modes);
}

void fake_uvc_device::set_pu_control(ox2_option option, int32_t value, lp::control_range range) {
    std::lock_guard<std::mutex> lock(mutex_);
    pu_[option] = {value, std::move(range)};
}

// Reads the stored value only. A set_pu handler takes over the whole call, so values it receives
// do not appear here.
int32_t fake_uvc_device::pu_value(ox2_option option) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pu_.find(option);
    return it == pu_.end() ? 0 : it->second.value;
}

void fake_uvc_device::set_xu_range(uint8_t unit, uint8_t control, lp::control_range range) {
    std::lock_guard<std::mutex> lock(mutex_);
    xu_ranges_[{unit, control}] = std::move(range);
}

std::vector<uint8_t> fake_uvc_device::xu_value(uint8_t control) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : xu_values_)
        if (entry.first.second == control) return entry.second;
    return {};
}

// Looks for exactly this unit, without the fallback to any_unit that get_xu has.
std::vector<uint8_t> fake_uvc_device::xu_value(uint8_t unit, uint8_t control) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = xu_values_.find({unit, control});
    return it == xu_values_.end() ? std::vector<uint8_t>{} : it->second;
}

void fake_uvc_device::set_xu_value(uint8_t unit, uint8_t control, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // get_xu prefers a unit's own bytes over those of any_unit, so older entries for this control
    // would hide the new value. After a call with any_unit and control 2, bytes stored for unit 3,
    // control 2 are gone and unit 3 reads the new ones.
    if (unit == any_unit)
        for (auto it = xu_values_.begin(); it != xu_values_.end();)
            it = it->first.second == control ? xu_values_.erase(it) : std::next(it);
    xu_values_[{unit, control}] = std::move(bytes);
}

// Replies wait in order per unit and control; get_xu uses up one per call, before it asks a
// handler or the stored value.
void fake_uvc_device::queue_xu_reply(uint8_t unit, uint8_t control, std::vector<uint8_t> reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    xu_replies_[{unit, control}].push_back(std::move(reply));
}

void fake_uvc_device::set_control_handlers(control_handlers handlers) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_ = std::move(handlers);
}

void fake_uvc_device::on_power_change(std::function<void(lp::power_state)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    power_observer_ = std::move(observer);
}

void fake_uvc_device::on_contract_violation(std::function<void(const std::string&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    violation_observer_ = std::move(observer);
}

void fake_uvc_device::set_usb_specification(lp::usb_spec spec) {
    std::lock_guard<std::mutex> lock(mutex_);
    usb_spec_ = spec;
}

void fake_uvc_device::set_device_location(std::string location) {
    std::lock_guard<std::mutex> lock(mutex_);
    location_ = std::move(location);
}

std::string fake_uvc_device::get_device_location() const {
    throw_if_unplugged("get_device_location");
    std::lock_guard<std::mutex> lock(mutex_);
    return location_;
}

lp::usb_spec fake_uvc_device::get_usb_specification() const {
    throw_if_unplugged("get_usb_specification");
    std::lock_guard<std::mutex> lock(mutex_);
    return usb_spec_;
}

void fake_uvc_device::unplug() {
    record("unplug");
    unplugged_ = true;
    std::vector<committed_mode> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The modes stay in committed_ but lose their threads; the copies in left carry those to
        // stop_thread outside the lock. A second unplug finds no threads to stop.
        for (auto& mode : committed_) left.push_back(mode);
        for (auto& mode : committed_) mode.thread.reset();
        streaming_ = false;
    }
    for (auto& mode : left) stop_thread(mode);
}

bool fake_uvc_device::plugged() const { return !unplugged(); }

bool fake_uvc_device::unplugged() const { return unplugged_.load(); }

void fake_uvc_device::throw_if_unplugged(const char* operation) const {
    if (unplugged())
        throw liborvix::backend_exception(std::string(operation) + " failed: the device is unplugged",
                                          OX2_EXCEPTION_TYPE_BACKEND);
}

std::vector<std::string> fake_uvc_device::journal() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return journal_;
}

// Matches leading text, so the prefix "get_xu" also picks "get_xu_range 4". The break keeps an
// entry that fits several prefixes from appearing twice.
std::vector<std::string> fake_uvc_device::journal(const std::vector<std::string>& prefixes) const {
    std::vector<std::string> picked;
    for (const auto& entry : journal())
        for (const auto& prefix : prefixes)
            if (entry.compare(0, prefix.size(), prefix) == 0) {
                picked.push_back(entry);
                break;
            }
    return picked;
}

void fake_uvc_device::clear_journal() {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.clear();
}

std::vector<std::string> fake_uvc_device::contract_violations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return violations_;
}

std::vector<lp::stream_profile> fake_uvc_device::committed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<lp::stream_profile> profiles;
    for (const auto& mode : committed_) profiles.push_back(mode.profile);
    return profiles;
}

void fake_uvc_device::record(const std::string& entry) const {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.push_back(entry);
}

// Outside D0 a control call is also noted as a violation, such as "get_pu 3 while suspended", but
// the call itself still goes on. The observer runs after the lock is released, so it may call the
// device.
void fake_uvc_device::record_control(const std::string& entry) const {
    std::function<void(const std::string&)> observer;
    std::string violation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        journal_.push_back(entry);
        if (power_ == lp::D0) return;
        violation = entry + " while suspended";
        violations_.push_back(violation);
        observer = violation_observer_;
    }
    if (observer) observer(violation);
}

// The pointers are passed on without a copy, so the memory must stay valid as long as the receiver
// uses it. Returns false when not streaming or when the mode is not committed.
bool fake_uvc_device::emit(const lp::stream_profile& mode, const uint8_t* pixels, size_t size, const uint8_t* metadata,
                           uint8_t metadata_size, double backend_time) {
    std::shared_ptr<lp::frame_callback> callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!streaming_) return false;
        for (const auto& committed : committed_)
            if (committed.profile == mode) callback = committed.callback;
    }
    if (!callback) return false;
    lp::frame_object fo;
    fo.frame_size = size;
    fo.metadata_size = metadata_size;
    fo.pixels = pixels;
    fo.metadata = metadata;
    fo.backend_timestamp = backend_time;
    counters_->note_emitted();
    // The continuation holds the counters, not the device, so it can run after the device is gone:
    // the destructor keeps them alive while returns are due.
    counters* count = counters_.get();
    (*callback)(mode, fo, [count] { count->note_returned(); });
    return true;
}

// Call with mutex_ held and use the result only under that lock, because set_frame_writer may move
// or erase the entries.
const fake_uvc_device::writer_entry* fake_uvc_device::writer_for(const lp::stream_profile& mode) const {
    for (const auto& entry : writers_)
        if (entry.mode == mode) return &entry;
    return nullptr;
}

void fake_uvc_device::set_frame_writer(const lp::stream_profile& mode, size_t frame_size, size_t metadata_capacity,
                                       frame_writer writer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces an earlier writer for the mode. A running stream_thread shares ownership of the old
    // one and goes on with it; the new one reaches threads started later.
    writers_.erase(std::remove_if(writers_.begin(), writers_.end(), [&](const writer_entry& e) { return e.mode == mode; }),
                   writers_.end());
    writers_.push_back({mode, frame_size, metadata_capacity, std::make_shared<frame_writer>(std::move(writer))});
}

bool fake_uvc_device::emit_written(const lp::stream_profile& mode, double backend_time) {
    std::shared_ptr<frame_writer> write;
    std::shared_ptr<std::atomic<uint64_t>> frames;
    std::vector<uint8_t> pixels, metadata;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto* entry = writer_for(mode);
        if (!entry) return false;
        for (const auto& committed : committed_)
            if (committed.profile == mode) frames = committed.frames;
        if (!frames || !streaming_) return false;
        // Sharing the writer and filling local buffers lets the writer run without the lock. The
        // buffers end with this call, so the frame's pointers hold only while the callback runs.
        write = entry->write;
        pixels.resize(entry->frame_size);
        metadata.resize(entry->metadata_capacity);
    }
    const size_t metadata_size =
        (*write)(++*frames, pixels.data(), pixels.size(), metadata.data(), metadata.size());
    return emit(mode, pixels.data(), pixels.size(), metadata_size ? metadata.data() : nullptr,
                static_cast<uint8_t>(std::min<size_t>(metadata_size, 255)), backend_time);
}

void fake_uvc_device::set_threaded(bool threaded, bool paced) {
    std::lock_guard<std::mutex> lock(mutex_);
    threaded_ = threaded;
    paced_ = paced;
}

void fake_uvc_device::set_frame_content(const lp::stream_profile& mode, std::vector<uint8_t> pixels,
                                        std::vector<uint8_t> metadata) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Appended, not replaced: stream_on walks the whole list, so the last content for a mode wins.
    content_.push_back({mode, {std::move(pixels), std::move(metadata)}});
}

void fake_uvc_device::wait_for_emitted(int count) const {
    std::unique_lock<std::mutex> lock(counters_->mutex);
    counters_->emitted_changed.wait(lock, [&] { return counters_->emitted.load() >= count; });
}

void fake_uvc_device::probe_and_commit(lp::stream_profile profile, lp::frame_callback callback, int buffers) {
    // Journal, unplug check, planned failure, then the change: a call that throws is still logged
    // but commits nothing. The other stream calls keep this order.
    record("probe_and_commit " + lp::to_text(profile));
    throw_if_unplugged("probe_and_commit");
    failures_.throw_if_planned("probe_and_commit");
    std::lock_guard<std::mutex> lock(mutex_);
    committed_mode mode;
    mode.profile = profile;
    mode.callback = std::make_shared<lp::frame_callback>(std::move(callback));
    // A thread with no slots would wait for a free one until stopped, hence at least one.
    mode.buffers = std::max(buffers, 1);
    committed_.push_back(std::move(mode));
}

void fake_uvc_device::stream_on(lp::error_handler handler) {
    record("stream_on");
    throw_if_unplugged("stream_on");
    failures_.throw_if_planned("stream_on");
    std::lock_guard<std::mutex> lock(mutex_);
    streaming_ = true;
    error_handler_ = std::move(handler);
    if (!threaded_) return;
    for (auto& mode : committed_) {
        // A mode that already has a thread keeps it, so stream_on can be called again after
        // another mode was committed.
        if (mode.thread) continue;
        auto thread = std::make_shared<stream_thread>();
        thread->profile = mode.profile;
        thread->callback = mode.callback;
        thread->frames = mode.frames;
        thread->paced = paced_;
        thread->count = counters_.get();
        thread->slots.resize(mode.buffers);
        const auto* writer = writer_for(mode.profile);
        if (writer) thread->write = writer->write;
        for (auto& s : thread->slots) {
            s.owner = thread.get();
            for (const auto& content : content_)
                if (content.first == mode.profile) {
                    s.pixels = content.second.first;
                    s.metadata = content.second.second;
                }
            // The writer's sizes win over those of static content: 10 bytes of content with a
            // frame_size of 100 are padded with zeros, and longer content is cut.
            if (writer) {
                s.pixels.resize(writer->frame_size);
                s.metadata.resize(writer->metadata_capacity);
            }
        }
        // Started last, because run reads the fields set above without the lock. The lambda's
        // shared pointer keeps the pool alive while the worker runs.
        thread->worker = std::thread([thread] { thread->run(); });
        mode.thread = thread;
    }
}

bool fake_uvc_device::raise_stream_error(const liborvix::notification& error) {
    lp::error_handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!streaming_ || !error_handler_) return false;
        handler = error_handler_;
    }
    handler(error);
    return true;
}

// Only logs the call and fails if unplugged or planned to; frame delivery does not depend on it.
void fake_uvc_device::start_callbacks() {
    record("start_callbacks");
    throw_if_unplugged("start_callbacks");
    failures_.throw_if_planned("start_callbacks");
}

void fake_uvc_device::stop_callbacks() {
    record("stop_callbacks");
    throw_if_unplugged("stop_callbacks");
    failures_.throw_if_planned("stop_callbacks");
}

// Call without mutex_ held and never from the mode's own frame callback, because this joins the
// worker that runs it.
void fake_uvc_device::stop_thread(committed_mode& mode) {
    if (!mode.thread) return;
    {
        // The flag changes under the lock so that a worker between checking it and going to sleep
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(mode.thread->mutex);
        mode.thread->stopping = true;
    }
    mode.thread->changed.notify_all();
    if (mode.thread->worker.joinable()) mode.thread->worker.join();
    {
        // Buffers still lent out keep their pool alive until they come back.
        std::lock_guard<std::mutex> lock(mode.thread->mutex);
        // No new buffer goes out after the join. give_back uses the same mutex, so if the last
        // buffer came back before this point keep_alive stays unset, and if it comes later
        // give_back clears it.
        if (mode.thread->any_busy()) mode.thread->keep_alive = mode.thread;
    }
    mode.thread.reset();
}

void fake_uvc_device::close(lp::stream_profile profile) {
    record("close " + lp::to_text(profile));
    throw_if_unplugged("close");
    failures_.throw_if_planned("close");
    committed_mode closed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(committed_.begin(), committed_.end(),
                               [&](const committed_mode& m) { return m.profile == profile; });
        if (it == committed_.end()) return;
        // Taken out of committed_ before its thread stops, so emit no longer finds the mode.
        // Streaming ends with the last one.
        closed = std::move(*it);
        committed_.erase(it);
        if (committed_.empty()) streaming_ = false;
    }
    stop_thread(closed);
}

void fake_uvc_device::set_power_state(lp::power_state state) {
    record(state == lp::D0 ? "set_power_state D0" : "set_power_state D3");
    throw_if_unplugged("set_power_state");
    failures_.throw_if_planned("set_power_state");
    std::function<void(lp::power_state)> observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Setting the current state again is logged but does not reach the observer.
        if (power_ == state) return;
        power_ = state;
        observer = power_observer_;
    }
    if (observer) observer(state);
}

lp::power_state fake_uvc_device::get_power_state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return power_;
}

void fake_uvc_device::init_xu(const lp::extension_unit& xu) {
    record_control("init_xu " + std::to_string(xu.unit));
    throw_if_unplugged("init_xu");
    failures_.throw_if_planned("init_xu");
}

bool fake_uvc_device::set_xu(const lp::extension_unit& xu, uint8_t control, const uint8_t* data, int length) {
    record_control("set_xu " + std::to_string(control) + " " + std::to_string(length));
    if (unplugged() || failures_.should_fail("set_xu")) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    // A handler takes over completely and the stored bytes stay untouched. It is copied, so it can
    // run unlocked and even replace the handlers.
    if (auto handler = handlers_.set_xu) {
        lock.unlock();
        return handler(xu.unit, control, data, length);
    }
    if (xu.unit != any_unit) xu_values_.erase({any_unit, control});  // the unit now has bytes of its own
    xu_values_[{xu.unit, control}].assign(data, data + std::max(length, 0));  // length 0 leaves it empty
    return true;
}

bool fake_uvc_device::get_xu(const lp::extension_unit& xu, uint8_t control, uint8_t* data, int length) const {
    record_control("get_xu " + std::to_string(control) + " " + std::to_string(length));
    if (unplugged() || failures_.should_fail("get_xu")) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t wanted = static_cast<size_t>(std::max(length, 0));
    std::vector<uint8_t> bytes;
    auto queued = [&](uint8_t unit) {
        auto replies = xu_replies_.find({unit, control});
        if (replies == xu_replies_.end() || replies->second.empty()) return false;
        bytes = std::move(replies->second.front());
        replies->second.erase(replies->second.begin());
        return true;
    };
    // Answers are tried in this order: a queued reply for the unit, one for any_unit, the handler,
    // the unit's stored bytes, those of any_unit. The second queue is looked at only if the first
    // has nothing, so a call uses up one reply at most.
    if (!queued(xu.unit) && !queued(any_unit)) {
        if (auto handler = handlers_.get_xu) {
            lock.unlock();
            return handler(xu.unit, control, data, length);
        }
        auto stored = xu_values_.find({xu.unit, control});
        if (stored == xu_values_.end()) stored = xu_values_.find({any_unit, control});
        if (stored != xu_values_.end()) bytes = stored->second;
    }
    // Short answers are filled up with zeros and long ones cut: bytes {1, 2} read with length 4
    // give 1, 2, 0, 0. A control with nothing stored reads as zeros and still returns true.
    std::fill(data, data + wanted, 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), wanted), data);
    return true;
}

lp::control_range fake_uvc_device::get_xu_range(const lp::extension_unit& xu, uint8_t control, int length) const {
    record_control("get_xu_range " + std::to_string(control));
    throw_if_unplugged("get_xu_range");
    std::unique_lock<std::mutex> lock(mutex_);
    if (auto handler = handlers_.get_xu_range) {
        lock.unlock();
        return handler(xu.unit, control, length);
    }
    auto it = xu_ranges_.find({xu.unit, control});
    if (it == xu_ranges_.end()) it = xu_ranges_.find({any_unit, control});
    // An unknown control gives a default range here, while get_pu_range throws.
    return it == xu_ranges_.end() ? lp::control_range{} : it->second;
}

bool fake_uvc_device::get_pu(ox2_option opt, int32_t& value) const {
    record_control("get_pu " + std::to_string(opt));
    if (unplugged() || failures_.should_fail("get_pu")) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    if (auto handler = handlers_.get_pu) {
        lock.unlock();
        return handler(opt, value);
    }
    auto it = pu_.find(opt);
    // An option with no stored control fails and leaves value untouched.
    if (it == pu_.end()) return false;
    value = it->second.value;
    return true;
}

bool fake_uvc_device::set_pu(ox2_option opt, int32_t value) {
    record_control("set_pu " + std::to_string(opt) + " " + std::to_string(value));
    if (unplugged() || failures_.should_fail("set_pu")) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    if (auto handler = handlers_.set_pu) {
        lock.unlock();
        return handler(opt, value);
    }
    auto it = pu_.find(opt);
    if (it == pu_.end()) return false;
    it->second.value = value;
    return true;
}

lp::control_range fake_uvc_device::get_pu_range(ox2_option opt) const {
    record_control("get_pu_range " + std::to_string(opt));
    throw_if_unplugged("get_pu_range");
    failures_.throw_if_planned("get_pu_range");
    std::unique_lock<std::mutex> lock(mutex_);
    if (auto handler = handlers_.get_pu_range) {
        lock.unlock();
        return handler(opt);
    }
    auto it = pu_.find(opt);
    if (it == pu_.end())
        throw liborvix::backend_exception("invalid option : " + std::to_string(opt), OX2_EXCEPTION_TYPE_BACKEND);
    return it->second.range;
}

std::vector<lp::stream_profile> fake_uvc_device::get_profiles() const {
    // Logged with record, not record_control, so asking for profiles while suspended is no
    // violation.
    record("get_profiles");
    throw_if_unplugged("get_profiles");
    failures_.throw_if_planned("get_profiles");
    std::lock_guard<std::mutex> lock(mutex_);
    return modes_;
}

// Logged after taking the lock, and in unlock before releasing it, so another thread's "lock"
// cannot land between the two in the journal. device_lock_ is separate from mutex_, which record
// takes.
void fake_uvc_device::lock() const {
    device_lock_.lock();
    lock_depth_++;
    record("lock");
}

void fake_uvc_device::unlock() const {
    record("unlock");
    lock_depth_--;
    device_lock_.unlock();
}

}  // namespace ox2_test
