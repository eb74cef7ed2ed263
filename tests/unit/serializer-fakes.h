// Stand-ins for the recording file seen through the serializer interfaces: a clock moved by hand,
// a writer that keeps what it is given in memory (and can fail or block), and a reader that plays
// a scripted list of records.
#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/serialization.h"
#include "frame.h"
#include "info-container.h"
#include "media/steady-clock.h"
#include "option.h"
#include "unit/frame-fakes.h"

namespace ox2_test {

namespace ds = liborvix::device_serializer;
using namespace std::chrono_literals;

// Lets recording and playback code run without a file and without real time passing. Threads that
// wait on the clock sleep until the test moves it to their deadline or interrupts them, the writer
// turns calls into entries to inspect, and the reader builds real frames, options and
// notifications from a script. Each fake guards its state with its own mutex, because worker
// threads call it while the test looks on. A typical test waits for a sleeper, moves the clock to
// the deadline it got, then checks the result.
class manual_clock final : public liborvix::steady_clock_interface {
public:
    time_point now() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    // True when the deadline was reached, false when the interruption came first; if both hold,
    // true. A deadline already past returns at once but is still listed: at 50, a wait for 40 adds
    // 40 and gives true.
    bool wait_until(time_point deadline, const std::function<bool()>& interrupted) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++sleepers_;
        deadlines_.push_back(deadline);
        // Wakes wait_for_sleeper(), which waits on the same condition variable for a new entry.
        changed_.notify_all();
        // `interrupted` runs with mutex_ held, so it must not call back into this clock, which
        // would deadlock.
        changed_.wait(lock, [&] { return now_ >= deadline || interrupted(); });
        --sleepers_;
        return now_ >= deadline;
    }
    // Set the interrupting condition before calling this. Taking and dropping the lock makes a
    // thread that has just found the condition false go to sleep before the notify; otherwise the
    // notify could fall between its check and its sleep and be lost.
    void wake() override {
        { std::lock_guard<std::mutex> lock(mutex_); }
        changed_.notify_all();
    }

    void advance(std::chrono::nanoseconds step) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            now_ += step;
        }
        changed_.notify_all();
    }
    // Moves to an absolute time, where advance() adds a step. Sleepers whose deadline is still
    // ahead go back to sleep.
    void set(std::chrono::nanoseconds at) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            now_ = at;
        }
        changed_.notify_all();
    }
    // Waits (at most 5 s of real time) until a thread begins a wait on the clock that this did
    // not report yet; its deadline (-1 ns when none began).
    time_point wait_for_sleeper() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return sleepers_ > 0 && deadlines_.size() > reported_; });
        // Looks at the list alone, so a wait that began and ended before this call is still
        // reported, though only after the full 5 s if no thread sleeps.
        if (deadlines_.size() <= reported_) return time_point(-1);
        // Marks all waits so far as reported: if three began since the last call, the newest
        // deadline is returned and the other two are skipped.
        reported_ = deadlines_.size();
        return deadlines_.back();
    }
    // Every deadline slept on so far, in order.
    std::vector<time_point> deadlines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return deadlines_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    time_point now_{0};
    int sleepers_ = 0;
    std::vector<time_point> deadlines_;
    size_t reported_ = 0;
};

// What a writer was given, one entry per call.
struct written {
    // The kind tells which of the fields below were filled in; the rest keep their defaults. A
    // frame, for example, sets stream and frame_number but not sensor.
    enum kind_t { description, frame, device_snapshot, sensor_snapshot, notification } kind = description;
    uint64_t time = 0;
    ds::stream_identifier stream{};
    ds::sensor_identifier sensor{};
    ox2_extension extension = OX2_EXTENSION_UNKNOWN;
    std::shared_ptr<liborvix::extension_snapshot> snapshot;
    unsigned long long frame_number = 0;
    std::string text;  // a notification's description
    std::shared_ptr<ds::device_snapshot> device;
};

