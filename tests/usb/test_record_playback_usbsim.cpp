// The generic camera on the simulated bus recorded to a file while its brightness changes once,
// and the file played back: the frames carry the camera's marks and numbers, the device its
// information, and the brightness its value as of the seek time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "callback-adapters.h"
#include "context.h"
#include "core/video.h"
#include "frame-holder.h"
#include "libuvc/libuvc_backend.h"
#include "media/playback/playback_device.h"
#include "media/record/record_device.h"
#include "media/ros/ros-writer.h"
#include "unit/scratch-file.h"
#include "usbsim/usbsim.h"

namespace {

namespace lo = liborvix;

// A frame as the tests compare it: camera and number come from the mark inside the pixels,
// frame_number from the library. Equality over all three ties the image content to the number the
// frame was delivered with.
struct marked {
    uint32_t camera;
    uint32_t number;
    unsigned long long frame_number;
    bool operator==(const marked& o) const {
        return camera == o.camera && number == o.number && frame_number == o.frame_number;
    }
};

// Collects the marks of delivered frames in order of arrival. The callback captures this object,
// so it must outlive the streaming it is passed to; mutex_ guards seen_ between the delivering
// thread and the test.
class marks {
public:
    std::shared_ptr<ox2_frame_callback> callback() {
        return lo::make_frame_callback([this](ox2_frame* handle) {
            lo::frame_holder frame(lo::from_handle(handle));
            auto mark = usbsim::read_frame_mark(frame->get_frame_data(), 8);
            std::lock_guard<std::mutex> lock(mutex_);
            // A frame without a readable mark is not stored, yet the waiters are still woken; they
            // check the count again and go on waiting.
            if (mark) seen_.push_back({mark->camera, mark->number, frame->get_frame_number()});
            arrived_.notify_all();
        });
    }
    // Returns once count marks are in, or after 30 seconds with whatever came. A shortfall raises
    // no error here, so the caller has to notice it in the returned list, which is a copy taken
    // under the lock.
    std::vector<marked> wait_for(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return seen_.size() >= count; });
        return seen_;
    }
    std::vector<marked> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<marked> seen_;
};

// Low byte first, as UVC control values travel: 10 gives {0x0A, 0x00}, and -64, which is 0xFFC0,
// gives {0xC0, 0xFF}.
usbsim::bytes little_endian(int16_t value) {
    return {static_cast<uint8_t>(value & 0xff), static_cast<uint8_t>((value >> 8) & 0xff)};
}

// Brightness 10 in -64..64 on the processing unit.
void give_brightness(usbsim::camera& cam) {
    auto brightness = usbsim::control_value::of_length(2);
    brightness.min = little_endian(-64);
    brightness.max = little_endian(64);
    brightness.res = little_endian(1);
    brightness.def = little_endian(0);
    brightness.cur = little_endian(10);
    // Unit 2, selector 0x02, which is brightness on a UVC processing unit.
    cam.set_control(0, 2, 0x02, brightness);
}

// Picks the first 640x480 YUYV profile at 30 frames a second. Profiles that are not video fail the
// cast and are passed over; null comes back when nothing matches.
std::shared_ptr<lo::stream_profile_interface> vga_yuyv(const lo::stream_profiles& profiles) {
    for (const auto& p : profiles) {
        auto video = std::dynamic_pointer_cast<lo::video_stream_profile_interface>(p);
        if (video && video->get_width() == 640 && video->get_height() == 480 && p->get_framerate() == 30 &&
            p->get_format() == OX2_FORMAT_YUYV)
            return p;
    }
    return nullptr;
}

// Records the generic camera for six frames, its brightness changed after the third; what the
// application received while recording.
struct recording {
    // Members are destroyed in reverse order, so the context goes before the scratch file, and the
    // bench goes last. Keep that order when adding members.
    usbsim::testbed bench;
    std::shared_ptr<usbsim::camera> cam;
    ox2_test::scratch_file file{"ox2-usbsim-recording"};
    std::shared_ptr<lo::context> ctx;
    std::string serial;
    float before = 0, after = 0;
    marks recorded;

