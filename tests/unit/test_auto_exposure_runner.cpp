// The software auto-exposure runner and its options on a fisheye UVC sensor over the simulated
// device: which frames reach the worker, what it writes to the camera's controls, and how it
// meets the sensor's close and its own end. Every test runs the worker thread.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

#include "kt7/auto-exposure-options.h"
#include "kt7/fisheye-roi-method.h"
#include "metadata-parsers.h"
#include "metadata.h"
#include "unit/exception-message.h"
#include "unit/sensor-test-support.h"
#include "uvc-options.h"

namespace {

using namespace ox2_test;
using liborvix::md_fisheye_control;

// GREY carries one byte per pixel, so a frame of this mode is exactly vga_pixels = 640 * 480 =
// 307200 bytes, the size every emit passes.
const auto raw8_vga = mode(640, 480, 30, make_fourcc("GREY"));
constexpr size_t vga_pixels = 640 * 480;
constexpr uint8_t exposure_selector = 1;
const lp::extension_unit fisheye_xu{3, 12, 2, {0xf6c3c3d1, 0x5cde, 0x4477, {0xad, 0xf0, 0x41, 0x33, 0xf5, 0x8d, 0xa6, 0xf4}}};
// Where the fisheye control block starts in a frame's metadata. The helper that builds the
// metadata and the parsers the rig registers both use it, so they must keep agreeing.
constexpr size_t fisheye_control_offset = 132;

// A gate a worker-side call waits at until the test opens it.
class gate {
public:
    // Records the arrival before waiting, so wait_entered() works whichever side comes first. The
    // wait gives the mutex up, which lets open() in. Two different conditions share one variable,
    // hence notify_all. Nothing resets open_, so once opened the gate lets later calls straight
    // through.
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void wait_entered() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// A camera control standing for gain or exposure: counts reads, keeps writes, and can hold the
// worker at its first read or write, optionally passing on to a real control.
class fake_control : public liborvix::option_base {
public:
    // The range is only what the control reports; set() does not check values against it. With a
    // real control given, each write is also forwarded to it, while reads are still answered from
    // value_.
    explicit fake_control(float value, std::shared_ptr<liborvix::option> real = nullptr)
        : option_base({0, 65535, 1, 0}), value_(value), real_(std::move(real)) {}

    // The gate comes before the lock, so the test can call queries() and writes() while the worker
    // is held here. The real control is written first: if it throws, neither the list nor the
    // value changes.
    void set(float value) override {
        if (set_gate) set_gate->pass();
        if (real_) real_->set(value);
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.push_back(value);
        value_ = value;
    }
    // A read held at the gate is not counted until the gate opens. Where each analysed frame reads
    // the control once, the count is the number of frames analysed.
    float query() const override {
        if (query_gate) query_gate->pass();
        std::lock_guard<std::mutex> lock(mutex_);
        ++queries_;
        return value_;
    }
    bool is_enabled() const override { return true; }
    const char* get_description() const override { return "fake control"; }

    int queries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return queries_;
    }
    std::vector<float> writes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }

    // These pointers are read without the mutex, so set them before the first frame can reach the
    // worker and leave them alone afterwards.
    std::shared_ptr<gate> set_gate;
    std::shared_ptr<gate> query_gate;

private:
    mutable std::mutex mutex_;
    float value_;
    mutable int queries_ = 0;
    std::vector<float> writes_;
    std::shared_ptr<liborvix::option> real_;
};

// Everything outside the header length and the control block stays zero. The flags tell which
// fields of the block count: with 0x3 both gain and exposure are taken from it, with 0 neither is.
// The total size must fit in a uint8_t, since emit() passes it as one.
std::vector<uint8_t> fisheye_metadata(uint32_t gain_level, uint32_t exposure_us, uint32_t flags) {
    std::vector<uint8_t> md(fisheye_control_offset + sizeof(md_fisheye_control), 0);
    md[0] = 12;  // UVC payload header length
    md_fisheye_control block{{liborvix::md_type_fisheye_control, sizeof(md_fisheye_control)}, 0, flags, gain_level,
                             exposure_us};
    std::memcpy(md.data() + fisheye_control_offset, &block, sizeof(block));
    return md;
}

