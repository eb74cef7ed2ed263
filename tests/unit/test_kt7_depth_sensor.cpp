// The stereo depth sensor over the simulated platform: default profiles, stream identities,
// intrinsics, depth scale, the frame path with and without the camera's metadata, and the
// auto-exposure region.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "exceptions.h"
#include "frame.h"
#include "unit/exception-message.h"
#include "unit/kt7-device-rig.h"
#include "unit/log-capture.h"

using namespace liborvix;
using namespace ox2_test::kt7;
using ox2_test::frame_catcher;
using ox2_test::message_of;
using ox2_test::mode;
namespace lp = liborvix::platform;

namespace {

// Comparison happens on the converted profile, so size, rate, format, stream and index must all be
// exact. A miss is recorded as a non-fatal failure and yields null; a caller that dereferences the
// result must therefore ask for a profile that the camera's modes really produce.
std::shared_ptr<stream_profile_interface> find(sensor_interface& sensor, stream_profile wanted) {
    for (const auto& p : sensor.get_stream_profiles())
        if (to_profile(*p) == wanted) return p;
    ADD_FAILURE() << "no profile " << wanted.width << "x" << wanted.height;
    return nullptr;
}

// The result keeps the sensor's listing order, which is why the comparison against a fixed list
// sorts both sides first.
std::vector<stream_profile> defaults_of(sensor_interface& sensor) {
    std::vector<stream_profile> result;
    for (const auto& p : sensor.get_stream_profiles())
        if (p->is_default()) result.push_back(to_profile(*p));
    return result;
}

enum class kind { plain, rolling_shutter, color };

// All three devices are returned through their common base. The null return after the switch is
// reached only by a value outside the enum.
std::shared_ptr<kt7_device> make_device(stereo_camera& cam, kind k) {
    switch (k) {
    case kind::plain:
        return cam.make<kt7_device>();
    case kind::rolling_shutter:
        return cam.make<standalone<kt7_rolling_shutter>>();
    case kind::color:
        return cam.make<color_rolling_shutter_device>();
    }
    return nullptr;
}

// Depth profiles carry stream index 0, unlike the infrared ones, where the index tells the imagers
// apart.
constexpr stream_profile depth_profile(uint32_t w, uint32_t h, uint32_t fps) {
    return {OX2_STREAM_DEPTH, 0, w, h, fps, OX2_FORMAT_Z16};
}
// Y8 is the default format. The tests pass RGB8 together with index 0, and Y16 with index 1 or 2.
constexpr stream_profile ir_profile(int index, uint32_t w, uint32_t h, uint32_t fps, ox2_format f = OX2_FORMAT_Y8) {
    return {OX2_STREAM_INFRARED, index, w, h, fps, f};
}

// A fourcc takes exactly four characters, hence the blank that pads "Z16 " on the next line.
const auto grey = make_fourcc("GREY");
const auto z16 = make_fourcc("Z16 ");

}  // namespace

