// What the frame-synchronisation tests share: a clock the test sets, frames from a real frame
// source, a device and a sensor that hand out matchers, and a compact text of a frame set.
#pragma once
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "environment.h"
#include "fake-time-service.h"
#include "frame.h"
#include "info-container.h"
#include "option.h"
#include "proc/processing-block.h"
#include "source.h"
#include "stream.h"
#include "sync.h"
#include "unit/frame-fakes.h"

namespace ox2_test {

// Replaces the library's clock for the life of the object.
class clock_override {
public:
    clock_override() : previous_(liborvix::environment::get_instance().get_time_service()) {
        liborvix::environment::get_instance().set_time_service(clock_);
    }
    ~clock_override() { liborvix::environment::get_instance().set_time_service(previous_); }
    clock_override(const clock_override&) = delete;
    clock_override& operator=(const clock_override&) = delete;

    void set(ox2_time_t now) { clock_->set_time(now); }
    void advance(ox2_time_t ms) { clock_->advance(ms); }

private:
    std::shared_ptr<fake_time_service> clock_ = std::make_shared<fake_time_service>(1000.0);
    std::shared_ptr<liborvix::platform::time_service> previous_;
};

// Time of arrival and actual frame rate, as a camera's metadata would report them. The rate is
// carried in the metadata bytes so that a frame can also lack it.
class arrival_time_parser : public liborvix::md_attribute_parser_base {
public:
    long long get(const liborvix::frame& f) const override {
        return static_cast<long long>(f.additional_data.system_time);
    }
    bool supports(const liborvix::frame&) const override { return true; }
};

class actual_fps_parser : public liborvix::md_attribute_parser_base {
public:
    long long get(const liborvix::frame& f) const override {
        uint32_t fps = 0;
        std::memcpy(&fps, f.additional_data.metadata_blob.data(), sizeof fps);
        return fps;
    }
    bool supports(const liborvix::frame& f) const override { return f.additional_data.metadata_size >= sizeof(uint32_t); }
};

// A device whose matchers the test chooses; without a choice it gives a leaf per stream.
class matcher_test_device : public fake_device {
public:
    std::function<std::shared_ptr<liborvix::matcher>(const liborvix::frame_holder&)> matcher_for;
    mutable int matchers_created = 0;

    std::shared_ptr<liborvix::matcher> create_matcher(const liborvix::frame_holder& f) const override {
        ++matchers_created;
        if (matcher_for) return matcher_for(f);
        auto profile = f->get_stream();
        return std::make_shared<liborvix::identity_matcher>(profile->get_unique_id(), profile->get_stream_type());
    }
};

// A sensor that only knows its device.
class test_sensor : public fake_sensor {
public:
    explicit test_sensor(liborvix::device_interface& device) : device_(device) {}
    liborvix::device_interface& get_device() override { return device_; }

private:
    liborvix::device_interface& device_;
};

// How a test frame is made.
struct frame_spec {
    unsigned long long number = 0;
    double timestamp = 0;
    ox2_timestamp_domain domain = OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK;
    double arrival = 0;          // time-of-arrival metadata
    int actual_fps = -1;         // actual-frame-rate metadata; none when negative
    std::shared_ptr<liborvix::sensor_interface> sensor;
};

// Streams with short labels, frames of them from a frame source without a cap, and the compact
// text of frame sets ("D7 IR7": the parts' labels and frame numbers in set order).
class stream_bench {
public:
    stream_bench() : source_(0) {
        auto parsers = std::make_shared<liborvix::md_parser_map>();
        (*parsers)[OX2_FRAME_METADATA_TIME_OF_ARRIVAL] = std::make_shared<arrival_time_parser>();
        (*parsers)[OX2_FRAME_METADATA_ACTUAL_FPS] = std::make_shared<actual_fps_parser>();
        source_.init(parsers);
    }

    // A stream profile with this unique id; its label names it in set texts.
    std::shared_ptr<liborvix::stream_profile_interface> add_stream(const std::string& label, ox2_stream type, int index,
                                                                   int unique_id, uint32_t fps) {
        auto profile = std::make_shared<liborvix::video_stream_profile>();
        profile->set_stream_type(type);
        profile->set_stream_index(index);
        profile->set_unique_id(unique_id);
        profile->set_framerate(fps);
        labels_[unique_id] = label;
        return profile;
    }

    liborvix::frame_holder make(const std::shared_ptr<liborvix::stream_profile_interface>& profile,
                                const frame_spec& spec) {
        liborvix::frame_additional_data data;
        data.frame_number = spec.number;
        data.timestamp = spec.timestamp;
        data.timestamp_domain = spec.domain;
        data.system_time = spec.arrival;
        if (spec.actual_fps >= 0) {
            const auto fps = static_cast<uint32_t>(spec.actual_fps);
            std::memcpy(data.metadata_blob.data(), &fps, sizeof fps);
            data.metadata_size = sizeof fps;
        }
        liborvix::frame_holder f(source_.alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 16, data, true));
        f->set_stream(profile);
        if (spec.sensor) f->set_sensor(spec.sensor);
        return f;
    }

    liborvix::frame_holder make(const std::shared_ptr<liborvix::stream_profile_interface>& profile,
                                unsigned long long number, double timestamp) {
        frame_spec spec;
        spec.number = number;
        spec.timestamp = timestamp;
        return make(profile, spec);
    }

    // "D7 IR7" for a set of two parts, "D7" for a single frame.
    std::string describe(const liborvix::frame_holder& f) const {
        std::string text;
        auto add = [&](const liborvix::frame_interface& part) {
            if (!text.empty()) text += ' ';
            text += labels_.at(part.get_stream()->get_unique_id()) + std::to_string(part.get_frame_number());
        };
        if (auto set = dynamic_cast<const liborvix::composite_frame*>(f.frame)) {
            for (size_t i = 0; i < set->get_embedded_frames_count(); ++i) add(*set->get_frame(i));
        } else if (f) {
            add(*f.frame);
        }
        return text;
    }

private:
    liborvix::frame_source source_;
    std::map<int, std::string> labels_;
};

// Feeds frames straight into a matcher tree and keeps the text of every set its root emits.
class tree_harness {
public:
    tree_harness(std::shared_ptr<liborvix::matcher> root, const stream_bench& bench)
        : root_(std::move(root)), bench_(bench) {
        root_->set_callback([this](liborvix::frame_holder set, liborvix::syncronization_environment) {
            emitted_.push_back(bench_.describe(set));
        });
    }

    void feed(liborvix::frame_holder f) { root_->dispatch(std::move(f), {&block_.get_source(), nullptr}); }

    // The sets emitted since the last call, oldest first.
    std::vector<std::string> take() {
        auto sets = std::move(emitted_);
        emitted_.clear();
        return sets;
    }

    liborvix::matcher& root() { return *root_; }

private:
    liborvix::processing_block block_;  // builds the composite frames of the sets
    std::shared_ptr<liborvix::matcher> root_;
    const stream_bench& bench_;
    std::vector<std::string> emitted_;
};

}  // namespace ox2_test