// The low byte comes first: {0x10, 0x27} gives 0x2710 = 10000. Fewer than two bytes give 0 rather
// than a read past the end.
uint16_t le16(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 2 ? static_cast<uint16_t>(bytes[0] | bytes[1] << 8) : 0;
}

// A fisheye sensor streaming 640x480 RAW8 with the software auto-exposure on its controls: the
// camera's own processing-unit gain and extension-unit exposure, or stand-ins the test gives.
struct fisheye_rig : uvc_rig {
    explicit fisheye_rig(std::shared_ptr<liborvix::option> gain_stand_in = nullptr,
                         std::shared_ptr<liborvix::option> exposure_stand_in = nullptr)
        : uvc_rig({raw8_vga}, {liborvix::pf_raw8}) {
        uvc->set_pu_control(OX2_OPTION_GAIN, 15, lp::control_range(0, 255, 1, 15));
        uvc->set_xu_range(exposure_selector, lp::control_range(1, 33000, 1, 10000));
        uvc->set_xu_value(exposure_selector, {0x10, 0x27});  // 10000 us
        gain_control = std::make_shared<liborvix::uvc_pu_option>(*sensor, OX2_OPTION_GAIN);
        exposure_control = std::make_shared<liborvix::uvc_xu_option<uint16_t>>(*sensor, fisheye_xu, exposure_selector,
                                                                                "Exposure time of Fisheye camera");
        runner = liborvix::register_software_auto_exposure(*sensor, gain_stand_in ? gain_stand_in : gain_control,
                                                           exposure_stand_in ? exposure_stand_in : exposure_control);
        using namespace liborvix;
        // The auto-exposure mark comes from the data the library attaches to a frame, so it can be
        // read even when a frame is emitted without metadata. Gain and exposure below are parsed
        // from the control block and need it.
        sensor->register_metadata(OX2_FRAME_METADATA_AUTO_EXPOSURE, std::make_shared<md_additional_parser<bool>>(
                                                                            &frame_additional_data::fisheye_auto_exposure));
        sensor->register_metadata(OX2_FRAME_METADATA_GAIN_LEVEL,
                                  make_attribute_parser(&md_fisheye_control::manual_gain, gain_attribute,
                                                        fisheye_control_offset));
        sensor->register_metadata(OX2_FRAME_METADATA_ACTUAL_EXPOSURE,
                                  make_attribute_parser(&md_fisheye_control::manual_exposure,
                                                        exposure_time_control_attribute, fisheye_control_offset));
    }
    // A failed ASSERT can leave a test while it is still streaming, so the sensor is closed here
    // if needed. The runner must be stopped in this body: images is declared last and so destroyed
    // first, and the worker may still be reading those pixels. Stopping an already stopped runner
    // has to be harmless, as one test does it earlier.
    ~fisheye_rig() {
        if (sensor->is_streaming()) finish();
        runner->stop();
    }

    void start() {
        sensor->open({profile(OX2_STREAM_FISHEYE, 0, 640, 480, 30, OX2_FORMAT_RAW8)});
        sensor->start(frames.callback());
    }
    // Frames of one grey level, kept alive for the worker until the rig goes.
    void emit(uint8_t grey, int count = 1, const std::vector<uint8_t>& metadata = {}) {
        // The worker may read the pixels after this call returns, so the buffers are stored in the
        // rig. A deque does not move its elements when it grows at the end. The ASSERT leaves only
        // this function, not the test that called it.
        for (int i = 0; i < count; ++i) {
            images.emplace_back(vga_pixels, grey);
            ASSERT_TRUE(uvc->emit(raw8_vga, images.back().data(), vga_pixels, metadata.data(),
                                  static_cast<uint8_t>(metadata.size())));
        }
    }
    // Closing waits for every frame's marker, so the worker is done with all it was given. The
    // frames came on this thread, as from a delivery thread, so the close runs on another: a
    // close does not wait for the markers of its own thread.
    void finish() {
        // The caught frames go first: each one kept holds a marker the close would wait for. Only
        // after the close has returned may a test read the journal or the counters, because until
        // then the worker can still be writing.
        frames.release_all();
        sensor->stop();
        close_elsewhere();
    }
    void close_elsewhere() {
        // The get() blocks until the close has ended and rethrows anything it threw, so a failure
        // on the other thread still reaches the test.
        std::async(std::launch::async, [this] { sensor->close(); }).get();
    }
    liborvix::option& option(ox2_option id) { return sensor->get_option(id); }
    // Entries come in the order of the writes. An exposure entry reads "set_xu 1 2" whatever the
    // value, so tests read the value back through xu_value(); a gain entry ends with the value
    // itself.
    std::vector<std::string> writes() const { return uvc->journal({"set_xu", "set_pu"}); }

