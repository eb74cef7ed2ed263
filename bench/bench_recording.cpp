// Recording 1280x720 Z16 and 1920x1080 RGB8 frames: the rate through a record device (frames
// handed over on the delivering thread, written by its worker) against the recording writer
// alone, in the same run; and the time each hand-over costs the delivering thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "callback-adapters.h"
#include "frame.h"
#include "info-container.h"
#include "media/record/record_device.h"
#include "media/ros/ros-writer.h"
#include "option.h"
#include "source.h"
#include "stream.h"

namespace {

namespace lo = liborvix;
namespace ds = lo::device_serializer;

// Counted per sensor, so one iteration moves 60 frames: 30 × (1,843,200 depth + 6,220,800 colour)
// = 241,920,000 bytes.
constexpr int frames_per_iteration = 30;

// The name keeps the two benchmarks' files apart, and the process id keeps apart runs going on at
// the same time.
std::string scratch_path(const char* name) { return "/tmp/ox2-bench-" + std::string(name) + "-" + std::to_string(::getpid()) + ".bag"; }

class live_device;

// A live sensor that streams what the bench pushes: frames that lend their pixels.
class live_sensor : public lo::sensor_interface, public lo::options_container, public lo::info_container {
public:
    // `frame_bytes()` is called in the initialiser list to size `pixels_`, so it depends on width,
    // height and bpp having been set already.
    live_sensor(live_device& device, ox2_stream type, ox2_format format, int width, int height, int bpp)
        : device_(device), width_(width), height_(height), bpp_(bpp), pixels_(frame_bytes(), 0x5a) {
        source_.init(std::make_shared<lo::md_parser_map>());
        profile_ = std::make_shared<lo::video_stream_profile>();
        profile_->set_stream_type(type);
        profile_->set_stream_index(0);
        profile_->set_format(format);
        profile_->set_dims(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        profile_->set_framerate(30);
        // Captures `width` and `height` by value: the lambda is kept by the profile and can run
        // long after the constructor's parameters are gone.
        profile_->set_intrinsics([=] { return ox2_intrinsics{width, height, 0, 0, 1, 1, OX2_DISTORTION_NONE, {}}; });
    }

    // The single profile is both what the sensor offers and what it reports as active, whether or
    // not `open` has been called.
    lo::stream_profiles get_stream_profiles() const override { return {profile_}; }
    lo::stream_profiles get_active_streams() const override { return {profile_}; }
    void open(const lo::stream_profiles&) override {}
    void close() override {}
    std::shared_ptr<ox2_notifications_callback> get_notifications_callback() const override { return notifications_; }
    void register_notifications_callback(std::shared_ptr<ox2_notifications_callback> c) override { notifications_ = c; }
    // There is one slot: a second registration replaces the first. The returned id is always 0,
    // and unregistering clears the slot whatever id it is given.
    int register_before_streaming_changes_callback(std::function<void(bool)> callback) override {
        on_streaming_ = std::move(callback);
        return 0;
    }
    void unregister_before_start_callback(int) override { on_streaming_ = nullptr; }
    // The frame callback is stored before the listener hears `true`, so a listener that looks at
    // the sensor finds it streaming with its callback in place.
    void start(std::shared_ptr<ox2_frame_callback> callback) override {
        callback_ = std::move(callback);
        streaming_ = true;
        if (on_streaming_) on_streaming_(true);
    }
    // The listener hears `false` while the frame callback is still held; only then is it dropped.
    // `push` calls through that pointer unchecked, so it may only run between `start` and `stop`.
    void stop() override {
        streaming_ = false;
        if (on_streaming_) on_streaming_(false);
        callback_.reset();
    }
    std::shared_ptr<ox2_frame_callback> get_frames_callback() const override { return callback_; }
    void set_frames_callback(std::shared_ptr<ox2_frame_callback> callback) override { callback_ = std::move(callback); }
    bool is_streaming() const override { return streaming_; }
    lo::device_interface& get_device() override;

    // Lends the sensor's one pixel buffer, as a software device lends the application's: the
    // rates compare writing, not fresh buffers (a burst outruns the writer and would fault in new
    // pages for every queued frame, where the writer alone reuses one warm buffer).
    lo::frame_holder make_frame(unsigned long long number) {
        lo::frame_additional_data data;
        data.frame_number = number;
        const int stride = width_ * bpp_ / 8;
        // Asks for 0 bytes of storage because the pixels are lent below. The type must stay a
        // video frame, since the next line casts to one without a check.
        lo::frame_holder f(source_.alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 0, data, false));
        auto& video = static_cast<lo::video_frame&>(*f.frame);
        video.assign(width_, height_, stride, bpp_);
        // The release function is empty because the buffer belongs to the sensor, which therefore
        // has to outlive any frame still pointing at it.
        video.attach_continuation(lo::frame_continuation([] {}, pixels_.data()));
        f->set_stream(profile_);
        f->set_sensor(self);
        return f;
    }
    // Delivers as a live sensor's frame thread would; the seconds the callback took.
    double push(unsigned long long number) {
        // Built before the clock starts, so the result covers the callback alone and not the
        // making of the frame.
        auto f = make_frame(number);
        const auto start = std::chrono::steady_clock::now();
        callback_->on_frame(lo::to_handle(f.take()));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Row bytes times rows: 1280 × 16 / 8 × 720 = 1,843,200 for depth and 1920 × 24 / 8 × 1080 =
    // 6,220,800 for colour.
    size_t frame_bytes() const { return static_cast<size_t>(width_ * bpp_ / 8) * height_; }

    // An owning pointer to this same object, attached to the frames it makes. It is a reference
    // cycle, so the sensor lives until someone resets it; the device's destructor does.
    std::shared_ptr<lo::sensor_interface> self;

private:
    live_device& device_;
    // Must stay declared ahead of `pixels_`: members are initialised in declaration order, and the
    // buffer's size is computed from these three.
    int width_, height_, bpp_;
    std::vector<uint8_t> pixels_;
    lo::frame_source source_{0};
    std::shared_ptr<lo::video_stream_profile> profile_;
    std::shared_ptr<ox2_frame_callback> callback_;
    std::shared_ptr<ox2_notifications_callback> notifications_;
    std::function<void(bool)> on_streaming_;
    bool streaming_ = false;
};

// Owns one depth and one colour sensor, in that order. The writer benchmark derives the stream
// type from the index, so swapping them would mislabel its frames.
class live_device : public lo::device_interface, public lo::info_container {
public:
    live_device() {
        register_info(OX2_CAMERA_INFO_NAME, "Bench Camera");
        auto depth = std::make_shared<live_sensor>(*this, OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 1280, 720, 16);
        auto colour = std::make_shared<live_sensor>(*this, OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 1920, 1080, 24);
        // Can only be set here, once `make_shared` has returned the owning pointer; inside the
        // sensor's constructor it does not exist yet.
        depth->self = depth;
        colour->self = colour;
        sensors = {depth, colour};
    }
    // Breaks the cycle each sensor holds on itself. Without this, both sensors and their pixel
    // buffers would leak on every benchmark iteration.
    ~live_device() override {
        for (auto& s : sensors) s->self.reset();
    }
    lo::sensor_interface& get_sensor(size_t i) override { return *sensors.at(i); }
    const lo::sensor_interface& get_sensor(size_t i) const override { return *sensors.at(i); }
    uint32_t get_sensors_count() const override { return static_cast<uint32_t>(sensors.size()); }
    void hardware_reset() override {}
    std::shared_ptr<lo::matcher> create_matcher(const lo::frame_holder&) const override { return nullptr; }
    std::shared_ptr<lo::context> get_context() const override { return nullptr; }
    lo::platform::backend_device_group get_device_data() const override { return {}; }
    // Identity rotation and zero translation whatever the stream, so depth and colour share one
    // position.
    std::pair<uint32_t, ox2_extrinsics> get_extrinsics(const lo::stream_interface&) const override {
        return {0, {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}}};
    }
    bool is_valid() const override { return true; }

