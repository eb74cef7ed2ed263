// Playback pacing and read rate: how late the playback device hands over frames due at 30 and
// 90 fps and 400 Hz, against a bare sleep_until loop at the same rates in the same run; and how
// many records per second it delivers at speed 0, against the reader's own rate (an in-memory
// reader, which shows the playback's own cost, and the file reader over a recording).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "callback-adapters.h"
#include "frame.h"
#include "info-container.h"
#include "media/playback/playback_device.h"
#include "media/playback/playback_sensor.h"
#include "media/record/record_device.h"
#include "media/ros/ros-reader.h"
#include "media/ros/ros-writer.h"
#include "software-device.h"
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

// Plays the reader's records at speed 0 to the end, handed to a callback (real time on: each
// waits for its delivery; off: the read loop goes on, a full delivery queue dropping its oldest
// frame).
void play_at_speed_zero(std::shared_ptr<ds::reader> reader, bool real_time) {
    auto device = std::make_shared<liborvix::playback_device>(nullptr, std::move(reader));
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

void BM_PlaybackSpeedZero(benchmark::State& state) {
    for (auto _ : state)
        play_at_speed_zero(std::make_shared<paced_reader>(unpaced_records, std::chrono::microseconds(10)),
                           state.range(0) != 0);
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

constexpr int file_frames = 600;
const ds::stream_identifier recorded_depth{0, 0, OX2_STREAM_DEPTH, 0};

// A recording of `file_frames` 320x240 depth frames made through a record device, written once
// for the whole run and removed at its end.
class recording_file {
public:
    recording_file() : path_("/tmp/ox2-bench-playback-" + std::to_string(::getpid()) + ".bag") {
        auto live = std::make_shared<liborvix::software_device>();
        auto& sensor = live->add_software_sensor("Depth");
        const int width = 320, height = 240;
        auto profile = sensor.add_video_stream({OX2_STREAM_DEPTH, 0, 1, width, height, 30, 2, OX2_FORMAT_Z16, {}});
        std::vector<uint16_t> pixels(static_cast<size_t>(width * height));
        liborvix::record_device recorder(live, std::make_shared<liborvix::ros_writer>(path_));
        auto& recorded = recorder.get_sensor(0);
        recorded.open({profile});
        recorded.start(liborvix::make_frame_callback([](ox2_frame* f) {
            liborvix::frame_holder released(liborvix::from_handle(f));
        }));
        for (int n = 1; n <= file_frames; ++n) {
            for (size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = static_cast<uint16_t>(1000 + (i * 7 + static_cast<size_t>(n)) % 3000);
            sensor.on_video_frame({pixels.data(), nullptr, width * 2, 2, n * 33.3, OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME, n,
                                   profile->get_c_wrapper()});
            recorder.wait_for_writes();  // the frame lends `pixels`: written before they change
        }
        recorded.stop();
        recorded.close();
    }
    ~recording_file() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const std::string& recording_path() {
    static const recording_file file;
    return file.path();
}

void BM_PlaybackSpeedZeroFromFile(benchmark::State& state) {
    const auto& path = recording_path();
    for (auto _ : state) play_at_speed_zero(std::make_shared<liborvix::ros_reader>(path, nullptr), state.range(0) != 0);
    state.SetItemsProcessed(state.iterations() * file_frames);
}
BENCHMARK(BM_PlaybackSpeedZeroFromFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the file reader alone, opened anew each time as the playback's is.
void BM_FileReaderAlone(benchmark::State& state) {
    const auto& path = recording_path();
    for (auto _ : state) {
        liborvix::ros_reader reader(path, nullptr);
        reader.enable_stream({recorded_depth});
        while (!reader.read_next_data()->as<ds::serialized_end_of_file>()) {
        }
    }
    state.SetItemsProcessed(state.iterations() * file_frames);
}
BENCHMARK(BM_FileReaderAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
