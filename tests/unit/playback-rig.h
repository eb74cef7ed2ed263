// A playback device over a scripted reader on a manual clock, with what it delivered and raised.
#pragma once
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "callback-adapters.h"
#include "media/playback/playback_device.h"
#include "media/playback/playback_sensor.h"
#include "unit/serializer-fakes.h"

namespace ox2_test {

// Runs a real playback device against scripted records so that a test can step time by hand and
// compare what came out. The reader supplies the description and the records, the device plays
// them on the rig's clock, and its callbacks append to two lists that share one mutex and one
// condition variable. A test calls play(), or opens the sensor itself and calls start(), then
// moves the clock and waits for a count before it looks at the lists.
struct delivered {
    ox2_stream stream;
    unsigned long long number;
    bool operator==(const delivered& o) const { return stream == o.stream && number == o.number; }
};

// Depth and colour frames of sensor 0, `count` each, the pair n at n * `gap` (+1 µs).
inline std::vector<scripted_record> paired_frames(int count, std::chrono::nanoseconds gap) {
    std::vector<scripted_record> records;
    for (int n = 1; n <= count; ++n) {
        // Pair 1 is at 1000 ns; with a gap of 10 ms pair 3 is at 2 * 10,000,000 + 1000 =
        // 20,001,000 ns.
        const uint64_t at = static_cast<uint64_t>((gap * (n - 1)).count()) + 1000;
        records.push_back({scripted_record::frame, at, {0, 0, OX2_STREAM_DEPTH, 0}, static_cast<unsigned long long>(n)});
        records.push_back({scripted_record::frame, at, {0, 0, OX2_STREAM_COLOR, 0}, static_cast<unsigned long long>(n)});
    }
    return records;
}

inline ds::device_snapshot depth_and_colour_description() {
    auto depth = make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 2);
    auto colour = make_video_profile(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 4, 2);
    ds::snapshot_collection device;
    auto info = std::make_shared<liborvix::info_container>();
    info->register_info(OX2_CAMERA_INFO_NAME, "Recorded");
    device.insert(OX2_EXTENSION_INFO, info);
    return ds::device_snapshot(device, {recorded_sensor(0, {depth, colour})}, {});
}

class playback_rig {
public:
    std::shared_ptr<manual_clock> clock = std::make_shared<manual_clock>();

    explicit playback_rig(std::vector<scripted_record> records,
                          ds::device_snapshot description = depth_and_colour_description())
        : reader(std::make_shared<scripted_reader>(std::move(description), std::move(records))),
          device(std::make_shared<liborvix::playback_device>(nullptr, reader, clock)) {
        device->playback_status_changed.subscribe([this](ox2_playback_status s) {
            std::lock_guard<std::mutex> lock(mutex_);
            statuses_.push_back(s);
            changed_.notify_all();
        });
    }

    // The device has to go while the mutex and lists its callbacks use still exist; members are
    // destroyed in reverse order, which would take those first.
    ~playback_rig() { device.reset(); }

    liborvix::playback_sensor& sensor(size_t i = 0) {
        // The reference cast throws std::bad_cast when the sensor is of another type.
        return dynamic_cast<liborvix::playback_sensor&>(device->get_sensor(i));
    }

    // Opens every profile of sensor 0 and starts it, collecting its frames.
    void play() {
        sensor().open(sensor().get_stream_profiles());
        start();
    }
    // Starts sensor 0 as it is opened, collecting its frames.
    void start() {
        sensor().start(liborvix::make_frame_callback([this](ox2_frame* f) {
            liborvix::frame_holder frame(liborvix::from_handle(f));
            // Runs before the lock is taken, so the hook may call frames() or statuses() without
            // deadlocking, and does not yet see this frame in the list.
            if (on_frame) on_frame();
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back({frame->get_stream()->get_stream_type(), frame->get_frame_number()});
            changed_.notify_all();
        }));
    }

    // False after 5 s of real time. The count runs from the last clear(), not from this call.
    bool wait_frames(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return frames_.size() >= n; });
    }
    bool wait_status(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return statuses_.size() >= n; });
    }
    std::vector<delivered> frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    std::vector<ox2_playback_status> statuses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return statuses_;
    }
    // Restarts the counts both waits compare with; a frame still on its way lands in the emptied
    // list.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.clear();
        statuses_.clear();
    }
    // Lets the read worker finish what is queued (a pause waits for it).
    void settle() {
        device->pause();
        device->resume();
    }

    std::shared_ptr<scripted_reader> reader;
    // Declared after the clock and the reader because its initialiser uses both.
    std::shared_ptr<liborvix::playback_device> device;
    std::function<void()> on_frame;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<delivered> frames_;
    std::vector<ox2_playback_status> statuses_;
};

}  // namespace ox2_test