    std::vector<std::shared_ptr<live_sensor>> sensors;
};

// Defined down here because converting to the base class needs the complete `live_device`, which
// is only forward declared above the sensor.
lo::device_interface& live_sensor::get_device() { return device_; }

void BM_RecordThroughRecordDevice(benchmark::State& state) {
    const auto path = scratch_path("record-device");
    size_t bytes = 0;
    double handover = 0;
    long handed = 0;
    for (auto _ : state) {
        auto live = std::make_shared<live_device>();
        {
            // The inner scope destroys the recorder inside the timed loop, so finishing the file
            // counts towards the iteration. `live` is declared outside it and is still there
            // afterwards.
            auto recorder = std::make_shared<lo::record_device>(live, std::make_shared<lo::ros_writer>(path));
            for (uint32_t i = 0; i < 2; ++i) {
                auto& s = recorder->get_sensor(i);
                s.open(s.get_stream_profiles());
                // Takes ownership of the delivered frame and releases it at once; a bare pointer
                // left alone would never be given back.
                s.start(lo::make_frame_callback([](ox2_frame* f) { lo::frame_holder release(lo::from_handle(f)); }));
            }
            for (int n = 1; n <= frames_per_iteration; ++n)
                for (auto& s : live->sensors) {
                    // Frames go into the live sensor, not the recorder's: they reach the recorder
                    // through the callback installed when its sensor was started.
                    handover += s->push(static_cast<unsigned long long>(n));
                    ++handed;
                    bytes += s->frame_bytes();
                }
            for (uint32_t i = 0; i < 2; ++i) recorder->get_sensor(i).stop();
        }  // the file is complete once the record device is gone
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // Mean per frame in microseconds: 0.006 s over 60 hand-overs gives 100. The test avoids
    // dividing by zero when nothing was handed over.
    state.counters["handover_us"] = handed ? handover / static_cast<double>(handed) * 1e6 : 0;
}
// Wall-clock time matters because the writing happens on another thread, which this thread's CPU
// time would miss.
BENCHMARK(BM_RecordThroughRecordDevice)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same frames written by the recording writer on this thread.
void BM_WriterAlone(benchmark::State& state) {
    const auto path = scratch_path("writer");
    size_t bytes = 0;
    for (auto _ : state) {
        auto live = std::make_shared<live_device>();
        // Declared after `live`, so it is destroyed first, while the sensors' pixels still exist.
        // That happens within the iteration, so closing the file is timed here too.
        lo::ros_writer writer(path);
        for (int n = 1; n <= frames_per_iteration; ++n)
            for (uint32_t i = 0; i < 2; ++i) {
                auto& s = live->sensors[i];
                // Timestamps step by 33 ms, close to the profile's 30 frames per second: frame 1
                // is at 33 ms and frame 30 at 990 ms.
                writer.write_frame({0, i, i == 0 ? OX2_STREAM_DEPTH : OX2_STREAM_COLOR, 0}, ds::nanoseconds(n * 33000000ull),
                                   s->make_frame(static_cast<unsigned long long>(n)));
                bytes += s->frame_bytes();
            }
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriterAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
