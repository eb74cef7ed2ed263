// Options, option containers, camera information and the depth-sensor snapshots.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "depth-sensor-snapshot.h"
#include "exceptions.h"
#include "info-container.h"
#include "option.h"
#include "unit/exception-message.h"

using namespace liborvix;
using ox2_test::message_of;

namespace {

// Tests option range checks, option containers, camera information texts and depth-sensor
// snapshots directly on the objects, with no camera behind them. ranged_option is the writable
// option the tests register: set() stores the value without checking it and then calls record(),
// while is_valid() is inherited and works from the range given at construction. Several tests
// compare addresses rather than values, because they need to know which option object a container
// holds after a replacement, an update or a snapshot. The other tests build a source object, feed
// it to update() and read the result back.
class ranged_option : public option_base {
public:
    // A disabled option can still be registered and fetched, but supports_option() answers false
    // for it; the container test relies on that difference.
    explicit ranged_option(option_range range, bool enabled = true) : option_base(range), enabled_(enabled) {}
    void set(float value) override {
        value_ = value;
        record();
    }
    float query() const override { return value_; }
    bool is_enabled() const override { return enabled_; }
    const char* get_description() const override { return "a ranged option"; }

private:
    float value_ = 0;
    bool enabled_;
};

}  // namespace

TEST(Options, IsValidTestsRangeAndWholeStepsInSinglePrecision) {
    struct row {
        option_range range;
        float value;
        bool valid;
    } rows[] = {
        {{0, 32, 1, 16}, 0, true},
        {{0, 32, 1, 16}, 16, true},
        {{0, 32, 1, 16}, 32, true},
        {{0, 32, 1, 16}, 16.5f, false},
        {{0, 32, 1, 16}, -1, false},
        {{0, 32, 1, 16}, 33, false},
        {{0, 10, 0.1f, 0}, 0.3f, true},   // (0.3f - 0) / 0.1f is exactly 3 in single precision
        {{0, 10, 0.1f, 0}, 1.3f, false},  // 12.999999 in single precision
        {{0, 32, 1, 16}, std::numeric_limits<float>::quiet_NaN(), false},
    };
    // Both ends of the range are valid, so 0 and 32 pass while -1 and 33 fail. 16.5 lies inside
    // the range but 16.5 steps of 1 from the minimum, which is not a whole number. NaN has to be
    // refused as a value here, without an exception.
    for (const auto& r : rows) EXPECT_EQ(ranged_option(r.range).is_valid(r.value), r.valid) << r.value;
}

TEST(Options, StepThatIsNotANormalFloatFailsWhateverTheValue) {
    // The value 1 lies inside 0 to 10, so the step alone is what makes this call throw.
    EXPECT_EQ(message_of([] { ranged_option({0, 10, 0, 0}).is_valid(1); }),
              "is_valid(...) failed! step is not properly defined. (0)");
    // denorm_min is greater than zero, so comparing the step with zero would let it through;
    // infinity and NaN would as well. All three must throw like a zero step.
    for (float step : {std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::quiet_NaN()})
        EXPECT_THROW(ranged_option({0, 10, step, 0}).is_valid(1), invalid_value_exception) << step;
}

TEST(Options, ContainerReplacesLooksUpAndReportsRegistrations) {
    options_container options;
    int recorded = 0;
    // The callback runs once for each registration, including one that replaces an earlier option,
    // which is why two calls for the same id count as 2 below.
    options.enable_recording([&](const options_interface&) { ++recorded; });

    auto first = std::make_shared<ranged_option>(option_range{0, 1, 1, 0});
    auto disabled = std::make_shared<ranged_option>(option_range{0, 1, 1, 0}, false);
    options.register_option(OX2_OPTION_GAIN, first);
    EXPECT_TRUE(options.supports_option(OX2_OPTION_GAIN));
    options.register_option(OX2_OPTION_GAIN, disabled);
    EXPECT_EQ(recorded, 2);
    EXPECT_FALSE(options.supports_option(OX2_OPTION_GAIN));
    // get_option() still hands out the disabled option although supports_option() has just said
    // no, so the two calls do not answer the same question.
    EXPECT_EQ(&options.get_option(OX2_OPTION_GAIN), disabled.get());

    EXPECT_EQ(message_of([&] { options.get_option(OX2_OPTION_EXPOSURE); }), "Device does not support option Exposure!");
    options.unregister_option(OX2_OPTION_GAIN);
    // Removing an id that is already gone must pass quietly.
    options.unregister_option(OX2_OPTION_GAIN);
    EXPECT_FALSE(options.supports_option(OX2_OPTION_GAIN));
}

TEST(Options, SnapshotUpdateAddsAndReplacesButKeepsTheRest) {
    options_container live;
    auto kept = std::make_shared<ranged_option>(option_range{0, 1, 1, 0});
    live.register_option(OX2_OPTION_GAIN, kept);
    live.register_option(OX2_OPTION_EXPOSURE, std::make_shared<ranged_option>(option_range{0, 1, 1, 0}));

    auto recorded = std::make_shared<options_container>();
    auto exposure = std::make_shared<const_value_option>("exposure", 3.f);
    auto queue = std::make_shared<const_value_option>("queue", 19.f);
    recorded->register_option(OX2_OPTION_EXPOSURE, exposure);
    recorded->register_option(OX2_OPTION_FRAMES_QUEUE_SIZE, queue);
    // The three ids cover the three cases: gain is only in the live container and stays, exposure
    // is in both and is replaced, and the queue size is only in the recorded one and is added.
    live.update(recorded);
    EXPECT_EQ(&live.get_option(OX2_OPTION_GAIN), kept.get());
    EXPECT_EQ(&live.get_option(OX2_OPTION_EXPOSURE), exposure.get());
    EXPECT_EQ(&live.get_option(OX2_OPTION_FRAMES_QUEUE_SIZE), queue.get());

    std::shared_ptr<options_interface> copy;
    live.create_snapshot(copy);
    // The snapshot holds the same option object as the live container, not a clone of it.
    EXPECT_EQ(&copy->get_option(OX2_OPTION_GAIN), kept.get());
}

