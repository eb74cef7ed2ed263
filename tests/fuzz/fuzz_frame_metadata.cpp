// Fuzz target: a frame's metadata of any length through the frame path of one stream of the
// simulated cameras of each family (stereo depth, colour, fisheye and motion; coded-light depth
// and colour; lidar depth), as the cameras' devices built them: the stream's timestamp reader,
// then every metadata parser the library registered for the sensor, asked as
// ox2_supports_frame_metadata and ox2_get_frame_metadata ask.
//
// The metadata lies in a heap block of its own with a poisoned byte after it, so that
// AddressSanitizer reports a reader's look past it where it happens. The frame's own copy is
// poisoned past its end while the parsers run, and they run twice, over two fillings of the bytes
// past the end: a value taken from there shows as a difference in any build. A value a frame
// reports as supported must read; one it does not must be refused with the invalid-value error.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "archive.h"
#include "byte-builders.h"
#include "callback-adapters.h"
#include "context.h"
#include "device-info.h"
#include "exceptions.h"
#include "fake-backend.h"
#include "frame.h"
#include "fuzz/frame_metadata_input.h"
#include "handles.h"
#include "platform-mount.h"
#include "products.h"
#include "request-mapping.h"

using namespace liborvix;
using ox2_fuzz::metadata_stream;

namespace {

// What one registered metadata value of a frame answered.
struct answer {
    bool supported = false;
    long long value = 0;
    bool operator!=(const answer& other) const { return supported != other.supported || value != other.value; }
};

constexpr size_t most_values = 32;  // more than any sensor registers
using answers = std::array<answer, most_values>;

// Every registered value of `f` as a user asks for it. An unsupported one must be refused with
// the invalid-value error, once per frame (`expect_refusals`): a throw costs more than the rest.
size_t ask_all(const frame& f, const md_parser_map& parsers, answers& out, bool expect_refusals) {
    size_t n = 0;
    for (const auto& entry : parsers) {
        if (n == out.size()) __builtin_trap();
        answer& a = out[n++];
        a.supported = f.supports_frame_metadata(entry.first);
        if (!a.supported && !expect_refusals) continue;
        try {
            a.value = f.get_frame_metadata(entry.first);
            if (!a.supported) __builtin_trap();  // read what it said it does not carry
        } catch (const invalid_value_exception&) {
            if (a.supported) __builtin_trap();
            a.value = 0;
        } catch (...) {
            __builtin_trap();
        }
    }
    return n;
}

// The frame's bytes past the metadata it received, filled with `fill`; poisoned for the lifetime
// of the object under AddressSanitizer.
class tail_of_metadata {
public:
    tail_of_metadata(frame& f, uint8_t fill) : blob_(f.additional_data.metadata_blob) {
        const size_t size = std::min<size_t>(f.additional_data.metadata_size, blob_.size());
        tail_ = blob_.data() + size;
        length_ = blob_.size() - size;
        std::memset(tail_, fill, length_);
        ASAN_POISON_MEMORY_REGION(tail_, length_);
    }
    ~tail_of_metadata() {
        ASAN_UNPOISON_MEMORY_REGION(tail_, length_);
        std::memset(tail_, 0, length_);
    }
    tail_of_metadata(const tail_of_metadata&) = delete;
    tail_of_metadata& operator=(const tail_of_metadata&) = delete;

private:
    std::array<uint8_t, frame_additional_data::max_metadata_size>& blob_;
    uint8_t* tail_;
    size_t length_;
};

// The bytes the camera sent in a heap block of their own, with one poisoned byte after them: a
// read past them is reported, also for none at all, which AddressSanitizer would let pass in a
// block of size zero.
class received_metadata {
public:
    received_metadata(const uint8_t* bytes, size_t size) : block_(new uint8_t[size + 1]), size_(size) {
        if (size) std::memcpy(block_.get(), bytes, size);
        ASAN_POISON_MEMORY_REGION(block_.get() + size_, 1);
    }
    ~received_metadata() { ASAN_UNPOISON_MEMORY_REGION(block_.get() + size_, 1); }
    received_metadata(const received_metadata&) = delete;
    received_metadata& operator=(const received_metadata&) = delete;
    const uint8_t* data() const { return block_.get(); }

private:
    std::unique_ptr<uint8_t[]> block_;
    size_t size_;
};

int frames_checked = 0;

void check_frame(frame_interface* received) {
    frame_holder held(received);
    auto* f = dynamic_cast<frame*>(received);
    const auto parsers = f && f->get_owner() ? f->get_owner()->get_md_parsers() : nullptr;
    if (!parsers) __builtin_trap();
    answers zeros, ones;
    size_t n;
    {
        tail_of_metadata tail(*f, 0x00);
        n = ask_all(*f, *parsers, zeros, true);
    }
    {
        tail_of_metadata tail(*f, 0xFF);
        ask_all(*f, *parsers, ones, false);
    }
    for (size_t i = 0; i < n; ++i)
        if (zeros[i] != ones[i]) __builtin_trap();
    ++frames_checked;
}

// One camera of the simulated platform with a context over it and its device.
struct bench_camera {
    explicit bench_camera(uint16_t pid)
        : model(std::make_shared<ox2_cameras::camera_model>(pid)),
          mounted(ox2_cameras::mount(backend, model)),
          ctx(std::make_shared<context>(backend)),
          device(ctx->query_devices().at(0)->create_device()) {}