    std::shared_ptr<liborvix::option> gain_control;
    std::shared_ptr<liborvix::option> exposure_control;
    std::shared_ptr<liborvix::auto_exposure_mechanism> runner;
    frame_catcher frames;
    std::deque<std::vector<uint8_t>> images;
};

// Each case starts at 10000 us and gain 15, and only the third frame is analysed, so a single step
// is seen. Static turns 10000 into 15002 for black; white brings it down to 6650. Mid-grey needs
// no change and writes nothing.
TEST(AutoExposureRunnerConcurrency, WritesOneStepToTheCameraAfterTheThirdFrame) {
    struct case_t {
        const char* name;
        uint8_t grey;
        float mode;
        float rate;
        std::vector<std::string> writes;
        uint16_t exposure_written;  // the camera's value after the run; 0: unchanged
        int32_t gain_written;
    };
    // Mains light pulses at twice its frequency. At 60 Hz a pulse lasts about 8333 us, so hybrid
    // takes black to 8352 us and makes up the light with gain 28. At 50 Hz a pulse lasts 10000 us,
    // which the exposure already is, so only the gain moves, to 23. White needs less than one
    // pulse, and its exposure drops to 6650 us with the gain untouched.
    const case_t cases[] = {
            {"black, hybrid at 60 Hz", 0, 2, 60, {"set_xu 1 2", "set_pu 4 28"}, 8352, 28},
            {"black, static", 0, 0, 60, {"set_xu 1 2"}, 15002, 0},
            {"black, anti-flicker at 50 Hz", 0, 1, 50, {"set_pu 4 23"}, 0, 23},
            {"white, hybrid", 255, 2, 60, {"set_xu 1 2"}, 6650, 0},
            {"mid-grey", 128, 2, 60, {}, 0, 0},
    };
    struct source_t {
        const char* name;
        std::vector<uint8_t> metadata;
        int32_t control_gain;
        std::vector<uint8_t> control_exposure;
    };
    // The camera runs at 10000 us and gain level 15: told by the frames' fisheye control block
    // (the controls then read otherwise), or by the controls when the block's flags are clear.
    const source_t sources[] = {
            {"from metadata", fisheye_metadata(15, 10000, 0x3), 40, {0xe8, 0x03}},
            {"from the controls", fisheye_metadata(40, 1000, 0), 15, {0x10, 0x27}},
    };
    for (const auto& source : sources) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << source.name);
            // A new rig for each case restarts the frame count and puts the controls back, so no
            // case depends on the one before.
            fisheye_rig rig;
            rig.uvc->set_pu_control(OX2_OPTION_GAIN, source.control_gain, lp::control_range(0, 255, 1, 15));
            rig.uvc->set_xu_value(exposure_selector, source.control_exposure);
            rig.option(OX2_OPTION_AUTO_EXPOSURE_MODE).set(c.mode);
            rig.option(OX2_OPTION_POWER_LINE_FREQUENCY).set(c.rate);
            rig.start();
            // Two frames are only counted; the next one completes the three and is queued.
            rig.emit(c.grey, 2, source.metadata);
            rig.emit(c.grey, 1, source.metadata);
            rig.finish();
            EXPECT_EQ(rig.writes(), c.writes);
            EXPECT_EQ(le16(rig.uvc->xu_value(exposure_selector)),
                      c.exposure_written ? c.exposure_written : le16(source.control_exposure));
            EXPECT_EQ(rig.uvc->pu_value(OX2_OPTION_GAIN), c.gain_written ? c.gain_written : source.control_gain);
            EXPECT_EQ(rig.option(OX2_OPTION_ENABLE_AUTO_EXPOSURE).query(), 1.f);
        }
    }
}