TEST(Kt7DepthSensor, DefaultProfilesByTheFixedRules) {
    struct row {
        const char* what;
        kind device;
        std::vector<lp::stream_profile> modes;
        std::vector<stream_profile> defaults;
    };
    // In the first row 848x480 is listed before 1280x720 and still loses, so mode order does not
    // decide between sizes. The second row shows that the required rate depends on the size:
    // 640x480 is default at 15 fps while 1280x720 at 15 and 480x270 at 30 are not.
    const std::vector<row> rows = {
            {"1280x720 Z16 30 before 848x480", kind::plain, {z16_480, z16_720, y8_480},
             {depth_profile(1280, 720, 30), ir_profile(1, 848, 480, 30)}},
            {"15 fps does not qualify", kind::plain,
             {mode(1280, 720, 15, z16), mode(640, 480, 15, z16), mode(480, 270, 30, z16)},
             {depth_profile(640, 480, 15)}},
            {"RGB8 infrared 0 without colour module", kind::rolling_shutter, {uyvy_720, y8_480, z16_720},
             {depth_profile(1280, 720, 30), ir_profile(0, 1280, 720, 30, OX2_FORMAT_RGB8)}},
            {"Y8 infrared 1 at 1280x720 only with colour module", kind::plain, {mode(1280, 720, 30, grey), y8_480},
             {ir_profile(1, 848, 480, 30)}},
            {"colour module: Y8 1280x720, never RGB8 infrared 0", kind::color,
             {uyvy_720, mode(1280, 720, 30, grey), y8_480},
             {ir_profile(1, 1280, 720, 30)}},
            {"colour module: 640x480 Y8 15", kind::color, {mode(640, 480, 15, grey), mode(480, 270, 30, grey)},
             {ir_profile(1, 640, 480, 15)}},
    };
    for (const auto& r : rows) {
        camera_setup setup;
        setup.modes = r.modes;
        // The colour interface has to be in the setup before the camera is built from it, and it
        // must agree with the device kind chosen for the row.
        setup.color_interface = r.device == kind::color;
        stereo_camera cam(setup);
        auto dev = make_device(cam, r.device);
        auto found = defaults_of(depth_sensor_of(*dev));
        auto expected = r.defaults;
        // Height and rate are left out of the key, so two defaults that differ in nothing else
        // would sort in an unspecified order. No row here has such a pair; a new row that does
        // needs a longer key.
        auto order = [](const stream_profile& a, const stream_profile& b) {
            return std::tie(a.stream, a.index, a.width, a.format) < std::tie(b.stream, b.index, b.width, b.format);
        };
        std::sort(found.begin(), found.end(), order);
        std::sort(expected.begin(), expected.end(), order);
        EXPECT_EQ(found, expected) << r.what;
    }
}

TEST(Kt7DepthSensor, TheLaterOfEqualCandidatesIsDefaultAndMissingDefaultsAreLogged) {
    // Capturing starts before the device is made, so the warning is counted whether it is written
    // during construction or during the profile listing.
    ox2_test::log_capture log;
    camera_setup setup;
    // Both modes produce an infrared 1 profile of the same size and rate, which makes them equal
    // candidates. No mode carries depth, so the depth stream ends without a default and the
    // warning must appear once.
    setup.modes = {mode(480, 270, 30, make_fourcc("Y12I")), mode(480, 270, 30, grey)};
    stereo_camera cam(setup);
    auto dev = cam.make<kt7_device>();
    auto& depth = depth_sensor_of(*dev);
    const auto profiles = depth.get_stream_profiles();
    // Positions are stored instead of profiles because the assertion is about which candidate
    // comes later in the listing.
    std::vector<size_t> candidates;
    for (size_t i = 0; i < profiles.size(); ++i) {
        const auto p = to_profile(*profiles[i]);
        if (p.stream == OX2_STREAM_INFRARED && p.index == 1 && p.width == 480) candidates.push_back(i);
    }
    ASSERT_EQ(candidates.size(), 2u);  // Y16 and Y8
    EXPECT_FALSE(profiles[candidates[0]]->is_default());
    EXPECT_TRUE(profiles[candidates[1]]->is_default());
    EXPECT_EQ(log.count("WARNING", "Depth sensor - no default profile assigned / Quellix OrVix K711"), 1u);
}