    std::shared_ptr<ox2_test::fake_backend> backend = std::make_shared<ox2_test::fake_backend>();
    std::shared_ptr<ox2_cameras::camera_model> model;
    std::shared_ptr<ox2_cameras::platform_mount> mounted;
    std::shared_ptr<context> ctx;
    std::shared_ptr<device_interface> device;
};

// A stream of one of the cameras, streaming into check_frame: a video stream gets its frames
// from the handle of its interface, the motion stream from the camera's HID handle.
struct stream_under_test {
    ox2_stream stream;
    ox2_format format;
    uint32_t width;  // 0: any
    uint16_t mi;
    bench_camera* camera;
    std::shared_ptr<ox2_test::fake_uvc_device> uvc;
    std::shared_ptr<ox2_test::fake_hid_device> hid;
    platform::stream_profile mode;
    std::vector<uint8_t> pixels;

    void start() {
        auto& dev = *camera->device;
        for (uint32_t i = 0; i < dev.get_sensors_count(); ++i) {
            auto& sensor = dev.get_sensor(i);
            for (const auto& p : sensor.get_stream_profiles()) {
                const auto r = to_profile(*p);
                if (r.stream != stream || r.format != format || (width && r.width != width)) continue;
                sensor.open({p});
                sensor.start(make_frame_callback([](ox2_frame* f) { check_frame(from_handle(f)); }));
                attach();
                return;
            }
        }
        __builtin_trap();  // the camera no longer offers the stream
    }

    void attach() {
        if (stream == OX2_STREAM_GYRO) {
            hid = camera->mounted->hid_handles().back();
            hid->set_sample_source("gyro_3d", {});  // the fuzz input's samples only
            pixels = ox2_cameras::motion_report(-3, 7, 1, 1000);
            return;
        }
        uvc = camera->mounted->handles(mi).back();
        mode = uvc->committed().at(0);
        pixels.assign(ox2_cameras::frame_size(mode), 0);
    }

    void deliver(const uint8_t* metadata, size_t size) {
        const int before = frames_checked;
        const received_metadata block(metadata, size);
        const auto length = static_cast<uint8_t>(size);
        const bool delivered = hid ? hid->emit("gyro_3d", pixels, block.data(), length)
                                   : uvc->emit(mode, pixels.data(), pixels.size(), block.data(), length);
        if (!delivered) __builtin_trap();
        if (frames_checked != before + 1) __builtin_trap();  // every frame must reach the checks
    }
};

struct bench {
    // In the order of metadata_stream. Declared first, so destroyed last: a frame the cameras
    // still hold (the fisheye's auto-exposure keeps one) may lend a stream's pixels to the end.
    stream_under_test streams[ox2_fuzz::metadata_streams] = {
            {OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 480, 0, &stereo_with_motion, {}, {}, {}, {}},
            {OX2_STREAM_COLOR, OX2_FORMAT_YUYV, 640, 3, &stereo_with_colour, {}, {}, {}, {}},
            {OX2_STREAM_FISHEYE, OX2_FORMAT_RAW8, 640, 3, &stereo_with_motion, {}, {}, {}, {}},
            {OX2_STREAM_GYRO, OX2_FORMAT_MOTION_XYZ32F, 0, 0, &stereo_with_motion, {}, {}, {}, {}},
            {OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 640, 2, &coded_light, {}, {}, {}, {}},
            {OX2_STREAM_COLOR, OX2_FORMAT_YUYV, 640, 0, &coded_light, {}, {}, {}, {}},
            {OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 480, 0, &lidar, {}, {}, {}, {}},  // unrotated: a plain copy
    };
    bench_camera stereo_with_motion{0x0AD5};
    bench_camera stereo_with_colour{0x0AD3};
    bench_camera coded_light{ox2_cameras::coded_light_pid};
    bench_camera lidar{ox2_cameras::lidar_pid};

    bench() {
        for (auto& s : streams) s.start();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once: the cameras stream for the whole run. Destroyed at exit before the statics its
    // construction made (the products table), so that the cameras' own threads stop first.
    static bench cameras;
    if (size < 1) return 0;
    auto& stream = cameras.streams[data[0] % ox2_fuzz::metadata_streams];
    stream.deliver(data + 1, std::min<size_t>(size - 1, frame_additional_data::max_metadata_size));
    return 0;
}
