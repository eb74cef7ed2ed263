// A sensor and device that produce frames as a live camera would hand them to a recording, and a
// file-order reader of what a recording file holds.
#pragma once
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame.h"
#include "media/ros/bag-structure.h"
#include "media/ros/md-constant-parser.h"
#include "source.h"
#include "stream.h"
#include "unit/frame-fakes.h"

namespace ox2_test {

// Answers extrinsics (or fails, when none are set) for every stream.
class extrinsics_device : public fake_device {
public:
    std::pair<uint32_t, ox2_extrinsics> get_extrinsics(const liborvix::stream_interface&) const override {
        if (!has_extrinsics) throw std::runtime_error("no extrinsics");
        return {group, extrinsics};
    }
    bool has_extrinsics = true;
    uint32_t group = 0;
    ox2_extrinsics extrinsics{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
};

class device_sensor : public fake_sensor {
public:
    explicit device_sensor(std::shared_ptr<extrinsics_device> device) : device_(std::move(device)) {}
    liborvix::device_interface& get_device() override { return *device_; }

private:
    std::shared_ptr<extrinsics_device> device_;
};

// Frames of one sensor, with metadata records as a played frame carries them. (Named apart from the
// processing tests' frame maker: two classes of one name in one program break the one-definition rule.)
class sensor_frame_maker {
public:
    sensor_frame_maker() : device(std::make_shared<extrinsics_device>()), sensor(std::make_shared<device_sensor>(device)) {
        source.init(liborvix::md_constant_parser::metadata_parser_map());
        source.set_sensor(sensor);
    }

    liborvix::frame_holder video(ox2_stream type, ox2_format format, int width, int height, int bpp,
                                 liborvix::frame_additional_data data = {}) {
        const int stride = width * bpp / 8;
        const ox2_extension kind = type == OX2_STREAM_DEPTH ? OX2_EXTENSION_DEPTH_FRAME : OX2_EXTENSION_VIDEO_FRAME;
        liborvix::frame_holder f(source.alloc_frame(kind, static_cast<size_t>(stride) * height, data, true));
        auto& v = static_cast<liborvix::video_frame&>(*f.frame);
        v.assign(width, height, stride, bpp);
        for (size_t i = 0; i < v.data.size(); ++i) v.data[i] = static_cast<uint8_t>(i * 7 + 1);
        v.set_stream(make_video_profile(type, format, width, height));
        return f;
    }

    liborvix::frame_holder motion(ox2_stream type, float x, float y, float z, liborvix::frame_additional_data data = {}) {
        liborvix::frame_holder f(source.alloc_frame(OX2_EXTENSION_MOTION_FRAME, 12, data, true));
        auto& m = static_cast<liborvix::frame&>(*f.frame);
        const float xyz[3] = {x, y, z};
        std::memcpy(m.data.data(), xyz, sizeof(xyz));
        auto profile = std::make_shared<liborvix::motion_stream_profile>();
        profile->set_stream_type(type);
        profile->set_format(OX2_FORMAT_MOTION_XYZ32F);
        m.set_stream(profile);
        return f;
    }

    liborvix::frame_holder pose(const ox2_pose& pose, liborvix::frame_additional_data data = {}) {
        liborvix::frame_holder f(source.alloc_frame(OX2_EXTENSION_POSE_FRAME, sizeof(ox2_pose), data, true));
        auto& p = static_cast<liborvix::frame&>(*f.frame);
        std::memcpy(p.data.data(), &pose, sizeof(pose));
        auto profile = std::make_shared<liborvix::stream_profile_base>();
        profile->set_stream_type(OX2_STREAM_POSE);
        profile->set_format(OX2_FORMAT_6DOF);
        p.set_stream(profile);
        return f;
    }

    // The frame with its bytes lent, as a software device or the generic camera hands them over:
    // shown through the continuation, its own buffer empty.
    static liborvix::frame_holder lent(liborvix::frame_holder f) {
        auto& plain = static_cast<liborvix::frame&>(*f.frame);
        auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(plain.data));
        plain.data.clear();
        plain.attach_continuation(liborvix::frame_continuation([bytes] {}, bytes->data()));
        return f;
    }

    std::shared_ptr<extrinsics_device> device;
    std::shared_ptr<device_sensor> sensor;
    liborvix::frame_source source{32};
};

struct recorded_message {
    std::string topic;
    std::string type;
    uint32_t sec;
    uint32_t nsec;
    std::vector<uint8_t> body;
};

// Every message of a recording file in the order it was written.
inline std::vector<recorded_message> read_in_file_order(const std::string& path) {
    std::vector<recorded_message> messages;
    liborvix::check_bag_structure(path, [&](const liborvix::bag_message_record& r) {
        messages.push_back({r.topic, r.type, r.sec, r.nsec, std::vector<uint8_t>(r.body, r.body + r.size)});
    });
    return messages;
}

}  // namespace ox2_test