// The image is black but for one white pixel, and the region is just that pixel. The bounds are
// inclusive, so equal minimum and maximum still hold one pixel. The exposure falls to 6650 us as
// for an all-white frame; judged on the whole image it would be the black case, 8352 us with a
// gain write.
TEST(AutoExposureRunnerConcurrency, RegionPicksThePixelsTheControllerJudges) {
    fisheye_rig rig;
    liborvix::fisheye_auto_exposure_roi_method roi(rig.runner);
    EXPECT_EQ(roi.get().max_x, 0);
    roi.set({10, 20, 10, 20});
    const auto set = roi.get();
    EXPECT_EQ(std::vector<int>({set.min_x, set.min_y, set.max_x, set.max_y}), std::vector<int>({10, 20, 10, 20}));
    rig.start();
    for (int i = 0; i < 3; ++i) {
        rig.images.emplace_back(vga_pixels, 0);
        rig.images.back()[20 * 640 + 10] = 255;  // row 20, column 10
        ASSERT_TRUE(rig.uvc->emit(raw8_vga, rig.images.back().data(), vga_pixels));
    }
    rig.finish();
    EXPECT_EQ(rig.writes(), std::vector<std::string>({"set_xu 1 2"}));
    EXPECT_EQ(le16(rig.uvc->xu_value(exposure_selector)), 6650);
}

// The mark tells whether auto-exposure was on, not whether that frame was analysed: all six carry
// it, though only frames 3 and 6 go to the worker. A mid-grey frame reads the controls but writes
// nothing, so two reads and no writes show that exactly those two were taken.
TEST(AutoExposureRunnerConcurrency, MarksEveryFisheyeFrameAndQueuesEveryThird) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        auto gain = std::make_shared<fake_control>(15.f);
        auto exposure = std::make_shared<fake_control>(10000.f);
        fisheye_rig rig(gain, exposure);
        if (!enabled) rig.option(OX2_OPTION_ENABLE_AUTO_EXPOSURE).set(0);
        rig.start();
        // Frames 3 and 6 are mid-grey, the others black: a black frame analysed would write.
        for (int i = 1; i <= 6; ++i) rig.emit(i % 3 == 0 ? 128 : 0);
        // The metadata is checked before finish(), which releases the caught frames. The ASSERT
        // keeps at() within the frames that arrived.
        ASSERT_EQ(rig.frames.count(), 6u);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(rig.frames.at(i)->get_frame_metadata(OX2_FRAME_METADATA_AUTO_EXPOSURE), enabled ? 1 : 0);
        rig.finish();
        EXPECT_EQ(exposure->queries(), enabled ? 2 : 0);
        EXPECT_EQ(gain->queries(), enabled ? 2 : 0);
        EXPECT_TRUE(exposure->writes().empty());
        EXPECT_TRUE(gain->writes().empty());
    }
}

// Frames are counted only while auto-exposure is on. Two plus one makes the first read, the three
// after re-enabling make the second. If the step change restarted the count, the third frame would
// not be queued and one read would be left.
TEST(AutoExposureRunnerConcurrency, CountingGoesOnAcrossSettingsChangesAndReenabling) {
    auto exposure = std::make_shared<fake_control>(10000.f);
    fisheye_rig rig(std::make_shared<fake_control>(15.f), exposure);
    rig.start();
    rig.emit(128, 2);
    rig.option(OX2_OPTION_AUTO_EXPOSURE_CONVERGE_STEP).set(0.3f);  // the runner is told; counting goes on
    rig.emit(128, 1);                                              // third: queued
    // Frame 3 may still be waiting in the queue when this switches auto-exposure off; the final
    // count requires it to be analysed all the same.
    rig.option(OX2_OPTION_ENABLE_AUTO_EXPOSURE).set(0);
    rig.emit(128, 4);  // not offered
    rig.option(OX2_OPTION_ENABLE_AUTO_EXPOSURE).set(1);
    rig.emit(128, 3);  // third offered since: queued
    rig.finish();
    EXPECT_EQ(exposure->queries(), 2);
}

