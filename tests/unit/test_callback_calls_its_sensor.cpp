// A frame callback that stops, closes, restarts or deletes its own sensor (or the device that owns
// it), letting its frame go before or after: on every kind of sensor the call returns, nothing is
// touched after it is freed, and the sensor is left as the same call from outside leaves it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callback-adapters.h"
#include "liborvix2/ox2.h"
#include "media/playback/playback_device.h"
#include "mock/playback-devices.h"
#include "mock/recording.h"
#include "unit/mock-recording-script.h"
#include "unit/playback-rig.h"
#include "unit/record-rig.h"
#include "unit/sensor-test-support.h"

using namespace liborvix;
using namespace ox2_test;

namespace {

// One kind of sensor, opened by the test on `requests()`. `feed()` makes one more frame arrive
// (on this thread or on the sensor's own); `drop_device()` lets go of the sensor's last owner.
class sensor_bench {
public:
    virtual ~sensor_bench() = default;
    virtual sensor_interface& sensor() = 0;
    virtual stream_profiles requests() = 0;
    virtual void feed() = 0;
    virtual void drop_device() = 0;
    // False where whether a restarted sensor streams on is not up to the test (a recording's
    // playback may end it).
    virtual bool feeds_a_restart() const { return true; }
};

ox2_video_stream small_depth_stream() { return {OX2_STREAM_DEPTH, 0, 1, 4, 2, 30, 2, OX2_FORMAT_Z16, {}}; }

class software_bench : public sensor_bench {
public:
    sensor_interface& sensor() override { return sensor_; }
    stream_profiles requests() override { return {depth_}; }
    void feed() override {
        sensor_.on_video_frame({pixels_.data(), nullptr, 8, 2, 1.0, OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK, 1,
                                depth_->get_c_wrapper()});
    }
    void drop_device() override { device_.reset(); }

private:
    std::shared_ptr<software_device> device_ = std::make_shared<software_device>();
    software_sensor& sensor_ = device_->add_software_sensor("Depth");
    std::shared_ptr<stream_profile_interface> depth_ = sensor_.add_video_stream(small_depth_stream());
    std::vector<uint16_t> pixels_ = std::vector<uint16_t>(8, 1000);
};

// Two infrared outputs per buffer: the second goes through the sensor after the first's callback.
class uvc_bench : public sensor_bench {
public:
    sensor_interface& sensor() override { return *rig_.sensor; }
    stream_profiles requests() override {
        return {rig_.profile(OX2_STREAM_INFRARED, 1, 4, 2, 30, OX2_FORMAT_Y8),
                rig_.profile(OX2_STREAM_INFRARED, 2, 4, 2, 30, OX2_FORMAT_Y8)};
    }
    void feed() override { rig_.uvc->emit(y8i, pixels_.data(), pixels_.size()); }
    void drop_device() override { rig_.sensor.reset(); }

private:
    static constexpr lp::stream_profile y8i = mode(4, 2, 30, make_fourcc("Y8I "));
    uvc_rig rig_{{y8i}, {pf_y8i}};
    std::vector<uint8_t> pixels_ = std::vector<uint8_t>(16, 7);
};

class hid_bench : public sensor_bench {
public:
    sensor_interface& sensor() override { return *rig_.sensor; }
    stream_profiles requests() override { return {rig_.profile(OX2_STREAM_GYRO, 400)}; }
    void feed() override { rig_.hid->push_sample("gyro", std::vector<uint8_t>(24, 0)); }
    void drop_device() override { rig_.sensor.reset(); }

private:
    hid_rig rig_;
};

// The motion sensor over a replayed HID device. Samples replay in a cycle after an open and after
// a stop (so a capture restarted without a new open has samples too).
class replayed_hid_bench : public sensor_bench {
public:
    replayed_hid_bench() {
        using lp::call_type;
        const int bytes = script_.blob(std::vector<uint8_t>(24, 0)), metadata = script_.blob({});
        const auto add_sample = [&] {
            script_.add(imu, call_type::hid_sample, [&](lp::call& c) {
                c.param1 = bytes, c.param2 = metadata, c.txt = "gyro";
            });
        };
        script_.store->save_hid_sensors({{"gyro"}}, {imu, call_type::hid_get_sensors});
        script_.add(imu, call_type::hid_open);
        add_sample();
        script_.add(imu, call_type::hid_stop_capture);
        add_sample();
        script_.add(imu, call_type::hid_close);
        environment::get_instance().set_time_service(time_);
        sensor_ = make_motion_sensor(std::make_shared<lp::playback_hid_device>(script_.store, imu), time_, &owner_);
    }
    ~replayed_hid_bench() override {
        sensor_.reset();
        environment::get_instance().set_time_service(std::make_shared<lp::os_time_service>());
    }
    sensor_interface& sensor() override { return *sensor_; }
    stream_profiles requests() override {
        for (const auto& p : sensor_->get_stream_profiles())
            if (p->get_framerate() == 400) return {p};
        return {};
    }
    void feed() override {}  // samples keep coming while capturing
    void drop_device() override { sensor_.reset(); }

private:
    static constexpr int imu = 4;
    recording_script script_;
    std::shared_ptr<fake_time_service> time_ = std::make_shared<fake_time_service>(10);
    test_device owner_;
    std::shared_ptr<hid_sensor> sensor_;
};

// A recording whose first pair plays at once and whose next waits for a clock nobody advances.
class playback_bench : public sensor_bench {
public:
    sensor_interface& sensor() override { return rig_.sensor(); }
    stream_profiles requests() override { return rig_.sensor().get_stream_profiles(); }
    void feed() override {}
    void drop_device() override { rig_.device.reset(); }
    bool feeds_a_restart() const override { return false; }

private:
    playback_rig rig_{paired_frames(3, std::chrono::hours(1))};
};

// The record device's sensor over a software sensor: the callback calls the recording sensor.
class record_bench : public sensor_bench {
public:
    sensor_interface& sensor() override { return rig_.sensor(); }
    stream_profiles requests() override { return {rig_.profile}; }
    void feed() override { rig_.push(1); }
    void drop_device() override {
        rig_.recorder.reset();
        rig_.live.reset();
    }

private:
    record_rig rig_;
};

enum class call_made { stop, stop_and_close, restart, delete_device };
enum class frame_let_go { before, after };

struct bench_kind {
    const char* name;
    std::function<std::unique_ptr<sensor_bench>()> make;
};

template <class Bench>
bench_kind kind(const char* name) {
    return {name, [] { return std::unique_ptr<sensor_bench>(std::make_unique<Bench>()); }};
}

// Something that happens once, on any thread, and is waited for without a time limit.
class event {
public:
    void set() {
        std::lock_guard<std::mutex> lock(mutex_);
        happened_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return happened_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool happened_ = false;
};

using row = std::tuple<bench_kind, call_made, frame_let_go>;

class CallbackCallsItsSensor : public testing::TestWithParam<row> {};

TEST_P(CallbackCallsItsSensor, TheCallReturnsAndLeavesTheSensorAsFromOutside) {
    const auto [kind, call, let_go] = GetParam();
    auto bench = kind.make();
    auto& sensor = bench->sensor();
    const auto requests = bench->requests();
    ASSERT_FALSE(requests.empty());

    event restarted_frame;
    auto after_restart = make_frame_callback([&](ox2_frame* f) {
        frame_holder frame(from_handle(f));
        restarted_frame.set();
    });
    event acted;
    std::atomic<bool> first{true};
    std::string failure;
    sensor.open(requests);
    sensor.start(make_frame_callback([&](ox2_frame* f) {
        frame_holder frame(from_handle(f));
        if (!first.exchange(false)) return;
        if (let_go == frame_let_go::before) frame.reset();
        try {
            switch (call) {
            case call_made::stop: sensor.stop(); break;
            case call_made::stop_and_close:
                sensor.stop();
                sensor.close();
                break;
            case call_made::restart:
                sensor.stop();
                sensor.start(after_restart);
                break;
            case call_made::delete_device: bench->drop_device(); break;
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
        frame.reset();
        acted.set();
    }));
    bench->feed();
    acted.wait();
    EXPECT_EQ(failure, "");

    switch (call) {
    case call_made::stop:
        EXPECT_FALSE(sensor.is_streaming());
        sensor.close();
        break;
    case call_made::stop_and_close:
        EXPECT_FALSE(sensor.is_streaming());
        sensor.open(requests);
        sensor.close();
        break;
    case call_made::restart:
        if (bench->feeds_a_restart()) {
            EXPECT_TRUE(sensor.is_streaming());
            bench->feed();
            restarted_frame.wait();
        }
        if (sensor.is_streaming()) sensor.stop();
        sensor.close();
        break;
    case call_made::delete_device: break;
    }
}

std::string row_name(const testing::TestParamInfo<row>& info) {
    static const char* calls[] = {"Stop", "StopAndClose", "Restart", "DeleteDevice"};
    const auto [kind, call, let_go] = info.param;
    return std::string(kind.name) + calls[static_cast<int>(call)] +
           (let_go == frame_let_go::before ? "ReleasingFirst" : "ReleasingAfter");
}

const auto every_call = testing::Values(call_made::stop, call_made::stop_and_close, call_made::restart,
                                        call_made::delete_device);
const auto either_release = testing::Values(frame_let_go::before, frame_let_go::after);

// Frames delivered on the pushing (or emitting) thread.
INSTANTIATE_TEST_SUITE_P(OnTheFeedingThread, CallbackCallsItsSensor,
                         testing::Combine(testing::Values(kind<software_bench>("Software"), kind<uvc_bench>("Uvc"),
                                                          kind<record_bench>("Record")),
                                          every_call, either_release),
                         row_name);

// Frames delivered on the sensor's own threads.
INSTANTIATE_TEST_SUITE_P(Concurrency, CallbackCallsItsSensor,
                         testing::Combine(testing::Values(kind<hid_bench>("Hid"),
                                                          kind<replayed_hid_bench>("ReplayedHid"),
                                                          kind<playback_bench>("Playback")),
                                          every_call, either_release),
                         row_name);

// A block whose own processing callback, or the callback of its output, deletes the block, with
// the frame in hand let go before or after.
TEST(CallbackCallsItsBlock, DeletingTheBlockFromEitherOfItsCallbacksReturns) {
    struct row {
        const char* name;
        bool from_output;
        frame_let_go let_go;
    };
    const row rows[] = {{"processing, released first", false, frame_let_go::before},
                        {"processing, released after", false, frame_let_go::after},
                        {"output, released first", true, frame_let_go::before},
                        {"output, released after", true, frame_let_go::after}};
    struct context {
        const row* r;
        ox2_processing_block* block = nullptr;
        bool deleted = false;
        void delete_block(ox2_frame* frame) {
            if (r->let_go == frame_let_go::before) ox2_release_frame(frame);
            ox2_delete_processing_block(block);
            deleted = true;
            if (r->let_go == frame_let_go::after) ox2_release_frame(frame);
        }
    };
    for (const auto& r : rows) {
        software_bench input;
        std::vector<frame_holder> frames;
        input.sensor().open(input.requests());
        input.sensor().start(make_frame_callback([&](ox2_frame* f) { frames.emplace_back(from_handle(f)); }));
        input.feed();
        ASSERT_EQ(frames.size(), 1u);

        context c{&r};
        ox2_error* e = nullptr;
        c.block = ox2_create_processing_block_fptr(
                [](ox2_frame* f, ox2_source* source, void* user) {
                    auto& c = *static_cast<context*>(user);
                    if (c.r->from_output)
                        ox2_synthetic_frame_ready(source, f, nullptr);
                    else
                        c.delete_block(f);
                },
                &c, &e);
        ASSERT_EQ(e, nullptr);
        ox2_start_processing_fptr(
                c.block, [](ox2_frame* f, void* user) { static_cast<context*>(user)->delete_block(f); }, &c, &e);
        ox2_process_frame(c.block, to_handle(frames[0].take()), &e);
        EXPECT_EQ(e, nullptr) << r.name;
        EXPECT_TRUE(c.deleted) << r.name;
        input.sensor().stop();
    }
}

}  // namespace