class memory_writer : public ds::writer {
public:
    void write_device_description(const ds::device_snapshot& d) override {
        auto e = entry(written::description, 0);
        // A copy, so the entry stays valid after the caller's description is gone.
        e.device = std::make_shared<ds::device_snapshot>(d);
        add(std::move(e));
    }
    void write_frame(const ds::stream_identifier& id, const ds::nanoseconds& t, liborvix::frame_holder&& f) override {
        {
            // The lock covers just the wait, as add() below takes the same mutex and would
            // deadlock. Snapshots and notifications do not pass this gate, so they are still
            // stored while frames are held.
            std::unique_lock<std::mutex> lock(mutex_);
            gate_.wait(lock, [&] { return !blocked_; });
        }
        // Owns the frame for the rest of the call, whether it returns or throws. The entry keeps
        // only the number, so stored entries hold no frames.
        liborvix::frame_holder owned(std::move(f));
        // Checked after the gate, so a test can block, set the flag and unblock to make the
        // waiting frame fail. A failed frame leaves no entry.
        if (fail_frames) throw std::runtime_error("disk full");
        auto e = entry(written::frame, t.count());
        e.stream = id;
        e.frame_number = owned->get_frame_number();
        add(std::move(e));
    }
    void write_snapshot(uint32_t, const ds::nanoseconds& t, ox2_extension kind,
                        const std::shared_ptr<liborvix::extension_snapshot>& s) override {
        auto e = entry(written::device_snapshot, t.count());
        e.extension = kind;
        // The pointer is shared, not the content copied: a later change to the snapshot shows in
        // the entry.
        e.snapshot = s;
        add(std::move(e));
    }
    void write_snapshot(const ds::sensor_identifier& id, const ds::nanoseconds& t, ox2_extension kind,
                        const std::shared_ptr<liborvix::extension_snapshot>& s) override {
        auto e = entry(written::sensor_snapshot, t.count());
        e.sensor = id;
        e.extension = kind;
        e.snapshot = s;
        add(std::move(e));
    }
    void write_notification(const ds::sensor_identifier& id, const ds::nanoseconds& t,
                            const liborvix::notification& n) override {
        auto e = entry(written::notification, t.count());
        e.sensor = id;
        e.text = n.description;
        add(std::move(e));
    }
    const std::string& get_file_name() const override { return name_; }

    // A test that blocks has to unblock before it waits for queued frame writes, or that wait does
    // not end.
    void block(bool on) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            blocked_ = on;
        }
        gate_.notify_all();
    }
    std::vector<written> entries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    // Filters a copy taken under the lock, and keeps the order of writing.
    std::vector<written> of(written::kind_t kind) const {
        std::vector<written> result;
        for (const auto& e : entries())
            if (e.kind == kind) result.push_back(e);
        return result;
    }

    // Atomic, since a test may flip it while another thread is writing.
    std::atomic<bool> fail_frames{false};

private:
    static written entry(written::kind_t kind, uint64_t time) {
        written e;
        e.kind = kind;
        e.time = time;
        return e;
    }
    void add(written entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(std::move(entry));
    }

    mutable std::mutex mutex_;
    std::condition_variable gate_;
    bool blocked_ = false;
    std::vector<written> entries_;
    std::string name_ = "memory.bag";
};

// One recorded record of a scripted reader.
struct scripted_record {
    enum kind_t { frame, option, notification } kind;
    // In nanoseconds. A script must be in ascending time, because seeking stops at the first
    // record not before the target and the last record's time is taken as the duration.
    uint64_t time;
    ds::stream_identifier stream;
    unsigned long long number = 0;
    ox2_option option_id = OX2_OPTION_BRIGHTNESS;
    float value = 0;
};

// Plays its records of the enabled streams (options and notifications always) in order; every
// frame is a video frame of 16 bytes carrying the record's number.
class scripted_reader : public ds::reader {
public:
    scripted_reader(ds::device_snapshot description, std::vector<scripted_record> records)
        : description_(std::move(description)), records_(std::move(records)) {}

    ds::device_snapshot query_device_description(const ds::nanoseconds& t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Notes each time asked for, so a test can check it; the answer is the same description
        // whatever the time.
        described_at.push_back(t.count());
        return description_;
    }
    std::shared_ptr<ds::serialized_data> read_next_data() override {
        std::lock_guard<std::mutex> lock(mutex_);
        while (position_ < records_.size()) {
            // The position moves on before the check, so a frame of a disabled stream is used up:
            // enabling its stream later does not bring it back without a seek.
            const auto& r = records_[position_++];
            if (r.kind == scripted_record::frame && !enabled_.count(key(r.stream))) continue;
            return make(r);
        }
        // Repeated on each further call until a seek, or a first enable after a reset, moves the
        // position back.
        return std::make_shared<ds::serialized_end_of_file>();
    }
    void seek_to_time(const ds::nanoseconds& t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The duration itself is still accepted. An empty script has duration 0, so any later time
        // throws.
        if (t.count() > duration_locked())
            throw liborvix::invalid_value_exception("Requested time is out of playback length.");
        // Searches from the start, so seeking backwards works as well. With records at 1000, 1000
        // and 2000, a seek to 1000 gives position 0 and a seek to 1500 gives position 2.
        position_ = 0;
        while (position_ < records_.size() && records_[position_].time < t.count()) ++position_;
    }
    ds::nanoseconds query_duration() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return ds::nanoseconds(duration_locked());
    }
    void reset() override {
        std::lock_guard<std::mutex> lock(mutex_);
        position_ = records_.size();  // no read view until streams are enabled again
        enabled_.clear();
        ++resets;
    }
    void enable_stream(const std::vector<ds::stream_identifier>& ids) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Rewinds only when no stream was enabled and the script is at its end, as reset() leaves
        // it. A seek made between reset and enabling is kept, and adding a stream during playback
        // does not restart it.
        if (enabled_.empty() && position_ >= records_.size()) position_ = 0;
        for (const auto& id : ids) enabled_.insert(key(id));
    }
    void disable_stream(const std::vector<ds::stream_identifier>& ids) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& id : ids) enabled_.erase(key(id));
    }
    const std::string& get_file_name() const override { return name; }
    // For each enabled stream, the last frame at or before t; a stream with none yet is left out.
    // For paired_frames(3, 10ms) and t = 15 ms that is number 2 of each, at 10,001,000 ns. Results
    // come in key order, and the reading position stays where it was.
    std::vector<std::shared_ptr<ds::serialized_data>> fetch_last_frames(const ds::nanoseconds& t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<ds::serialized_data>> result;
        for (auto id : enabled_) {
            const scripted_record* last = nullptr;
            for (const auto& r : records_)
                if (r.kind == scripted_record::frame && key(r.stream) == id && r.time <= t.count()) last = &r;
            if (last) result.push_back(make(*last));
        }
        return result;
    }

    std::string name = "scripted.bag";
    std::vector<uint64_t> described_at;
    std::atomic<int> resets{0};

