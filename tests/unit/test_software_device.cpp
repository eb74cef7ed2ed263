// The software device: sensors and streams declared by hand, frames pushed without copying.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "callback-adapters.h"
#include "core/video.h"
#include "environment.h"
#include "exceptions.h"
#include "frame.h"
#include "liborvix2/ox2.h"
#include "log-capture.h"
#include "matcher.h"
#include "software-device.h"

using namespace liborvix;

namespace {

// Counts the deleter calls of the pixels it hands out.
struct pixel_owner {
    // Static, because the frame record takes a plain function pointer that cannot capture an
    // owner. The count is therefore shared by every test, and software_rig's constructor sets it
    // back to 0.
    static int deleted;
    // Only counts. The vector still owns the memory, so a frame released after its owner has left
    // scope touches no pixels.
    static void deleter(void*) { ++deleted; }
    std::vector<uint16_t> pixels = std::vector<uint16_t>(640 * 480, 1000);
};
int pixel_owner::deleted = 0;

// Declares a 640x480 Z16 stream at 30 fps. Fields not set here stay zero through the {}, and tests
// that need another type, format or index change the returned copy before adding it.
ox2_video_stream depth_stream(int uid) {
    ox2_video_stream s{};
    s.type = OX2_STREAM_DEPTH;
    s.index = 0;
    s.uid = uid;
    s.width = 640;
    s.height = 480;
    s.fps = 30;
    // Bytes, not bits: the video frame made from such a stream later reports 2 * 8 = 16.
    s.bpp = 2;
    s.fmt = OX2_FORMAT_Z16;
    s.intrinsics.width = 640;
    s.intrinsics.fx = 383.5f;
    return s;
}

// Builds a record the sensor accepts for a stream of two bytes per pixel. It only borrows the
// pixels and the profile, so both must outlive the push.
ox2_software_video_frame frame_of(pixel_owner& owner, const stream_profile_interface& profile, int number) {
    ox2_software_video_frame f{};
    f.pixels = owner.pixels.data();
    f.deleter = &pixel_owner::deleter;
    // Bytes per row: 640 pixels of 2 bytes give 1280, the smallest stride accepted for this width.
    f.stride = 640 * 2;
    f.bpp = 2;
    // Derived from the number so a test can predict it: frame 5 carries 1005.0.
    f.timestamp = 1000.0 + number;
    f.domain = OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME;
    f.frame_number = number;
    f.profile = profile.get_c_wrapper();
    return f;
}

// Keeps every delivered frame until the test lets go.
struct frame_keeper {
    std::vector<frame_holder> frames;
    std::shared_ptr<ox2_frame_callback> callback() {
        // Captures this, so the keeper must stay in place while the callback can run. The vector
        // has no lock; the tests that use it push from one thread only.
        return make_frame_callback([this](ox2_frame* f) { frames.emplace_back(from_handle(f)); });
    }
};

// Member order matters: the sensor reference comes from dev, and depth comes from the sensor.
// Destruction runs backwards, so kept frames are released before the device goes.
struct software_rig {
    std::shared_ptr<software_device> dev = std::make_shared<software_device>();
    software_sensor& sensor = dev->add_software_sensor("Depth");
    std::shared_ptr<stream_profile_interface> depth = sensor.add_video_stream(depth_stream(1));
    frame_keeper keeper;