TEST(Kt7DepthSensor, IntrinsicsBySizeAndStreamIdentities) {
    camera_setup setup;
    setup.modes = {z16_720, mode(1280, 720, 30, make_fourcc("Y12I")), uyvy_720};
    stereo_camera cam(setup);
    auto dev = cam.make<standalone<kt7_rolling_shutter>>();
    auto& depth = depth_sensor_of(*dev);
    // The table is queued after construction because calibration is read on first use. A single
    // reply has to serve both the depth and the RGB8 infrared profile below.
    cam.queue(kt::GETINTCAL, coefficients_table(50.f, {{1, {640.5f, 641.f, 630.f, 350.f}}}));

    // The cast gives null for a profile that is not video and also for the null that a failed
    // lookup returns.
    auto as_video = [](const std::shared_ptr<stream_profile_interface>& p) {
        return std::dynamic_pointer_cast<video_stream_profile_interface>(p);
    };
    const auto z = as_video(find(depth, depth_profile(1280, 720, 30)));
    const auto ir0 = as_video(find(depth, ir_profile(0, 1280, 720, 30, OX2_FORMAT_RGB8)));
    const auto ir1_y16 = as_video(find(depth, ir_profile(1, 1280, 720, 30, OX2_FORMAT_Y16)));
    EXPECT_FLOAT_EQ(z->get_intrinsics().fx, 640.5f);
    // Depth and the RGB8 infrared image share the same principal point, as both come from the one
    // calibration entry.
    EXPECT_EQ(z->get_intrinsics().ppy, ir0->get_intrinsics().ppy);
    EXPECT_THROW(ir1_y16->get_intrinsics(), not_implemented_exception);  // Y16 has no calibration

    // Identity follows the physical stream and not the index: infrared 0 in RGB8 has the unique id
    // of the left stream, while infrared 2 has that of the right one.
    EXPECT_EQ(z->get_unique_id(), dev->get_depth_stream()->get_unique_id());
    EXPECT_EQ(ir0->get_unique_id(), dev->get_left_ir_stream()->get_unique_id());
    EXPECT_EQ(ir0->get_stream_index(), 0);
    EXPECT_EQ(find(depth, ir_profile(2, 1280, 720, 30, OX2_FORMAT_Y16))->get_unique_id(),
              dev->get_right_ir_stream()->get_unique_id());

    // Profiles kept past their device report no calibration.
    cam.ctx.reset();
    // The context and the test's own pointer are both dropped so that the device can go away while
    // the profile is still held. The reference to the depth sensor must not be used after this
    // point.
    dev.reset();
    // A lost device gives zeroed intrinsics here, whereas the Y16 profile above throws.
    const auto orphan = z->get_intrinsics();
    EXPECT_EQ(orphan.width, 0);
    EXPECT_EQ(orphan.fx, 0.f);
}

TEST(Kt7DepthSensor, DepthScaleIsReadAtEveryOpenEvenARefusedOne) {
    camera_setup setup;
    setup.modes = {z16_720};
    setup.firmware = "5.9.9.2";
    stereo_camera cam(setup);
    auto dev = cam.make<kt7_device>();
    auto& depth = depth_sensor_of(*dev);
    // Until the first open the scale is zero, since nothing has been read yet.
    EXPECT_EQ(depth.get_depth_scale(), 0.f);
    std::vector<uint8_t> table(20, 0);
    // The units sit in the first four bytes, little-endian, as micrometres: 250 becomes 0.00025
    // metres, and the 1000 written later becomes 0.001.
    write_le32(table.data(), 250);
    cam.queue(kt::GET_ADV, table);
    depth.open({find(depth, depth_profile(1280, 720, 30))});
    EXPECT_FLOAT_EQ(depth.get_depth_scale(), 0.00025f);
    write_le32(table.data(), 1000);
    cam.queue(kt::GET_ADV, table);
    // The sensor is already open, so this call is refused. The scale changes all the same, which
    // shows that the units are read before the state is checked; without the second queued table
    // the read would have no answer.
    EXPECT_THROW(depth.open({find(depth, depth_profile(1280, 720, 30))}), wrong_api_call_sequence_exception);
    EXPECT_FLOAT_EQ(depth.get_depth_scale(), 0.001f);
    depth.close();
}

