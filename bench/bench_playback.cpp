// Playback pacing and read rate: how late the playback device hands over frames due at 30 and
// 90 fps and 400 Hz, against a bare sleep_until loop at the same rates in the same run; and how
// many records per second it delivers at speed 0, against the reader's own rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "callback-adapters.h"
#include "frame.h"
#include "info-container.h"
#include "media/playback/playback_device.h"
#include "media/playback/playback_sensor.h"
#include "source.h"
#include "stream.h"

namespace {

namespace ds = liborvix::device_serializer;
using clock_type = std::chrono::steady_clock;

// One depth stream of 16-byte frames, `count` of them `gap` apart.
class paced_reader : public ds::reader {
public:
    paced_reader(int count, std::chrono::nanoseconds gap) : count_(count), gap_(gap) {
        source_.init(std::make_shared<liborvix::md_parser_map>());
        profile_ = std::make_shared<liborvix::video_stream_profile>();
        profile_->set_stream_type(OX2_STREAM_DEPTH);
        profile_->set_stream_index(0);
        profile_->set_format(OX2_FORMAT_Z16);
        profile_->set_dims(4, 2);
    }
    ds::device_snapshot query_device_description(const ds::nanoseconds&) override {
        ds::snapshot_collection sensor;
        sensor.insert(OX2_EXTENSION_INFO, std::make_shared<liborvix::info_container>());
        return ds::device_snapshot({}, {ds::sensor_snapshot(0, sensor, {profile_})}, {});
    }
    std::shared_ptr<ds::serialized_data> read_next_data() override {
        if (!enabled_ || next_ >= count_) return std::make_shared<ds::serialized_end_of_file>();
        const auto at = static_cast<uint64_t>((gap_ * next_).count()) + 1000;
        liborvix::frame_additional_data data;
        data.frame_number = static_cast<unsigned long long>(++next_);
        liborvix::frame_holder f(source_.alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 16, data, true));
        f->set_stream(profile_);
        return std::make_shared<ds::serialized_frame>(ds::nanoseconds(at), ds::stream_identifier{0, 0, OX2_STREAM_DEPTH, 0},
                                                      std::move(f));
    }
    void seek_to_time(const ds::nanoseconds&) override {}
    ds::nanoseconds query_duration() const override { return ds::nanoseconds((gap_ * count_).count()); }
    void reset() override {
        next_ = 0;
        enabled_ = false;
    }
    void enable_stream(const std::vector<ds::stream_identifier>&) override { enabled_ = true; }
    void disable_stream(const std::vector<ds::stream_identifier>&) override {}
    const std::string& get_file_name() const override { return name_; }
    std::vector<std::shared_ptr<ds::serialized_data>> fetch_last_frames(const ds::nanoseconds&) override { return {}; }

private:
    int count_;
    std::chrono::nanoseconds gap_;
    int next_ = 0;
    bool enabled_ = false;
    liborvix::frame_source source_{0};
    std::shared_ptr<liborvix::video_stream_profile> profile_;
    std::string name_ = "bench.bag";
};

struct lateness {
    std::vector<double> us;
    void report(benchmark::State& state) {
        if (us.empty()) return;
        std::sort(us.begin(), us.end());
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
        state.counters["max_us"] = us.back();
    }
};

// Plays `count` frames at `rate` per second; the lateness of each delivery against its due time
// (the first frame's delivery plus its recorded offset).
void BM_PlaybackLateness(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const int count = static_cast<int>(rate / 2);  // half a second per iteration
    const auto gap = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / rate));
    lateness all;
    for (auto _ : state) {
        auto device = std::make_shared<liborvix::playback_device>(nullptr, std::make_shared<paced_reader>(count, gap));
        auto& sensor = dynamic_cast<liborvix::playback_sensor&>(device->get_sensor(0));
        std::mutex mutex;
        std::condition_variable finished;
        int delivered = 0;
        std::vector<clock_type::time_point> at;
        at.reserve(static_cast<size_t>(count));
        sensor.open(sensor.get_stream_profiles());
        sensor.start(liborvix::make_frame_callback([&](ox2_frame* f) {
            const auto now = clock_type::now();
            liborvix::frame_holder frame(liborvix::from_handle(f));
            std::lock_guard<std::mutex> lock(mutex);
            at.push_back(now);
            if (++delivered == count) finished.notify_all();
        }));
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait_for(lock, std::chrono::seconds(30), [&] { return delivered == count; });
        lock.unlock();
        sensor.stop();
        sensor.close();
        // Due times run from the earliest anchor the deliveries allow: the first frame plays when
        // the read loop starts, not at a time the bench knows.
        auto anchor = at.front();
        for (size_t i = 0; i < at.size(); ++i) anchor = std::min(anchor, at[i] - gap * static_cast<int>(i));
        for (size_t i = 0; i < at.size(); ++i)
            all.us.push_back(
                    std::chrono::duration<double, std::micro>(at[i] - (anchor + gap * static_cast<int>(i))).count());
    }
    all.report(state);
}
BENCHMARK(BM_PlaybackLateness)->Arg(30)->Arg(90)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: a loop sleeping until each due time.
void BM_SleepUntilLateness(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const int count = static_cast<int>(rate / 2);
    const auto gap = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / rate));
    lateness all;
    for (auto _ : state) {
        const auto first = clock_type::now();
        for (int i = 0; i < count; ++i) {
            const auto due = first + gap * i;
            std::this_thread::sleep_until(due);
            all.us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - due).count());
        }
    }
    all.report(state);
}
BENCHMARK(BM_SleepUntilLateness)->Arg(30)->Arg(90)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int unpaced_records = 20000;

// Records per second at speed 0, handed to a callback (real time on: each waits for its
// delivery; off: the read loop goes on, a full delivery queue dropping its oldest frame).
void BM_PlaybackSpeedZero(benchmark::State& state) {
    const bool real_time = state.range(0) != 0;
    for (auto _ : state) {
        auto device = std::make_shared<liborvix::playback_device>(
                nullptr, std::make_shared<paced_reader>(unpaced_records, std::chrono::microseconds(10)));
        device->set_frame_rate(0);
        device->set_real_time(real_time);
        auto& sensor = dynamic_cast<liborvix::playback_sensor&>(device->get_sensor(0));
        std::atomic<int> delivered{0};
        sensor.open(sensor.get_stream_profiles());
        sensor.start(liborvix::make_frame_callback([&](ox2_frame* f) {
            liborvix::frame_holder frame(liborvix::from_handle(f));
            ++delivered;
        }));
        while (device->get_current_status() != OX2_PLAYBACK_STATUS_STOPPED || delivered == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sensor.close();
    }
    state.SetItemsProcessed(state.iterations() * unpaced_records);
}
BENCHMARK(BM_PlaybackSpeedZero)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the reader alone.
void BM_ReaderAlone(benchmark::State& state) {
    for (auto _ : state) {
        paced_reader reader(unpaced_records, std::chrono::microseconds(10));
        reader.enable_stream({});
        while (!reader.read_next_data()->as<ds::serialized_end_of_file>()) {
        }
    }
    state.SetItemsProcessed(state.iterations() * unpaced_records);
}
BENCHMARK(BM_ReaderAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