    software_rig() { pixel_owner::deleted = 0; }
    void stream() {
        // A start before open is refused, so the order is fixed. Only the depth stream is opened,
        // whatever else a test has added.
        sensor.open({depth});
        sensor.start(keeper.callback());
    }
};

// Passes only if the call throws Exception, or a class derived from it, with exactly this text. An
// exception of an unrelated type is not caught here and fails the calling test.
template <class Exception>
void expect_failure(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        // Reached only when the call returned normally, which would otherwise pass unnoticed.
        ADD_FAILURE() << "no failure, expected: " << message;
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

}  // namespace

TEST(SoftwareDevice, ANewDeviceHasItsNameAndNoSensors) {
    software_device dev;
    EXPECT_EQ(dev.get_info(OX2_CAMERA_INFO_NAME), "Software-Device");
    EXPECT_FALSE(dev.supports_info(OX2_CAMERA_INFO_SERIAL_NUMBER));
    EXPECT_EQ(dev.get_sensors_count(), 0u);
    EXPECT_TRUE(dev.get_device_data().uvc_devices.empty());
}

TEST(SoftwareDevice, SensorsAreFoundByIndex) {
    software_device dev;
    auto& depth = dev.add_software_sensor("Depth");
    auto& color = dev.add_software_sensor("Color");
    // Addresses are compared, so the reference returned for the first sensor must still hold after
    // a second one was added.
    EXPECT_EQ(&dev.get_sensor(0), &depth);
    EXPECT_EQ(&dev.get_software_sensor(1), &color);
    EXPECT_EQ(color.get_info(OX2_CAMERA_INFO_NAME), "Color");
    // With two sensors the valid indices are 0 and 1, so 2 is the first past the end and -1 the
    // first below.
    for (int index : {2, -1})
        expect_failure<std::runtime_error>([&] { dev.get_software_sensor(index); }, "Requested index is out of range!");
}

TEST(SoftwareDevice, AStreamUniqueIdIsUsedOncePerSensor) {
    software_device dev;
    auto& depth = dev.add_software_sensor("Depth");
    auto& color = dev.add_software_sensor("Color");
    depth.add_video_stream(depth_stream(7));
    // Capturing begins after the first, valid add, so the count of 1 belongs to the refused
    // duplicate alone.
    ox2_test::log_capture log;
    expect_failure<std::runtime_error>([&] { depth.add_video_stream(depth_stream(7)); },
                                       "Stream unique ID already exist!");
    EXPECT_EQ(log.count("ERROR", "Stream unique ID already exist!"), 1u);
    // The same id 7 is accepted here because uniqueness is checked within one sensor, not across
    // the device.
    EXPECT_NO_THROW(color.add_video_stream(depth_stream(7)));
}

TEST(SoftwareDevice, AStreamReportsWhatWasDeclared) {
    software_rig rig;
    // The cast to a reference throws if the profile is not a video one, which fails the test
    // before any getter is read.
    auto& video = dynamic_cast<video_stream_profile_interface&>(*rig.depth);
    EXPECT_EQ(video.get_width(), 640u);
    EXPECT_EQ(video.get_height(), 480u);
    EXPECT_EQ(video.get_framerate(), 30u);
    EXPECT_EQ(video.get_format(), OX2_FORMAT_Z16);
    EXPECT_EQ(video.get_stream_type(), OX2_STREAM_DEPTH);
    EXPECT_EQ(video.get_unique_id(), 1);
    EXPECT_FLOAT_EQ(video.get_intrinsics().fx, 383.5f);
}

// The list and the device's matcher are built on use: a stream added after both were asked for
// is in each the next time.
TEST(SoftwareDevice, AStreamAddedAfterTheFirstListingIsListedAndMatched) {
    software_rig rig;
    // An empty holder is enough, since this device builds its matcher from the declared streams
    // rather than from a frame.
    const frame_holder no_frame;
    EXPECT_EQ(rig.sensor.get_stream_profiles().size(), 1u);
    EXPECT_EQ(rig.dev->create_matcher(no_frame)->get_name(), "(TS: I Depth )");
    auto infrared = depth_stream(2);
    infrared.type = OX2_STREAM_INFRARED;
    infrared.fmt = OX2_FORMAT_Y8;
    auto added = rig.sensor.add_video_stream(infrared);
    const auto listed = rig.sensor.get_stream_profiles();
    ASSERT_EQ(listed.size(), 2u);
    // Compares shared pointers: the list holds the very profile that add_video_stream returned, in
    // the order of adding.
    EXPECT_EQ(listed[1], added);
    EXPECT_EQ(rig.dev->create_matcher(no_frame)->get_name(), "(TS: I Depth I Infrared )");
}

TEST(SoftwareDevice, APushedDepthFrameLendsItsPixelsAndIsDeletedOnceAfterTheLastRelease) {
    software_rig rig;
    rig.stream();
    pixel_owner owner;
    rig.sensor.on_video_frame(frame_of(owner, *rig.depth, 5));

    ASSERT_EQ(rig.keeper.frames.size(), 1u);
    // A borrowed pointer, used only while the keeper still holds the frame; it must not be read
    // after the clear below.
    auto* f = rig.keeper.frames[0].frame;
    ASSERT_NE(dynamic_cast<depth_frame*>(f), nullptr);
    // Equal addresses prove that the pixels were lent and not copied.
    EXPECT_EQ(f->get_frame_data(), reinterpret_cast<const uint8_t*>(owner.pixels.data()));
    EXPECT_EQ(f->get_frame_number(), 5u);
    EXPECT_DOUBLE_EQ(f->get_frame_timestamp(), 1005.0);
    EXPECT_EQ(f->get_frame_timestamp_domain(), OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
    auto* video = dynamic_cast<video_frame*>(f);
    EXPECT_EQ(video->get_width(), 640);
    EXPECT_EQ(video->get_stride(), 1280);
    EXPECT_EQ(video->get_bpp(), 16);
    EXPECT_EQ(f->get_stream().get(), rig.depth.get());

    // The clone is a second reference to the same frame, so clearing the keeper leaves one and the
    // deleter must not run yet.
    frame_holder second_holder = rig.keeper.frames[0].clone();
    rig.keeper.frames.clear();
    EXPECT_EQ(pixel_owner::deleted, 0);
    rig.sensor.stop();  // a frame the application holds outlives stop
    // Assigning an empty holder gives up the last reference, and this is the moment the pixels
    // return to the application.
    second_holder = frame_holder();
    EXPECT_EQ(pixel_owner::deleted, 1);
}

// Stop drops only what would reach the stopped sensor's own callback: a frame the application
// kept passes through a processing block afterwards.
TEST(SoftwareDevice, AFrameKeptPastStopStillPassesThroughABlock) {
    software_rig rig;
    rig.stream();
    pixel_owner owner;
    rig.sensor.on_video_frame(frame_of(owner, *rig.depth, 1));
    ASSERT_EQ(rig.keeper.frames.size(), 1u);
    rig.sensor.stop();

    // The block forwards each frame unchanged, so whatever reaches the output is the kept frame
    // itself.
    ox2_processing_block* pass_through = ox2_create_processing_block_fptr(
            [](ox2_frame* f, ox2_source* source, void*) { ox2_synthetic_frame_ready(source, f, nullptr); }, nullptr,
            nullptr);
    frame_keeper out;
    // Captures nothing, so that it converts to a C function pointer; the keeper arrives through
    // the user pointer given at start instead.
    const auto keep = [](ox2_frame* f, void* keeper) {
        static_cast<frame_keeper*>(keeper)->frames.emplace_back(from_handle(f));
    };
    ox2_start_processing_fptr(pass_through, keep, &out, nullptr);
    // take() moves the reference out of the keeper's holder and into the block, so the test no
    // longer holds the frame itself.
    ox2_process_frame(pass_through, to_handle(rig.keeper.frames[0].take()), nullptr);
    // Comes before the ASSERT, which returns from the test on failure and would skip the deletion.
    // The output keeper must also outlive the block that points to it.
    ox2_delete_processing_block(pass_through);
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_EQ(out.frames[0]->get_frame_number(), 1u);
}

TEST(SoftwareDevice, AFrameOnAnotherStreamTypeIsAPlainVideoFrame) {
    software_rig rig;
    auto color_stream = depth_stream(3);
    color_stream.type = OX2_STREAM_COLOR;
    color_stream.fmt = OX2_FORMAT_YUYV;  // two bytes per pixel, as the pushed frame has
    auto color = rig.sensor.add_video_stream(color_stream);
    // This opens the depth stream only, yet the color frame below is delivered: a push needs a
    // stream of the sensor, not one that was opened.
    rig.stream();
    pixel_owner owner;
    rig.sensor.on_video_frame(frame_of(owner, *color, 1));
    ASSERT_EQ(rig.keeper.frames.size(), 1u);
    // A depth frame would also pass the video_frame cast, so this check is the one that tells the
    // two kinds apart.
    EXPECT_EQ(dynamic_cast<depth_frame*>(rig.keeper.frames[0].frame), nullptr);
    EXPECT_NE(dynamic_cast<video_frame*>(rig.keeper.frames[0].frame), nullptr);
}

// Walks the sensor through closed, opened and streaming, and tries in each state the calls that do
// not fit it. A refused call must leave the state as it was, or the next step would fail.
TEST(SoftwareDevice, StateChangesFailWithTheirTexts) {
    software_rig rig;
    auto& s = rig.sensor;
    const stream_profiles requests{rig.depth};
    using wrong = wrong_api_call_sequence_exception;
    expect_failure<wrong>([&] { s.close(); }, "close() failed. Software device was not opened!");
    expect_failure<wrong>([&] { s.start(rig.keeper.callback()); },
                          "start_streaming(...) failed. Software device was not opened!");
    expect_failure<wrong>([&] { s.stop(); }, "stop_streaming() failed. Software device is not streaming!");
    s.open(requests);
    EXPECT_EQ(s.get_active_streams().size(), 1u);
    expect_failure<wrong>([&] { s.open(requests); }, "open(...) failed. Software device is already opened!");
    s.start(rig.keeper.callback());
    EXPECT_TRUE(s.is_streaming());
    // While streaming, open names the streaming state, although the sensor is opened as well.
    expect_failure<wrong>([&] { s.open(requests); }, "open(...) failed. Software device is streaming!");
    expect_failure<wrong>([&] { s.close(); }, "close() failed. Software device is streaming!");
    expect_failure<wrong>([&] { s.start(rig.keeper.callback()); },
                          "start_streaming(...) failed. Software device is already streaming!");
    // Stop leads back to opened and close to closed, so the final start fails with the same text
    // as on a fresh sensor.
    s.stop();
    s.close();
    EXPECT_TRUE(s.get_active_streams().empty());
    expect_failure<wrong>([&] { s.start(rig.keeper.callback()); },
                          "start_streaming(...) failed. Software device was not opened!");
}

TEST(SoftwareDevice, StartLiftsTheFrameQueueLimit) {
    software_rig rig;
    // Set before the start, which must overwrite it with 0, meaning no limit.
    rig.sensor.get_option(OX2_OPTION_FRAMES_QUEUE_SIZE).set(5);
    rig.stream();
    EXPECT_EQ(rig.sensor.get_option(OX2_OPTION_FRAMES_QUEUE_SIZE).query(), 0.f);
    pixel_owner owner;
    // None of the 40 frames is released. With the limit of 5 still in force, the sixth would have
    // been dropped.
    for (int i = 0; i < 40; ++i) rig.sensor.on_video_frame(frame_of(owner, *rig.depth, i));
    EXPECT_EQ(rig.keeper.frames.size(), 40u);
}

// A refused push leaves the pixels with the application: the deleter is not called.
TEST(SoftwareDevice, FramesPushedOutsideStreamingAreRefusedAndLeaveTheirPixelsWithTheCaller) {
    software_rig rig;
    pixel_owner owner;
    // Builds a new record on each call, so the same push can be tried both before opening and
    // after a stop.
    const auto push = [&] { rig.sensor.on_video_frame(frame_of(owner, *rig.depth, 1)); };
    expect_failure<wrong_api_call_sequence_exception>(push, "Requested frame type is not supported!");
    rig.stream();
    rig.sensor.stop();
    expect_failure<wrong_api_call_sequence_exception>(push, "Requested frame type is not supported!");
    EXPECT_TRUE(rig.keeper.frames.empty());
    EXPECT_EQ(pixel_owner::deleted, 0);
}

// Each row breaks one thing of a right frame record; none is delivered, none deleted.
TEST(SoftwareDevice, FrameRecordsThatMisstateTheirStreamAreRefused) {
    struct row {
        const char* what;
        std::function<void(ox2_software_video_frame&)> spoil;
    };
    software_device other;
    // Has the same unique id, 1, as the rig's depth stream, so the refusal must rest on which
    // profile it is and not on its id.
    auto foreign = other.add_software_sensor("Other").add_video_stream(depth_stream(1));
    // Most rows change one field of a record with stride 1280. At 1 byte per pixel a row needs
    // only 640 bytes, so the stride still fits and the refusal must come from the mismatch with
    // Z16's two bytes.
    const std::vector<row> rows = {
            {"no profile", [](ox2_software_video_frame& f) { f.profile = nullptr; }},
            {"a profile of another sensor", [&](ox2_software_video_frame& f) { f.profile = foreign->get_c_wrapper(); }},
            {"a negative stride", [](ox2_software_video_frame& f) { f.stride = -1280; }},
            {"a stride of 0", [](ox2_software_video_frame& f) { f.stride = 0; }},
            {"a stride one byte short of a row", [](ox2_software_video_frame& f) { f.stride = 1279; }},
            {"8 bytes per pixel on Z16", [](ox2_software_video_frame& f) { f.bpp = 8; }},
            {"1 byte per pixel on Z16", [](ox2_software_video_frame& f) { f.bpp = 1; }},
            {"0 bytes per pixel", [](ox2_software_video_frame& f) { f.bpp = 0; }},
    };
    software_rig rig;
    rig.stream();
    pixel_owner owner;
    for (const auto& r : rows) {
        // Reset for each row, so a wrong deleter call is reported under the row that caused it.
        pixel_owner::deleted = 0;
        auto record = frame_of(owner, *rig.depth, 1);
        r.spoil(record);
        EXPECT_THROW(rig.sensor.on_video_frame(record), invalid_value_exception) << r.what;
        EXPECT_EQ(pixel_owner::deleted, 0) << r.what;
    }
    EXPECT_TRUE(rig.keeper.frames.empty());
    // A wider stride (padded rows) is a right one.
    auto padded = frame_of(owner, *rig.depth, 2);
    // 1280 bytes of pixels plus 256 of padding in each row.
    padded.stride = 1536;
    rig.sensor.on_video_frame(padded);
    EXPECT_EQ(rig.keeper.frames.size(), 1u);
}

// A cap the application lowers while streaming drops a frame beyond it: its pixels come back at
// once, and the drop is logged as every sensor logs it.
TEST(SoftwareDevice, AFrameBeyondALoweredCapIsDroppedAndDeletedAtOnce) {
    software_rig rig;
    rig.stream();
    // Has to follow the start, which sets the limit to 0 and would undo an earlier value.
    rig.sensor.get_option(OX2_OPTION_FRAMES_QUEUE_SIZE).set(1);
    pixel_owner owner;
    ox2_test::log_capture log;
    rig.sensor.on_video_frame(frame_of(owner, *rig.depth, 1));
    // The keeper still holds the first frame, which uses up the cap of 1. This push is dropped
    // without an exception, and unlike a refused one it gives the pixels back through the deleter.
    rig.sensor.on_video_frame(frame_of(owner, *rig.depth, 2));
    ASSERT_EQ(rig.keeper.frames.size(), 1u);
    EXPECT_EQ(pixel_owner::deleted, 1);
    EXPECT_EQ(log.count("INFO", "Dropped frame. alloc_frame(...) returned nullptr"), 1u);
    rig.keeper.frames.clear();
    // One call came from the dropped frame and one from this release.
    EXPECT_EQ(pixel_owner::deleted, 2);
}

TEST(SoftwareDevice, ANullDeleterIsANoOp) {
    software_rig rig;
    rig.stream();
    pixel_owner owner;
    auto record = frame_of(owner, *rig.depth, 1);
    record.deleter = nullptr;
    rig.sensor.on_video_frame(record);
    ASSERT_EQ(rig.keeper.frames.size(), 1u);
    // The release is where a deleter would be called, so this is the step that must cope with the
    // null one.
    rig.keeper.frames.clear();
    EXPECT_EQ(pixel_owner::deleted, 0);
}

TEST(SoftwareDevice, ReadOnlyOptionsReadTheirValueAndRefuseUpdates) {
    software_rig rig;
    rig.sensor.add_read_only_option(OX2_OPTION_DEPTH_UNITS, 0.001f);
    auto& units = rig.sensor.get_option(OX2_OPTION_DEPTH_UNITS);
    EXPECT_FLOAT_EQ(units.query(), 0.001f);
    // The range collapses to the value itself: minimum and maximum are both 0.001 and the step is
    // 0.
    EXPECT_FLOAT_EQ(units.get_range().min, 0.001f);
    EXPECT_FLOAT_EQ(units.get_range().max, 0.001f);
    EXPECT_FLOAT_EQ(units.get_range().step, 0.f);
    EXPECT_TRUE(units.is_read_only());
    expect_failure<not_implemented_exception>([&] { rig.sensor.update_read_only_option(OX2_OPTION_DEPTH_UNITS, 0.002f); },
                                              "This option is read-only!");
    // Adding the same option again replaces its value, where an update is refused. It is then
    // looked up afresh, because units was obtained before the replacement.
    rig.sensor.add_read_only_option(OX2_OPTION_DEPTH_UNITS, 0.002f);
    EXPECT_FLOAT_EQ(rig.sensor.get_option(OX2_OPTION_DEPTH_UNITS).query(), 0.002f);
}

TEST(SoftwareDevice, MatchersCoverTheStreamsOfEverySensorInTheChosenKind) {
    software_device dev;
    auto depth = depth_stream(1);
    auto infrared = depth_stream(2);
    infrared.type = OX2_STREAM_INFRARED;
    infrared.index = 1;
    infrared.fmt = OX2_FORMAT_Y8;
    // The two streams sit on different sensors, so a matcher built from one sensor alone would
    // miss a name.
    dev.add_software_sensor("Depth").add_video_stream(depth);
    dev.add_software_sensor("Infrared").add_video_stream(infrared);
    const frame_holder no_frame;
    EXPECT_EQ(dev.create_matcher(no_frame)->get_name(), "(TS: I Depth I Infrared )");
    // Set after a matcher was already asked for, so the new kind must take effect on the next
    // call: the outer name turns from TS to FN while the streams stay the same.
    dev.set_matcher_type(OX2_MATCHER_DI);
    EXPECT_EQ(dev.create_matcher(no_frame)->get_name(), "(FN: I Depth I Infrared )");
}

TEST(SoftwareDevice, TheDeviceBaseMatchesAFrameByItsOwnStream) {
    software_rig rig;
    rig.stream();
    pixel_owner owner;
    rig.sensor.on_video_frame(frame_of(owner, *rig.depth, 1));
    ASSERT_EQ(rig.keeper.frames.size(), 1u);
    // The qualified name bypasses the software device's own override. The base looks at the
    // frame's stream, so a real frame is needed and the name has no outer group.
    EXPECT_EQ(rig.dev->device::create_matcher(rig.keeper.frames[0])->get_name(), "I Depth");
}

// Streams of every sensor form one extrinsics group whose reference is the first stream added, so
// the device answers with the transforms the application registered between them.
TEST(SoftwareDevice, ItsStreamsFormOneExtrinsicsGroupFromTheFirstStream) {
    software_rig rig;
    auto colour_stream = depth_stream(2);
    colour_stream.type = OX2_STREAM_COLOR;
    auto colour = rig.dev->add_software_sensor("Color").add_video_stream(colour_stream);
    // Gets no registered transform, so that the lookup at the end has nothing to find.
    auto unrelated = rig.sensor.add_video_stream(depth_stream(3));
    const ox2_extrinsics depth_to_colour{{0, 0, 1, 0, 1, 0, -1, 0, 0}, {0.025f, 0, 0.004f}};
    environment::get_instance().get_extrinsics_graph().register_extrinsics(*rig.depth, *colour, depth_to_colour);

    // The answer runs from the group's reference, the rig's depth stream, to the one asked for, so
    // it must equal the transform just registered.
    const auto [group, got] = rig.dev->get_extrinsics(*colour);
    EXPECT_EQ(group, 0u);
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(got.rotation[i], depth_to_colour.rotation[i]) << i;
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(got.translation[i], depth_to_colour.translation[i]) << i;
    // The reference maps to itself by the identity, whose first rotation element is 1.
    EXPECT_FLOAT_EQ(rig.dev->get_extrinsics(*rig.depth).second.rotation[0], 1);
    expect_failure<std::runtime_error>([&] { rig.dev->get_extrinsics(*unrelated); },
                                       "Failed to fetch extrinsics between pin stream (1) to given stream (3)");
}

// The application pushes on one thread and stops on another: stop waits for a callback in flight,
// later pushes are refused, and every accepted frame's pixels are deleted exactly once, a refused
// one's never.
TEST(SoftwareDeviceConcurrency, StopOnAnotherThreadWhilePushing) {
    software_rig rig;
    std::atomic<int> delivered{0};
    rig.sensor.open({rig.depth});
    rig.sensor.start(make_frame_callback([&](ox2_frame* f) {
        // Takes over the reference and releases it when the callback ends, so frames do not pile
        // up.
        frame_holder hold(from_handle(f));
        ++delivered;
    }));
    std::atomic<bool> refused{false};
    std::atomic<int> deleted{0};
    // Needs no atomic: only the pusher writes it, and the main thread reads it after the join.
    int accepted = 0;
    std::vector<uint16_t> pixels(640 * 480);
    std::thread pusher([&] {
        ox2_software_video_frame record{};
        record.pixels = pixels.data();
        record.stride = 1280;
        record.bpp = 2;
        record.profile = rig.depth->get_c_wrapper();
        // The deleter is a plain function pointer and cannot capture, so it reaches the local
        // counter through this static. It must be set before the first push.
        static std::atomic<int>* deleted_count;
        deleted_count = &deleted;
        record.deleter = [](void*) { ++*deleted_count; };
        // Ends only on a refusal, so the thread runs until stop has taken effect.
        for (int i = 0; !refused; ++i) {
            record.frame_number = i;
            try {
                rig.sensor.on_video_frame(record);
                // Counted only once the push has returned without throwing, so a refused frame is
                // left out.
                ++accepted;
            } catch (const wrong_api_call_sequence_exception&) {
                refused = true;
            }
        }
    });
    while (delivered < 20) std::this_thread::yield();
    // At least 20 frames have been delivered by now, so stop meets a thread that is still pushing.
    rig.sensor.stop();
    pusher.join();
    EXPECT_EQ(deleted.load(), accepted);
    // Not an equality: a frame accepted while the sensor is stopping may be dropped, which deletes
    // it without a callback.
    EXPECT_LE(delivered.load(), accepted);
}

// Stop returns only once every callback of a frame pushed on another thread has returned, and a
// frame pushed meanwhile is dropped: a callback never runs while the sensor is stopped.
TEST(SoftwareDeviceConcurrency, StopWaitsForTheCallbacksOfEveryPushingThread) {
    software_rig rig;
    // Opened once for all rounds: stop leaves the sensor opened, so each round needs only a start.
    rig.sensor.open({rig.depth});
    std::atomic<bool> stopped{false};
    std::atomic<int> running_while_stopped{0};
    std::atomic<long> delivered{0};
    // Reads the flag on entry and again after a yield, which widens the window in which a stop
    // that returns too early would be seen.
    const auto callback = make_frame_callback([&](ox2_frame* f) {
        frame_holder hold(from_handle(f));
        ++delivered;
        if (stopped) ++running_while_stopped;
        std::this_thread::yield();
        if (stopped) ++running_while_stopped;
    });
    // Static, so that the deleter, which captures nothing, can name it. It keeps its value if the
    // test runs again in one process, hence the reset.
    static std::atomic<long> deleted;
    deleted = 0;
    std::atomic<long> accepted{0};
    std::atomic<bool> done{false};
    std::vector<uint16_t> pixels(640 * 480);
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; ++t)
        pushers.emplace_back([&] {
            ox2_software_video_frame record{};
            record.pixels = pixels.data();
            record.deleter = [](void*) { ++deleted; };
            record.stride = 1280;
            record.bpp = 2;
            record.profile = rig.depth->get_c_wrapper();
            // A refusal is expected between rounds and the thread simply tries again, so all four
            // are already pushing when the next start comes.
            while (!done) {
                try {
                    rig.sensor.on_video_frame(record);
                    ++accepted;
                } catch (const wrong_api_call_sequence_exception&) {  // pushed while stopped
                }
            }
        });
    for (int round = 0; round < 1000; ++round) {
        // Cleared before the start, since a callback may run at once and would otherwise be
        // counted as running while stopped.
        stopped = false;
        // Read before the start, so the wait below ends only on a frame delivered in this round.
        const long before = delivered;
        rig.sensor.start(callback);
        while (delivered == before) std::this_thread::yield();  // stopped while frames flow
        rig.sensor.stop();
        // Set only after stop has returned: any callback still running then would see it and be
        // counted.
        stopped = true;
    }
    done = true;
    // Each push has returned and the counters are final only after the joins, so the comparison
    // below must wait for them.
    for (auto& pusher : pushers) pusher.join();
    EXPECT_EQ(running_while_stopped.load(), 0);
    EXPECT_EQ(deleted.load(), accepted.load());
}