// The queue holds two frames besides the one being analysed, and a new frame pushes out the
// oldest. That keeps the controller on recent images and bounds how many device buffers it can
// hold.
TEST(AutoExposureRunnerConcurrency, BusyWorkerKeepsTheNewestTwoFrames) {
    auto exposure = std::make_shared<fake_control>(10000.f);
    exposure->query_gate = std::make_shared<gate>();
    fisheye_rig rig(std::make_shared<fake_control>(15.f), exposure);
    rig.start();
    rig.emit(128, 3);  // frame 3: the worker takes it and waits at its first read
    // Waiting here makes sure frame 3 has left the queue. Otherwise it could still be sitting
    // there when the next ones arrive, and which frames are dropped would depend on timing.
    exposure->query_gate->wait_entered();
    rig.emit(128, 9);  // frames 6, 9 and 12 are queued; 6 is dropped for 12
    // The catcher holds every frame as well, so its share must go before the returned buffers can
    // show what the runner keeps: 12 - 3 = 9.
    rig.frames.release_all();
    // Every frame's buffer is back but those of 3 (being analysed), 9 and 12 (queued).
    EXPECT_EQ(rig.uvc->continuations_run(), 9);
    // The check above is an EXPECT so that this line is reached even if it fails. With the gate
    // shut the worker never lets frame 3 go, and the close in finish() would not end.
    exposure->query_gate->open();
    rig.finish();
    EXPECT_EQ(exposure->queries(), 3);  // frames 3, 9 and 12
}

// The stop races with the opened gate on purpose. The worker may finish frame 3 and leave, or go
// on to frames 6 and 9, so one to three reads are all correct. What must hold either way is that
// all nine buffers come back.
TEST(AutoExposureRunnerConcurrency, StoppingJoinsTheWorkerAndReleasesEveryFrame) {
    auto exposure = std::make_shared<fake_control>(10000.f);
    exposure->query_gate = std::make_shared<gate>();
    fisheye_rig rig(std::make_shared<fake_control>(15.f), exposure);
    rig.start();
    rig.emit(128, 3);
    exposure->query_gate->wait_entered();
    rig.emit(128, 6);  // frames 6 and 9 wait in the queue
    // Stopping joins the worker, which is held at the gate. Called on this thread it would block
    // before the gate could be opened.
    auto stopped = std::async(std::launch::async, [&] { rig.runner->stop(); });
    exposure->query_gate->open();
    stopped.get();
    // Whether the worker saw the stop before taking frame 6, every frame it had is let go.
    rig.frames.release_all();
    EXPECT_EQ(rig.uvc->continuations_run(), 9);
    const int analysed = exposure->queries();
    EXPECT_GE(analysed, 1);
    EXPECT_LE(analysed, 3);
    // Black frames, and three of them, so that one would be due for analysis: a runner still
    // taking frames would show up as an extra read or a write.
    rig.emit(0, 3);  // nothing is taken after the stop
    rig.finish();    // the close would wait forever for a marker still held
    EXPECT_EQ(exposure->queries(), analysed);
    EXPECT_TRUE(exposure->writes().empty());
}

// The close has to wait for frame 3, which the worker holds during its write, and the write needs
// the device. If the close kept a lock the write needs, neither could go on and closed.get() would
// hang, so its return is the main check.
TEST(AutoExposureRunnerConcurrency, CloseDuringASlowExposureWriteReturnsWhenItEnds) {
    fisheye_rig rig;
    // The stand-in holds the write, then passes it to the camera's own extension-unit control,
    // whose device access must not wait for anything the closing sensor holds.
    auto slow = std::make_shared<fake_control>(10000.f, rig.exposure_control);
    slow->set_gate = std::make_shared<gate>();
    // The rig's first runner is stopped so that it takes no frames and does not write beside the
    // new one. The new runner goes into the same member, so the rig's destructor stops that one.
    rig.runner->stop();
    rig.runner = liborvix::register_software_auto_exposure(*rig.sensor, rig.gain_control, slow);
    rig.start();
    rig.emit(0, 3);
    slow->set_gate->wait_entered();
    rig.frames.release_all();
    rig.sensor->stop();
    // Run on another thread because the gate is still shut: a close here would wait for a worker
    // that only the next line lets go.
    auto closed = std::async(std::launch::async, [&] { rig.sensor->close(); });
    slow->set_gate->open();
    closed.get();
    EXPECT_EQ(slow->writes(), std::vector<float>({8352.f}));
    EXPECT_EQ(le16(rig.uvc->xu_value(exposure_selector)), 8352);
}