TEST(Options, ConstantOptionIsReadOnlyAndComputesItsValueOnce) {
    int reads = 0;
    const_value_option units("Depth units", lazy<float>([&] {
                                 // Counts how often the value is computed; lazy must run this
                                 // function on first use and keep the result.
                                 ++reads;
                                 return 0.001f;
                             }));
    const auto range = units.get_range();
    EXPECT_EQ(range.min, 0.001f);
    EXPECT_EQ(range.max, 0.001f);
    EXPECT_EQ(range.step, 0.f);
    EXPECT_EQ(range.def, 0.001f);
    EXPECT_EQ(units.query(), 0.001f);
    std::shared_ptr<option> snapshot;
    units.create_snapshot(snapshot);
    // The range, the query and the snapshot have all needed the value by now, yet it was computed
    // a single time.
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(snapshot->query(), 0.001f);
    EXPECT_STREQ(snapshot->get_description(), "Depth units");
    EXPECT_TRUE(units.is_read_only());
    EXPECT_EQ(message_of([&] { units.set(1); }), "This option is read-only!");

    // update() may change what set() refuses to: it takes over both the value and the description
    // of the recorded option.
    units.update(std::make_shared<const_value_option>("recorded units", 7.f));
    EXPECT_EQ(units.query(), 7.f);
    EXPECT_STREQ(units.get_description(), "recorded units");
}

TEST(CameraInfo, SecondDifferentTextIsAppendedOnANewLine) {
    info_container info;
    info.register_info(OX2_CAMERA_INFO_NAME, "A");
    info.register_info(OX2_CAMERA_INFO_NAME, "B");
    EXPECT_EQ(info.get_info(OX2_CAMERA_INFO_NAME), "A\nB");
    info.register_info(OX2_CAMERA_INFO_SERIAL_NUMBER, "A");
    // Registering the same text again leaves it as it is, so the result is "A" and not "A\nA".
    info.register_info(OX2_CAMERA_INFO_SERIAL_NUMBER, "A");
    EXPECT_EQ(info.get_info(OX2_CAMERA_INFO_SERIAL_NUMBER), "A");

    info.update_info(OX2_CAMERA_INFO_SERIAL_NUMBER, "C");
    EXPECT_EQ(info.get_info(OX2_CAMERA_INFO_SERIAL_NUMBER), "C");
    // update_info() only overwrites an entry that exists. For an absent id it adds nothing, so the
    // id stays unsupported.
    info.update_info(OX2_CAMERA_INFO_PRODUCT_ID, "0A00");
    EXPECT_FALSE(info.supports_info(OX2_CAMERA_INFO_PRODUCT_ID));
    EXPECT_EQ(message_of([&] { info.get_info(OX2_CAMERA_INFO_PRODUCT_ID); }),
              "Selected camera info is not supported for this camera!");
}

TEST(CameraInfo, UpdateRegistersEverySupportedText) {
    auto recorded = std::make_shared<info_container>();
    recorded->register_info(OX2_CAMERA_INFO_NAME, "B");
    recorded->register_info(OX2_CAMERA_INFO_USB_TYPE_DESCRIPTOR, "3.2");
    info_container live;
    live.register_info(OX2_CAMERA_INFO_NAME, "A");
    // update() follows the joining rule of register_info(), so the live name "A" is extended to
    // "A\nB" rather than replaced.
    live.update(recorded);
    EXPECT_EQ(live.get_info(OX2_CAMERA_INFO_NAME), "A\nB");
    EXPECT_EQ(live.get_info(OX2_CAMERA_INFO_USB_TYPE_DESCRIPTOR), "3.2");
}

TEST(DepthSnapshots, UpdateTakesUnitsAndBaselineFromTheirSources) {
    auto stereo_source = std::make_shared<depth_stereo_sensor_snapshot>(0.001f, 50.f);
    auto plain_source = std::make_shared<depth_sensor_snapshot>(0.0001f);

    // The starting values differ from those of both sources, so each check below shows that a
    // value really was taken over.
    depth_stereo_sensor_snapshot stereo(1, 1);
    stereo.update(stereo_source);
    EXPECT_EQ(stereo.get_depth_scale(), 0.001f);
    EXPECT_EQ(stereo.get_stereo_baseline_mm(), 50.f);
    // A plain depth snapshot carries units but no baseline, so only the units change and the
    // earlier 50 mm stays.
    stereo.update(plain_source);
    EXPECT_EQ(stereo.get_depth_scale(), 0.0001f);
    EXPECT_EQ(stereo.get_stereo_baseline_mm(), 50.f);

    std::shared_ptr<depth_stereo_sensor> copy;
    stereo.create_snapshot(copy);
    EXPECT_EQ(copy->get_stereo_baseline_mm(), 50.f);
    EXPECT_EQ(copy->get_depth_scale(), 0.0001f);
}
