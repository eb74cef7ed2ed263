// A software device recorded into a memory writer on a manual clock.
#pragma once
#include <condition_variable>
#include <mutex>
#include <vector>

#include "callback-adapters.h"
#include "media/record/record_device.h"
#include "media/record/record_sensor.h"
#include "software-device.h"
#include "unit/serializer-fakes.h"

namespace ox2_test {

// A settable option that reports each change to its recorder.
class settable_option : public liborvix::option_base {
public:
    settable_option() : option_base({0, 100, 1, 50}) {}
    void set(float value) override {
        // Thrown before anything changes, so a refused value leaves the old one in place and
        // records nothing.
        if (!is_valid(value)) throw liborvix::invalid_value_exception("out of range");
        value_ = value;
        // Comes after the assignment, so a recorder that queries the option sees the new value.
        record();
    }
    float query() const override { return value_; }
    bool is_enabled() const override { return true; }
    const char* get_description() const override { return "Brightness"; }

private:
    float value_ = 50;
};

class record_rig {
public:
    // `pixels_per_frame` bytes of depth (two per pixel, 1000-byte rows).
    explicit record_rig(int pixels_per_frame = 8,
                        std::shared_ptr<liborvix::software_device> device = std::make_shared<liborvix::software_device>())
        : live(std::move(device)), pixels_(static_cast<size_t>(pixels_per_frame)) {
        auto& sensor = live->add_software_sensor("Depth");
        // The argument counts bytes: 8 gives a 4x1 image, 3000 gives 500x3. From 1000 up it should
        // be a multiple of 1000, as 2500 gives 500x2 and leaves 500 bytes unused.
        const int width = pixels_per_frame >= 1000 ? 500 : pixels_per_frame / 2;
        const int height = pixels_per_frame >= 1000 ? pixels_per_frame / 1000 : 1;
        profile = sensor.add_video_stream({OX2_STREAM_DEPTH, 0, 1, width, height, 30, 2, OX2_FORMAT_Z16, {}});
        sensor.add_read_only_option(OX2_OPTION_DEPTH_UNITS, 0.001f);
        sensor.register_option(OX2_OPTION_BRIGHTNESS, std::make_shared<settable_option>());
        stride_ = width * 2;
        // Made last, so that the sensor, its stream and its options are already in place when the
        // recorder is given the device.
        recorder = std::make_shared<liborvix::record_device>(live, writer, clock);
    }
    // The recorder goes first, while the pixels, mutex and list its frames and callback use still
    // exist; reverse member order would destroy those before it.
    ~record_rig() { recorder.reset(); }

    // The recorder's sensor, which a test opens and starts; live_sensor() is the one beneath it,
    // where frames are pushed in.
    liborvix::sensor_interface& sensor() { return recorder->get_sensor(0); }
    liborvix::software_sensor& live_sensor() { return live->get_software_sensor(0); }

    void start() {
        sensor().open({profile});
        sensor().start(liborvix::make_frame_callback([this](ox2_frame* f) {
            liborvix::frame_holder frame(liborvix::from_handle(f));
            std::lock_guard<std::mutex> lock(mutex_);
            delivered_.push_back(frame->get_frame_number());
        }));
    }
    // A frame pushed at the clock's present time.
    void push(int number) {
        // Each frame points at the one pixels_ buffer, so the rig has to outlive the frames. The
        // frame's own timestamp follows its number, not the clock: number 3 carries 99.0.
        live_sensor().on_video_frame({pixels_.data(), nullptr, stride_, 2, 33.0 * number,
                                      OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK, number, profile->get_c_wrapper()});
    }
    // Waits until every task queued on the writer worker so far has run.
    void drain() { recorder->wait_for_writes(); }
    // What reached the user's callback, as a copy; what was recorded is in `writer`.
    std::vector<unsigned long long> delivered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return delivered_;
    }

    std::shared_ptr<manual_clock> clock = std::make_shared<manual_clock>();
    std::shared_ptr<memory_writer> writer = std::make_shared<memory_writer>();
    std::shared_ptr<liborvix::software_device> live;
    std::shared_ptr<liborvix::stream_profile_interface> profile;
    std::shared_ptr<liborvix::record_device> recorder;

private:
    std::vector<uint8_t> pixels_;
    int stride_ = 0;
    std::mutex mutex_;
    std::vector<unsigned long long> delivered_;
};

}  // namespace ox2_test