// Setting either control by hand must reach the control and also turn auto-exposure off; otherwise
// the controller would soon overwrite the value. The three black frames prove it: with
// auto-exposure on, the third would be analysed and read the exposure.
TEST(AutoExposureRunnerConcurrency, ManualExposureOrGainSwitchesTheAutoExposureOffFirst) {
    for (ox2_option manual : {OX2_OPTION_EXPOSURE, OX2_OPTION_GAIN}) {
        SCOPED_TRACE(manual);
        auto gain = std::make_shared<fake_control>(15.f);
        auto exposure = std::make_shared<fake_control>(10000.f);
        fisheye_rig rig(gain, exposure);
        rig.option(manual).set(20);
        EXPECT_EQ(rig.option(OX2_OPTION_ENABLE_AUTO_EXPOSURE).query(), 0.f);
        EXPECT_EQ((manual == OX2_OPTION_EXPOSURE ? exposure : gain)->writes(), std::vector<float>({20.f}));
        rig.start();
        rig.emit(0, 3);
        ASSERT_EQ(rig.frames.count(), 3u);
        EXPECT_EQ(rig.frames.at(2)->get_frame_metadata(OX2_FRAME_METADATA_AUTO_EXPOSURE), 0);
        rig.finish();
        EXPECT_EQ(exposure->queries(), 0);
    }
}