namespace {

// The depth sensor of a camera streaming the given profiles, with a catcher for its frames.
struct streaming_camera {
    // Initialisation follows the member declarations: the camera comes first, then the device made
    // from it, then the reference into that device. Opening takes all requested profiles in one
    // call and must precede the start.
    streaming_camera(camera_setup setup, std::vector<stream_profile> requests)
        : cam(std::move(setup)), dev(cam.make<kt7_device>()), depth(depth_sensor_of(*dev)) {
        stream_profiles open;
        for (const auto& r : requests) open.push_back(find(depth, r));
        depth.open(open);
        depth.start(frames.callback());
    }
    // Held frames are handed back first, then streaming stops, then the sensor closes. All of this
    // has to happen in the body, because the frame catcher is destroyed before the device and the
    // callback must not reach it afterwards.
    ~streaming_camera() {
        frames.release_all();
        depth.stop();
        depth.close();
    }
    // Depth and infrared modes without interleaved formats.
    static camera_setup plain(std::vector<lp::stream_profile> modes) {
        camera_setup setup;
        // Without advanced mode the depth units are constant, so opening the sensor needs no
        // queued reply.
        setup.advanced_mode = false;
        setup.modes = std::move(modes);
        return setup;
    }
    // The modes with the interleaved formats (advanced mode) and constant depth units.
    static camera_setup interleaved(std::vector<lp::stream_profile> modes) {
        camera_setup setup;
        setup.firmware = "5.6.2.9";
        setup.modes = std::move(modes);
        return setup;
    }
    void emit(const lp::stream_profile& m, const std::vector<uint8_t>& metadata = {}) {
        // Y12I takes three bytes per pixel and the other modes are given two: 1280x720 Z16 makes
        // 1,843,200 bytes, 848x480 Y12I makes 1,221,120.
        const size_t size = static_cast<size_t>(m.width) * m.height * (m.format == make_fourcc("Y12I") ? 3 : 2);
        const auto before = frames.count();
        // The buffer grows to the largest frame so far and is then reused, so its content stays
        // zero.
        if (pixels.size() < size) pixels.resize(size, 0);
        // Empty metadata is passed as a null pointer with length zero. The length travels in one
        // byte, which limits a block to 255 bytes.
        ASSERT_TRUE(cam.depth_pin->emit(m, pixels.data(), size, metadata.empty() ? nullptr : metadata.data(),
                                        static_cast<uint8_t>(metadata.size())));
        // Delivery must be complete when the pin's emit returns, and last() relies on that. One
        // more frame per call also holds for Y12I, because the tests here open just one of its two
        // infrared streams. A failed assertion leaves this function but not the calling test.
        ASSERT_EQ(frames.count(), before + 1);
    }
    // At least one frame must have arrived. The catcher keeps ownership, so the reference ends
    // with release_all.
    frame_interface& last() { return *frames.at(frames.count() - 1); }

    // The order of these members matters for construction and destruction; moving the camera below
    // the device would break both.
    stereo_camera cam;
    std::shared_ptr<kt7_device> dev;
    kt7_depth_sensor& depth;
    frame_catcher frames;
    std::vector<uint8_t> pixels;
};

}  // namespace

TEST(Kt7DepthSensor, FramesTakeTimeNumberAndMetadataFromTheCamera) {
    streaming_camera s(streaming_camera::plain({z16_720}), {depth_profile(1280, 720, 30)});
    frame_metadata m;
    // Camera time is in microseconds and the frame timestamp in milliseconds, so 1000000 is
    // expected as 1000.0.
    m.pts = 1000000;
    m.frame_counter = 77;
    m.sensor_timestamp = 16000;
    s.emit(z16_720, stereo_metadata(m));
    auto& f = s.last();
    EXPECT_DOUBLE_EQ(f.get_frame_timestamp(), 1000.0);
    EXPECT_EQ(f.get_frame_timestamp_domain(), OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK);
    EXPECT_EQ(f.get_frame_number(), 77u);
    EXPECT_EQ(f.get_frame_metadata(OX2_FRAME_METADATA_FRAME_COUNTER), 77);
    EXPECT_EQ(f.get_frame_metadata(OX2_FRAME_METADATA_FRAME_TIMESTAMP), 1000000);
    // The sensor value in the block is an offset that is subtracted from the frame time: 1000000 -
    // 16000 = 984000.
    EXPECT_EQ(f.get_frame_metadata(OX2_FRAME_METADATA_SENSOR_TIMESTAMP), 984000);
    // Exposure, gain, auto exposure and white balance are not set by this test; the expected
    // numbers are the rig's preset values and change with them.
    EXPECT_EQ(f.get_frame_metadata(OX2_FRAME_METADATA_ACTUAL_EXPOSURE), 33000);
    EXPECT_EQ(f.get_frame_metadata(OX2_FRAME_METADATA_GAIN_LEVEL), 40);
    EXPECT_EQ(f.get_frame_metadata(OX2_FRAME_METADATA_AUTO_EXPOSURE), 1);
    EXPECT_EQ(f.get_frame_metadata(OX2_FRAME_METADATA_WHITE_BALANCE), 4600);
    EXPECT_EQ(f.get_frame_metadata(static_cast<ox2_frame_metadata_value>(15)), 1280);
    // An exposure of 33000 microseconds allows 30.3 frames per second, which is reported as the
    // known rate 30.
    EXPECT_EQ(f.get_frame_metadata(OX2_FRAME_METADATA_ACTUAL_FPS), 30);
}