private:
    using stream_key = std::tuple<uint32_t, int, uint32_t>;
    // The device index is left out, so ids that differ only in it count as one stream.
    static stream_key key(const ds::stream_identifier& id) {
        return {id.sensor_index, static_cast<int>(id.stream_type), id.stream_index};
    }
    // The caller must hold mutex_, which is not recursive, so this does not lock it again.
    uint64_t duration_locked() const { return records_.empty() ? 0 : records_.back().time; }

    std::shared_ptr<ds::serialized_data> make(const scripted_record& r) {
        if (r.kind == scripted_record::option)
            return std::make_shared<ds::serialized_option>(
                    ds::nanoseconds(r.time), ds::sensor_identifier{0, r.stream.sensor_index}, r.option_id,
                    std::make_shared<liborvix::const_value_option>("recorded", r.value));
        if (r.kind == scripted_record::notification)
            return std::make_shared<ds::serialized_notification>(
                    ds::nanoseconds(r.time), ds::sensor_identifier{0, r.stream.sensor_index},
                    liborvix::notification(OX2_NOTIFICATION_CATEGORY_UNKNOWN_ERROR, 0, OX2_LOG_SEVERITY_INFO,
                                           "note " + std::to_string(r.number)));
        // Z16 at 4x2 is 4 * 2 * 2 = 16 bytes, the size allocated below. Colour records get this
        // format too, whatever the description says.
        auto profile = make_video_profile(r.stream.stream_type, OX2_FORMAT_Z16, 4, 2);
        profile->set_stream_index(static_cast<int>(r.stream.stream_index));
        // Nanoseconds to milliseconds: a record at 2,500,000 is stamped 2.5.
        liborvix::frame_holder f(source_->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 16, stamped(r.time / 1e6, r.number),
                                                      true));
        f->set_stream(profile);
        return std::make_shared<ds::serialized_frame>(ds::nanoseconds(r.time), r.stream, std::move(f));
    }

    mutable std::mutex mutex_;
    ds::device_snapshot description_;
    std::vector<scripted_record> records_;
    size_t position_ = 0;
    std::set<stream_key> enabled_;
    std::unique_ptr<liborvix::frame_source> source_ = make_source(0);
};

// A recorded sensor with the given profiles, Brightness 10 and Depth Units 0.001.
inline ds::sensor_snapshot recorded_sensor(uint32_t index, std::vector<std::shared_ptr<liborvix::stream_profile_interface>> profiles) {
    ds::snapshot_collection extensions;
    auto info = std::make_shared<liborvix::info_container>();
    // The index is part of the name, so the sensors of one description can be told apart: index 1
    // gives "Sensor 1".
    info->register_info(OX2_CAMERA_INFO_NAME, "Sensor " + std::to_string(index));
    extensions.insert(OX2_EXTENSION_INFO, info);
    auto options = std::make_shared<liborvix::options_container>();
    options->register_option(OX2_OPTION_BRIGHTNESS, std::make_shared<liborvix::const_value_option>("Brightness", 10));
    options->register_option(OX2_OPTION_DEPTH_UNITS,
                             std::make_shared<liborvix::const_value_option>("Depth units", 0.001f));
    extensions.insert(OX2_EXTENSION_OPTIONS, options);
    return ds::sensor_snapshot(index, extensions, std::move(profiles));
}

}  // namespace ox2_test