TEST(AutoExposureRunnerConcurrency, OptionsStartHybridAt60HzAndCheckTheirValues) {
    fisheye_rig rig;
    struct range_case {
        ox2_option id;
        liborvix::option_range range;
        float value;
        const char* description;
    };
    // The value an option starts with need not be the default its range reports: the mode starts
    // at 2 (hybrid) while its range says 0.
    const range_case ranges[] = {
            {OX2_OPTION_ENABLE_AUTO_EXPOSURE, {0, 1, 1, 1}, 1, "Enable/disable auto-exposure"},
            {OX2_OPTION_AUTO_EXPOSURE_MODE, {0, 2, 1, 0}, 2, "Auto-Exposure Mode"},
            {OX2_OPTION_AUTO_EXPOSURE_CONVERGE_STEP, {0.1f, 1, 0.1f, 0.5f}, 0.5f, "Auto-Exposure converge step"},
            {OX2_OPTION_POWER_LINE_FREQUENCY, {50, 60, 10, 60}, 60, "Auto-Exposure anti-flicker"},
    };
    for (const auto& c : ranges) {
        SCOPED_TRACE(c.description);
        auto& o = rig.option(c.id);
        const auto r = o.get_range();
        EXPECT_EQ(std::vector<float>({r.min, r.max, r.step, r.def}),
                  std::vector<float>({c.range.min, c.range.max, c.range.step, c.range.def}));
        EXPECT_EQ(o.query(), c.value);
        EXPECT_STREQ(o.get_description(), c.description);
        EXPECT_FALSE(o.is_read_only());
    }
    EXPECT_STREQ(rig.option(OX2_OPTION_EXPOSURE).get_description(), "Exposure time of Fisheye camera");

    struct set_case {
        ox2_option id;
        float value;
        const char* error;  // null: taken
    };
    // The rows run in order on one rig, so a taken value is the starting point of later rows: the
    // step set to 0.25 must survive the refused 1.5 and nan. The step option checks only its
    // bounds, so 0.25 passes off the 0.1 grid, while 55 lies between 50 and 60 and is still
    // refused. A nan compares false with everything, so a plain test for below minimum or above
    // maximum would let it in.
    const set_case sets[] = {
            {OX2_OPTION_ENABLE_AUTO_EXPOSURE, 2,
             "set(enable_auto_exposure) failed! Invalid Auto-Exposure mode request 2.000000"},
            {OX2_OPTION_ENABLE_AUTO_EXPOSURE, 0.5f,
             "set(enable_auto_exposure) failed! Invalid Auto-Exposure mode request 0.500000"},
            {OX2_OPTION_AUTO_EXPOSURE_MODE, 1.5f, "set(auto_exposure_mode_option) failed! Given value 1.5 is out of range."},
            {OX2_OPTION_AUTO_EXPOSURE_MODE, 3, "set(auto_exposure_mode_option) failed! Given value 3 is out of range."},
            {OX2_OPTION_AUTO_EXPOSURE_MODE, 1, nullptr},
            {OX2_OPTION_AUTO_EXPOSURE_CONVERGE_STEP, 0.25f, nullptr},
            {OX2_OPTION_AUTO_EXPOSURE_CONVERGE_STEP, 1.5f,
             "set(auto_exposure_step_option) failed! Given value 1.5 is out of range."},
            {OX2_OPTION_AUTO_EXPOSURE_CONVERGE_STEP, std::nanf(""),
             "set(auto_exposure_step_option) failed! Given value nan is out of range."},
            {OX2_OPTION_POWER_LINE_FREQUENCY, 55,
             "set(auto_exposure_antiflicker_rate_option) failed! Given value 55 is out of range."},
            {OX2_OPTION_POWER_LINE_FREQUENCY, 50, nullptr},
    };
    for (const auto& c : sets) {
        SCOPED_TRACE(testing::Message() << c.id << " = " << c.value);
        auto& o = rig.option(c.id);
        // Read before each attempt, since a refused value must leave the option as it was.
        const float before = o.query();
        const auto message = message_of([&] { o.set(c.value); });
        if (c.error) {
            EXPECT_EQ(message, c.error);
            EXPECT_EQ(o.query(), before);
        } else {
            EXPECT_EQ(message, "(no exception)");
            EXPECT_EQ(o.query(), c.value);
        }
    }

    auto& mode = rig.option(OX2_OPTION_AUTO_EXPOSURE_MODE);
    auto& rate = rig.option(OX2_OPTION_POWER_LINE_FREQUENCY);
    EXPECT_STREQ(mode.get_value_description(0), "Static");
    EXPECT_STREQ(mode.get_value_description(1), "Anti-Flicker");
    EXPECT_STREQ(mode.get_value_description(2), "Hybrid");
    EXPECT_STREQ(rate.get_value_description(50), "50Hz");
    EXPECT_STREQ(rate.get_value_description(60), "60Hz");
    EXPECT_EQ(message_of([&] { mode.get_value_description(3); }),
              "auto_exposure_mode: get_value_description(...) failed! Description of value 3 is not found.");
    EXPECT_EQ(message_of([&] { rate.get_value_description(55); }),
              "antiflicker_rate: get_value_description(...) failed! Description of value 55 is not found.");
    EXPECT_EQ(message_of([&] { mode.get_value_description(std::nanf("")); }),
              "auto_exposure_mode: get_value_description(...) failed! Description of value nan is not found.");
    // An option without named values answers with null rather than an exception, so callers have
    // to check for it.
    EXPECT_EQ(rig.option(OX2_OPTION_ENABLE_AUTO_EXPOSURE).get_value_description(1), nullptr);
}

// The recorder runs once for each value taken. The refused 40 throws and is not recorded, so the
// count stays at 4.
TEST(AutoExposureRunnerConcurrency, SettingsChangesAreRecorded) {
    fisheye_rig rig;
    int recorded = 0;
    for (ox2_option id : {OX2_OPTION_ENABLE_AUTO_EXPOSURE, OX2_OPTION_AUTO_EXPOSURE_MODE,
                          OX2_OPTION_AUTO_EXPOSURE_CONVERGE_STEP, OX2_OPTION_POWER_LINE_FREQUENCY})
        rig.option(id).enable_recording([&](const liborvix::option&) { ++recorded; });
    rig.option(OX2_OPTION_ENABLE_AUTO_EXPOSURE).set(0);
    rig.option(OX2_OPTION_AUTO_EXPOSURE_MODE).set(1);
    rig.option(OX2_OPTION_AUTO_EXPOSURE_CONVERGE_STEP).set(0.7f);
    rig.option(OX2_OPTION_POWER_LINE_FREQUENCY).set(50);
    EXPECT_THROW(rig.option(OX2_OPTION_POWER_LINE_FREQUENCY).set(40), liborvix::invalid_value_exception);
    EXPECT_EQ(recorded, 4);
}

}  // namespace