TEST(Kt7DepthSensor, WithoutMetadataFramesCountPerPinOnTheHostClock) {
    streaming_camera s(streaming_camera::plain({z16_720, y8_480}), {depth_profile(1280, 720, 30), ir_profile(1, 848, 480, 30)});
    // The simulated clock stands still at this value, so all five frames carry the same time.
    s.cam.backend->time()->set_time(4321);
    for (int i = 0; i < 3; ++i) s.emit(z16_720);
    for (int i = 0; i < 2; ++i) s.emit(y8_480);
    // Numbers are split by stream type. With a counter shared by both pins the infrared frames
    // would be 4 and 5 instead of 1 and 2.
    std::vector<unsigned long long> depth_numbers, ir_numbers;
    for (size_t i = 0; i < s.frames.count(); ++i) {
        auto* f = s.frames.at(i);
        EXPECT_EQ(f->get_frame_timestamp_domain(), OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
        EXPECT_DOUBLE_EQ(f->get_frame_timestamp(), 4321.0);
        (f->get_stream()->get_stream_type() == OX2_STREAM_DEPTH ? depth_numbers : ir_numbers)
                .push_back(f->get_frame_number());
    }
    EXPECT_EQ(depth_numbers, (std::vector<unsigned long long>{1, 2, 3}));
    EXPECT_EQ(ir_numbers, (std::vector<unsigned long long>{1, 2}));
    EXPECT_FALSE(s.last().supports_frame_metadata(OX2_FRAME_METADATA_FRAME_COUNTER));
}

TEST(Kt7DepthSensor, ActualFrameRateFromTheExposure) {
    const auto z16_60 = mode(848, 480, 60, z16);
    const auto y12i_480 = mode(848, 480, 30, make_fourcc("Y12I"));
    streaming_camera s(streaming_camera::interleaved({z16_720, z16_60, y12i_480}),
                       {depth_profile(848, 480, 60), ir_profile(1, 848, 480, 30, OX2_FORMAT_Y16)});
    struct step {
        lp::stream_profile mode;
        uint32_t exposure;
        long long fps;
    };
    // Row order is part of the test, because the set of known rates outlives a frame. Rows three
    // and five emit the same thing and differ only through the infrared row between them. The raw
    // rate is 1000000 divided by the exposure, so 38000 gives 26.3.
    const std::vector<step> steps = {
            {z16_60, 8000, 60},     // 125 snaps to 90, then the profile's 60
            {z16_60, 200000, 6},    // 5 snaps up to 6
            {z16_60, 38000, 15},    // 26.3: 15 while 25 is not a known rate
            {y12i_480, 38000, 25},  // an infrared Y16 frame adds 25
            {z16_60, 38000, 25},
    };
    for (const auto& st : steps) {
        frame_metadata m;
        m.exposure = st.exposure;
        s.emit(st.mode, stereo_metadata(m));
        // This read is also a step of the sequence: querying the infrared Y16 frame is what adds
        // the rate 25, so skipping it there would leave the last row at 15.
        EXPECT_EQ(s.last().get_frame_metadata(OX2_FRAME_METADATA_ACTUAL_FPS), st.fps) << st.exposure;
    }
}

TEST(Kt7DepthSensor, RegionOfInterestTravelsInTheFirmwaresOrder) {
    stereo_camera cam;
    auto dev = cam.make<kt7_device>();
    auto& roi = depth_sensor_of(*dev).get_roi_method();

    cam.queue(kt::SETAEROI, {});
    roi.set({10, 20, 30, 40});
    const auto set = cam.sent().back();
    EXPECT_EQ(set.opcode, 0x44u);
    // The rectangle is given as min x, min y, max x, max y, and sent as min y, max y, min x, max
    // x; hence 10, 20, 30, 40 leaves as 20, 40, 10, 30.
    EXPECT_EQ(std::vector<int32_t>(set.params, set.params + 4), (std::vector<int32_t>{20, 40, 10, 30}));

    // Four 16-bit little-endian values are read in the same order as they are sent, and the two
    // trailing bytes are ignored.
    cam.queue(kt::GETAEROI, {20, 0, 40, 0, 10, 0, 30, 0, 0xEE, 0xEE});
    const auto got = roi.get();
    EXPECT_EQ(got.min_x, 10);
    EXPECT_EQ(got.min_y, 20);
    EXPECT_EQ(got.max_x, 30);
    EXPECT_EQ(got.max_y, 40);

    // Six bytes hold three values where four are needed, so the reply is refused instead of being
    // read in part.
    cam.queue(kt::GETAEROI, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(message_of([&] { roi.get(); }), "Invalid result size!");
}

TEST(Kt7ConcurrencyDepthSensor, TheAddedRateIsSeenWholeByReadersOnOtherThreads) {
    const auto z16_480_30 = mode(848, 480, 30, z16);
    const auto y12i_480 = mode(848, 480, 30, make_fourcc("Y12I"));
    streaming_camera s(streaming_camera::interleaved({z16_480_30, y12i_480}),
                       {depth_profile(848, 480, 30), ir_profile(1, 848, 480, 30, OX2_FORMAT_Y16)});
    frame_metadata m;
    m.exposure = 38000;
    const auto md = stereo_metadata(m);
    s.emit(z16_480_30, md);
    // This frame was made before the rate 25 was known. The catcher owns it, so the readers must
    // be joined before the streaming camera is destroyed.
    auto* held = s.frames.at(0);

    // The start flag lets the readers run at the same time as the emission below. Failures are
    // gathered in an atomic flag and checked on the main thread.
    std::atomic<bool> go{false}, wrong{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!go) std::this_thread::yield();
            bool seen_25 = false;
            for (int i = 0; i < 2000; ++i) {
                const auto fps = held->get_frame_metadata(OX2_FRAME_METADATA_ACTUAL_FPS);
                if (fps == 25) seen_25 = true;
                // Before the rate is added 26.3 gives 15, afterwards 25; anything else would be a
                // half-updated set. A thread that has seen 25 must not see 15 again, as rates are
                // added and not withdrawn.
                if ((fps != 15 && fps != 25) || (seen_25 && fps == 15)) wrong = true;
            }
        });
    }
    go = true;
    // If the assertion inside emit fails, it returns from emit alone, so the joins below still run
    // and no joinable thread is destroyed.
    s.emit(y12i_480, md);
    // Reading an infrared Y16 frame's rate is what teaches the parser the rate 25.
    EXPECT_EQ(s.last().get_frame_metadata(OX2_FRAME_METADATA_ACTUAL_FPS), 25);
    for (auto& r : readers) r.join();
    EXPECT_FALSE(wrong);
    // The old frame now reports 25 too, so the rate is worked out at each query and not stored
    // with the frame.
    EXPECT_EQ(held->get_frame_metadata(OX2_FRAME_METADATA_ACTUAL_FPS), 25);
}
