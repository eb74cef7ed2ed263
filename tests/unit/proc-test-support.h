// A small bench for the processing blocks: a depth sensor stating its units, video profiles with
// intrinsics, synthetic frames of any content, and a library block made through its exported
// creator whose output frames are collected.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "environment.h"
#include "frame.h"
#include "handles.h"
#include "liborvix2/ox2.h"
#include "points.h"
#include "unit/frame-fakes.h"
#include "unit/log-capture.h"

namespace ox2_test {

// True when some captured log line contains `text`.
inline bool logged(const log_capture& log, const std::string& text) {
    // Matches any part of a line; an empty text matches as soon as one line was captured.
    for (const auto& line : log.lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// A depth sensor that also states its units as the DEPTH_UNITS option.
class units_sensor : public fake_depth_sensor {
public:
    // The same number goes to the base class and to the option, so both ways of asking for the
    // units agree.
    explicit units_sensor(float units) : fake_depth_sensor(units) {
        register_option(OX2_OPTION_DEPTH_UNITS, std::make_shared<liborvix::const_value_option>("units", units));
    }
};

inline ox2_intrinsics pinhole(int width, int height, float focal, float ppx, float ppy,
                              ox2_distortion model = OX2_DISTORTION_NONE) {
    // The braces zero every field first, so whatever is not set below, the distortion coefficients
    // included, is 0.
    ox2_intrinsics in{};
    in.width = width;
    in.height = height;
    in.fx = in.fy = focal;
    in.ppx = ppx;
    in.ppy = ppy;
    in.model = model;
    return in;
}

// The rotation is the identity, so a point is moved by (x, y, z) and not turned.
inline ox2_extrinsics translation(float x, float y = 0, float z = 0) {
    return {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {x, y, z}};
}

inline std::shared_ptr<liborvix::video_stream_profile> profile_with(ox2_stream type, ox2_format format,
                                                                   const ox2_intrinsics& in, int index = 0) {
    // The frame size comes from the intrinsics, which keeps the profile and its calibration
    // consistent.
    auto profile = make_video_profile(type, format, static_cast<uint32_t>(in.width), static_cast<uint32_t>(in.height));
    profile->set_stream_index(index);
    // A new id on each call, so two profiles made with equal arguments still count as separate
    // streams.
    profile->set_unique_id(liborvix::environment::get_instance().next_stream_id());
    // Captured by value, since the profile may ask for it after the caller's object is gone.
    profile->set_intrinsics([in] { return in; });
    return profile;
}

// Frames of any kind with given pixels, from a pool of their own.
class frame_maker {
public:
    explicit frame_maker(float units = 0.001f) : sensor(std::make_shared<units_sensor>(units)) {}

    // The default depth per pixel is one T, so RGB8 held in a vector of bytes needs bpp 24 passed
    // in. The kind must be one whose frame is a video_frame, as it is used as one below.
    template <class T>
    liborvix::frame_interface* make(const std::shared_ptr<liborvix::stream_profile_interface>& profile,
                                    const std::vector<T>& pixels, int width, int height,
                                    ox2_extension kind = OX2_EXTENSION_DEPTH_FRAME, int bpp = 8 * sizeof(T),
                                    unsigned long long number = 1, int stride = 0) {
        // The size follows the vector, not width and height, so the caller has to make them agree:
        // 8 values of uint16_t are 16 bytes, a packed 4x2 image at 16 bpp with rows of 4 * 16 / 8
        // = 8 bytes.
        const size_t bytes = pixels.size() * sizeof(T);
        // The timestamp grows with the number: frame 3 is stamped 30.0.
        auto f = source->alloc_frame(kind, bytes, stamped(number * 10.0, number), true);
        std::memcpy(as<liborvix::frame>(f)->data.data(), pixels.data(), bytes);
        // Rows `stride` bytes apart; packed when 0.
        as<liborvix::video_frame>(f)->assign(width, height, stride ? stride : width * bpp / 8, bpp);
        f->set_stream(profile);
        f->set_sensor(sensor);
        return f;
    }

    // The set takes over the caller's reference to each part and releases it through the
    // continuation below, so the caller must not release the parts itself.
    liborvix::frame_interface* set_of(std::vector<liborvix::frame_interface*> parts) {
        auto f = source->alloc_frame(OX2_EXTENSION_COMPOSITE_FRAME, parts.size() * sizeof(void*), stamped(0), true);
        auto set = as<liborvix::composite_frame>(f);
        for (size_t i = 0; i < parts.size(); ++i) set->set_frame(i, parts[i]);
        set->attach_continuation(liborvix::frame_continuation(
                [set] {
                    // Each slot is emptied before its part is released, so the set never points at
                    // a frame it has given up. Empty slots are passed over.
                    for (size_t i = 0; i < set->get_embedded_frames_count(); ++i)
                        if (auto part = set->get_frame(i)) {
                            set->set_frame(i, nullptr);
                            part->release();
                        }
                },
                nullptr));
        return f;
    }

    std::shared_ptr<liborvix::sensor_interface> sensor;
    std::unique_ptr<liborvix::frame_source> source = make_source(0);
};

// A block from an exported creator; what it emits is kept in `outputs`.
class block_under_test {
public:
    explicit block_under_test(ox2_processing_block* created) : block(created) {
        EXPECT_NE(block, nullptr);
        // The block keeps `this` for its callback, so this object must stay at one address for as
        // long as the block lives.
        ox2_start_processing_fptr(block, collect, this, nullptr);
    }
    // The kept frames are let go before the block that emitted them is deleted.
    ~block_under_test() {
        outputs.clear();
        ox2_delete_processing_block(block);
    }

    void feed(liborvix::frame_interface* f) {
        ox2_error* e = nullptr;
        ox2_process_frame(block, liborvix::to_handle(f), &e);
        EXPECT_EQ(e, nullptr);
        // Also reached on success, when e is still null.
        ox2_free_error(e);
    }
    void set(ox2_option option, float value) {
        ox2_error* e = nullptr;
        // The block's handle serves as its options handle too, hence the cast.
        ox2_set_option(reinterpret_cast<ox2_options*>(block), option, value, &e);
        EXPECT_EQ(e, nullptr) << (e ? ox2_get_error_message(e) : "");
        ox2_free_error(e);
    }
    float get(ox2_option option) {
        return ox2_get_option(reinterpret_cast<ox2_options*>(block), option, nullptr);
    }
    // The message of the refusal, empty when the value was taken.
    std::string refusal(ox2_option option, float value) {
        ox2_error* e = nullptr;
        ox2_set_option(reinterpret_cast<ox2_options*>(block), option, value, &e);
        // Copied into a string because the text belongs to the error object freed on the next
        // line.
        std::string message = e ? ox2_get_error_message(e) : "";
        ox2_free_error(e);
        return message;
    }
    // Borrowed: the pointer holds only while its entry stays in `outputs`. Null when nothing was
    // emitted.
    liborvix::frame_interface* last() const { return outputs.empty() ? nullptr : outputs.back().frame; }
    template <class T>
    const T* pixels(size_t index) const {
        // An index past the end throws std::out_of_range. T is not checked against the frame's
        // format, so the caller must choose the matching one.
        return reinterpret_cast<const T*>(outputs.at(index)->get_frame_data());
    }

    ox2_processing_block* block;
    std::vector<liborvix::frame_holder> outputs;

private:
    // Static so that it can be passed as a plain function pointer; `self` is the object given to
    // ox2_start_processing_fptr.
    static void collect(ox2_frame* f, void* self) {
        static_cast<block_under_test*>(self)->outputs.emplace_back(liborvix::from_handle(f));
    }
};

}  // namespace ox2_test