    recording() {
        auto desc = usbsim::basic_camera();
        desc.vendor_id = 0x1209;
        desc.product_id = 0x0A2;
        desc.ports = {4};
        cam = bench.add(desc);
        give_brightness(*cam);
        ctx = std::make_shared<lo::context>(std::make_shared<lo::platform::libuvc_backend>());
        auto camera = ctx->query_devices().at(0)->create_device();
        serial = camera->get_info(OX2_CAMERA_INFO_SERIAL_NUMBER);
        auto recorder = std::make_shared<lo::record_device>(camera, std::make_shared<lo::ros_writer>(file.path()));
        auto& sensor = recorder->get_sensor(0);
        sensor.open({vga_yuyv(sensor.get_stream_profiles())});
        sensor.start(recorded.callback());
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor. The frame clock starts only after the camera is seen
        // streaming.
        EXPECT_TRUE(cam->stream_at(0).wait_streaming(true));
        cam->stream_at(0).set_frame_clock(true);
        recorded.wait_for(3);
        auto& brightness = sensor.get_option(OX2_OPTION_BRIGHTNESS);
        before = brightness.query();
        // The camera starts at 10, so this asks for 15, well inside the range up to 64.
        after = before + 5;
        brightness.set(after);
        // Counts on from what has arrived by now: with four marks present it waits for seven. More
        // than six frames may therefore be recorded, and the tests compare with recorded.all()
        // instead of a fixed number.
        recorded.wait_for(recorded.all().size() + 3);
        cam->stream_at(0).set_frame_clock(false);
        sensor.stop();
        sensor.close();
    }
};

}  // namespace

TEST(RecordPlaybackUsbsim, TheGenericCameraPlaysBackItsInformationAndBrightnessAsOfTheSeekTime) {
    recording r;
    auto played = std::dynamic_pointer_cast<lo::playback_device>(r.ctx->add_device(r.file.path()));
    ASSERT_TRUE(played);
    EXPECT_EQ(played->get_info(OX2_CAMERA_INFO_NAME), "Platform Camera");
    EXPECT_EQ(played->get_info(OX2_CAMERA_INFO_SERIAL_NUMBER), r.serial);
    // The id 0x0A2 is reported as four upper-case hexadecimal digits.
    EXPECT_EQ(played->get_info(OX2_CAMERA_INFO_PRODUCT_ID), "00A2");
    auto& sensor = played->get_sensor(0);
    // At the start of the file the option must read the value from before the change, 10, and at
    // its end the changed one, 15.
    played->seek_to_time(lo::device_serializer::nanoseconds(0));
    EXPECT_FLOAT_EQ(sensor.get_option(OX2_OPTION_BRIGHTNESS).query(), r.before);
    played->seek_to_time(played->get_duration());
    EXPECT_FLOAT_EQ(sensor.get_option(OX2_OPTION_BRIGHTNESS).query(), r.after);
}

// This camera's frames lend their pixels: they play back whole, with their marks.
TEST(RecordPlaybackUsbsim, TheGenericCameraPlaysBackItsFramesWithTheirMarks) {
    recording r;
    auto played = std::dynamic_pointer_cast<lo::playback_device>(r.ctx->add_device(r.file.path()));
    ASSERT_TRUE(played);
    auto& sensor = played->get_sensor(0);
    marks replayed;
    played->set_frame_rate(0);
    played->set_real_time(true);
    sensor.open(sensor.get_stream_profiles());
    sensor.start(replayed.callback());
    // The recording has stopped, so its list no longer grows. The comparison covers order as well
    // as content, and a lost frame shows up as a shorter list after the 30 second wait.
    EXPECT_EQ(replayed.wait_for(r.recorded.all().size()), r.recorded.all());
    sensor.stop();
    sensor.close();
}
