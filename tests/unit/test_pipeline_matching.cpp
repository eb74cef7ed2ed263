// Stream request matching: requests and presets turned into the profiles of a device's sensors.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pipeline/stream-config.h"
#include "software-device.h"
#include "stream.h"

using namespace liborvix;
using util::config;
using util::config_preset;

namespace {

// One stream of a fake sensor. The tables fill it by position: kind, index, width, height, format,
// frame rate.
struct stream_spec {
    ox2_stream kind;
    int index;
    int width, height;
    ox2_format format;
    int fps;
};

// A software device whose sensors list exactly the given streams, in the given order.
std::shared_ptr<software_device> fake_camera(const std::vector<std::vector<stream_spec>>& sensors) {
    auto dev = std::make_shared<software_device>();
    // Counts on across all sensors, so no two streams of the device share a uid.
    int uid = 1;
    for (size_t s = 0; s < sensors.size(); ++s) {
        // The sensor's name carries its position, which the autocomplete failure repeats in its
        // text as "sensor 0".
        auto& sensor = dev->add_software_sensor("sensor " + std::to_string(s));
        for (const auto& spec : sensors[s]) {
            ox2_video_stream vs{};
            vs.type = spec.kind;
            vs.index = spec.index;
            vs.uid = uid++;
            vs.width = spec.width;
            vs.height = spec.height;
            vs.fps = spec.fps;
            vs.bpp = 2;
            vs.fmt = spec.format;
            sensor.add_video_stream(vs);
        }
    }
    return dev;
}

// "sensor:kind/index WxH format@fps" for every chosen profile, in the multistream's order.
std::vector<std::string> chosen(const config::multistream& ms) {
    std::vector<std::string> out;
    for (const auto& entry : ms.profiles())
        for (const auto& p : entry.second) {
            auto v = std::dynamic_pointer_cast<video_stream_profile_interface>(p);
            // A depth stream of the first sensor, 640x480 Z16 at 60, gives "0:1/0 640x480 1@60".
            // The leading number is the sensor's index, and kind and format are enum numbers.
            out.push_back(std::to_string(entry.first) + ":" + std::to_string(p->get_stream_type()) + "/" +
                          std::to_string(p->get_stream_index()) + " " + std::to_string(v->get_width()) + "x" +
                          std::to_string(v->get_height()) + " " + std::to_string(p->get_format()) + "@" +
                          std::to_string(p->get_framerate()));
        }
    return out;
}

const auto Z16 = OX2_FORMAT_Z16;
const auto DEPTH = OX2_STREAM_DEPTH;
const auto COLOR = OX2_STREAM_COLOR;
const auto IR = OX2_STREAM_INFRARED;

// One device, the requests made on it and either the profiles or the error expected. Exactly one
// of expected and error is filled, and a non-empty error selects the failing path of the test.
struct matching_case {
    const char* name;
    std::vector<std::vector<stream_spec>> sensors;
    std::function<void(config&)> fill;
    std::vector<std::string> expected;  // empty when `error` is set
    std::string error;
};

// In the expected texts kind 1 is depth, 2 colour and 3 infrared, and format 1 is Z16, 5 RGB8 and
// 9 Y8. Where a preset has to choose, the listing order matters, as equal profiles go to the first
// listed.
const std::vector<matching_case> matching_cases = {
        {"highest frame rate picks 60, not the lowest",
         {{{DEPTH, 0, 640, 480, Z16, 6}, {DEPTH, 0, 640, 480, Z16, 15}, {DEPTH, 0, 640, 480, Z16, 30},
           {DEPTH, 0, 640, 480, Z16, 60}}},
         [](config& c) { c.enable_stream(DEPTH, -1, config_preset::highest_framerate); },
         {"0:1/0 640x480 1@60"}, ""},
        {"largest image picks 1280x720",
         {{{DEPTH, 0, 640, 480, Z16, 30}, {DEPTH, 0, 1280, 720, Z16, 30}, {DEPTH, 0, 848, 480, Z16, 30}}},
         [](config& c) { c.enable_stream(DEPTH, -1, config_preset::largest_image); },
         {"0:1/0 1280x720 1@30"}, ""},
        {"best quality prefers 640x480, then 30 fps",
         {{{DEPTH, 0, 1280, 720, Z16, 30}, {DEPTH, 0, 848, 480, Z16, 30}, {DEPTH, 0, 640, 480, Z16, 15},
           {DEPTH, 0, 640, 480, Z16, 30}}},
         [](config& c) { c.enable_stream(DEPTH, -1, config_preset::best_quality); },
         {"0:1/0 640x480 1@30"}, ""},
        {"best quality prefers RGB8 over YUYV",
         {{{COLOR, 0, 640, 480, OX2_FORMAT_YUYV, 30}, {COLOR, 0, 640, 480, OX2_FORMAT_RGB8, 30}}},
         [](config& c) { c.enable_stream(COLOR, -1, config_preset::best_quality); },
         {"0:2/0 640x480 5@30"}, ""},
        {"equal profiles: the first in the sensor's order",
         {{{DEPTH, 0, 640, 480, Z16, 60}, {DEPTH, 0, 640, 480, OX2_FORMAT_Y16, 60}}},
         [](config& c) { c.enable_stream(DEPTH, -1, config_preset::highest_framerate); },
         {"0:1/0 640x480 1@60"}, ""},
        {"an unknown preset fails",
         {{{DEPTH, 0, 640, 480, Z16, 30}}},
         [](config& c) { c.enable_stream(DEPTH, -1, static_cast<config_preset>(3)); },
         {},
         "Unknown preset selected"},
        {"an all-open request takes the first depth profile that does not clash",
         {{{COLOR, 0, 640, 480, OX2_FORMAT_RGB8, 30}, {DEPTH, 0, 1280, 720, Z16, 30},
           {DEPTH, 0, 640, 480, Z16, 15}, {DEPTH, 0, 640, 480, Z16, 30}, {DEPTH, 0, 640, 480, OX2_FORMAT_Y16, 30}}},
         [](config& c) {
             // Tried in listing order against the colour request: 1280x720 clashes by size,
             // 640x480 at 15 by rate, and 640x480 Z16 at 30 fits. The Y16 profile would fit too
             // but comes later.
             c.enable_stream(DEPTH, -1, 0, 0, OX2_FORMAT_ANY, 0);
             c.enable_stream(COLOR, 0, 640, 480, OX2_FORMAT_RGB8, 30);
         },
         {"0:1/0 640x480 1@30", "0:2/0 640x480 5@30"}, ""},
        {"a request no sensor serves fails",
         {{{DEPTH, 0, 640, 480, Z16, 30}}},
         [](config& c) { c.enable_stream(COLOR, 0, 640, 480, OX2_FORMAT_RGB8, 30); },
         {},
         "Config couldn't configure all streams"},
        {"enable_all never requires a stream kind",
         {{{DEPTH, 0, 640, 480, Z16, 30}}},
         [](config& c) { c.enable_all(config_preset::best_quality); },
         {"0:1/0 640x480 1@30"}, ""},
        {"a request matching but not completable names the sensor",
         {{{DEPTH, 0, 640, 480, Z16, 0}}},
         [](config& c) { c.enable_stream(DEPTH, 0, 640, 480, Z16, 0); },
         {},
         "Couldn't autocomplete request for subdevice sensor 0"},
        {"two sensors with infrared give one stream each",
         {{{IR, 1, 640, 480, OX2_FORMAT_Y8, 30}, {IR, 2, 640, 480, OX2_FORMAT_Y8, 30}},
          {{IR, 0, 640, 480, OX2_FORMAT_Y8, 30}}},
         [](config& c) { c.enable_all(config_preset::best_quality); },
         {"0:3/1 640x480 9@30", "1:3/0 640x480 9@30"}, ""},
        {"a request goes to the lowest sensor serving it, requests before presets",
         {{{COLOR, 0, 640, 480, OX2_FORMAT_RGB8, 30}}, {{DEPTH, 0, 640, 480, Z16, 30}}, {{DEPTH, 0, 640, 480, Z16, 30}}},
         [](config& c) {
             // The preset is added first, but the exact depth request must still be served first.
             // Sensors 1 and 2 both list that depth mode, and sensor 1 gets it.
             c.enable_stream(COLOR, -1, config_preset::best_quality);
             c.enable_stream(DEPTH, -1, 640, 480, Z16, 30);
         },
         {"0:2/0 640x480 5@30", "1:1/0 640x480 1@30"}, ""},
        {"a preset after a request of the same key replaces it",
         {{{DEPTH, 0, 640, 480, Z16, 30}, {DEPTH, 0, 640, 480, Z16, 60}}},
         [](config& c) {
             // Both calls use the key depth, index 0, so the second takes the place of the first
             // and 60 fps is chosen. Had the request survived, the result would be 30.
             c.enable_stream(DEPTH, 0, 640, 480, Z16, 30);
             c.enable_stream(DEPTH, 0, config_preset::highest_framerate);
         },
         {"0:1/0 640x480 1@60"}, ""},
};

// Holds no state. Each case builds its own device and configuration, so cases can run alone or in
// any order.
class Matching : public ::testing::TestWithParam<matching_case> {};

TEST_P(Matching, ResolvesToTheExpectedProfiles) {
    const auto& c = GetParam();
    auto dev = fake_camera(c.sensors);
    config cfg;
    c.fill(cfg);
    if (!c.error.empty()) {
        try {
            // The requests are stored by fill() without being judged, so an impossible one must
            // fail here. Only std::runtime_error is accepted.
            cfg.resolve(*dev);
            FAIL() << "resolved";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.error);
        }
        // Leaves before the comparison below, which would resolve the failing configuration again
        // outside the try.
        return;
    }
    EXPECT_EQ(chosen(cfg.resolve(*dev)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(StreamConfig, Matching, ::testing::ValuesIn(matching_cases),
                         [](const ::testing::TestParamInfo<matching_case>& info) {
                             // Test names may hold only letters, digits and underscores: "an
                             // unknown preset fails" becomes "an_unknown_preset_fails". Case names
                             // must stay distinct after this, as duplicates are rejected.
                             std::string name = info.param.name;
                             for (auto& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(StreamConfig, ThePresetPickLeavesTheSensorsOrderAlone) {
    // The better profile is listed second, so a sort of the sensor's own list would swap the two
    // and be noticed.
    auto dev = fake_camera({{{DEPTH, 0, 640, 480, Z16, 6}, {DEPTH, 0, 640, 480, Z16, 60}}});
    // A copy of the list. The later comparison is by pointer, so the sensor must give back the
    // same profile objects in the same order.
    const auto before = dev->get_sensor(0).get_stream_profiles();
    config cfg;
    cfg.enable_stream(DEPTH, -1, config_preset::highest_framerate);
    cfg.resolve(*dev);
    EXPECT_EQ(dev->get_sensor(0).get_stream_profiles(), before);
}

// Always of the depth kind, even with a colour format, so the orderings are compared on size,
// format and rate alone.
std::shared_ptr<stream_profile_interface> video(int w, int h, ox2_format f, uint32_t fps) {
    auto p = std::make_shared<video_stream_profile>();
    p->set_dims(w, h);
    p->set_format(f);
    p->set_framerate(fps);
    p->set_stream_type(DEPTH);
    return p;
}

// Has a rate but no size, which makes it the non-video case for the orderings and for
// contradicts().
std::shared_ptr<stream_profile_interface> motion(uint32_t fps) {
    auto p = std::make_shared<motion_stream_profile>();
    p->set_format(OX2_FORMAT_MOTION_XYZ32F);
    p->set_framerate(fps);
    p->set_stream_type(OX2_STREAM_GYRO);
    return p;
}

TEST(StreamConfig, ContradictsSkipsSizesForASquareProfileAfterASquareFirstRequest) {
    // Equal sides, like the 0x0 of the open request that comes first. That pairing skips the size
    // check, and the rate of 30 agrees with the second request, so nothing contradicts.
    const auto square = video(480, 480, Z16, 30);
    const std::vector<config::request_type> open_first = {{DEPTH, -1, 0, 0, OX2_FORMAT_ANY, 0},
                                                          {COLOR, 0, 640, 480, OX2_FORMAT_RGB8, 30}};
    EXPECT_FALSE(config::contradicts(*square, open_first));  // the 640x480 request is never looked at
    const std::vector<config::request_type> sized_first = {{COLOR, 0, 640, 480, OX2_FORMAT_RGB8, 30}};
    // With the sized request first the sides 640 and 480 differ, so sizes are compared and 480x480
    // contradicts.
    EXPECT_TRUE(config::contradicts(*square, sized_first));
    // Here the size agrees and only the rate differs, 15 against 30.
    EXPECT_TRUE(config::contradicts(*video(640, 480, Z16, 15), sized_first));  // frame rate first
    // The request's rate of 0 is open and a motion profile has no size to compare, so nothing is
    // left to contradict.
    EXPECT_FALSE(config::contradicts(*motion(200), {{COLOR, 0, 640, 480, OX2_FORMAT_RGB8, 0}}));
}

// Irreflexivity, asymmetry, transitivity of the order and of incomparability, over every triple.
void expect_strict_weak_ordering(bool (*less)(std::shared_ptr<stream_profile_interface>,
                                              std::shared_ptr<stream_profile_interface>)) {
    // Twelve profiles, 1728 triples. They mix ties in size, rate and format, a pair with swapped
    // sides and motion profiles, since an order breaks most easily where a rule for special cases
    // meets the general one.
    const std::vector<std::shared_ptr<stream_profile_interface>> all = {
            video(640, 480, Z16, 30),  video(640, 480, Z16, 15),           video(1280, 720, Z16, 30),
            video(848, 480, OX2_FORMAT_Y8, 60), video(640, 480, OX2_FORMAT_RGB8, 30), video(640, 480, OX2_FORMAT_YUYV, 30),
            video(320, 240, OX2_FORMAT_Y16, 6), video(480, 640, OX2_FORMAT_RGB8, 30), motion(200),
            motion(400),               motion(30),                          video(1280, 720, OX2_FORMAT_YUYV, 6)};
    // Two profiles are equivalent when neither ranks below the other.
    auto equiv = [&](size_t a, size_t b) { return !less(all[a], all[b]) && !less(all[b], all[a]); };
    for (size_t a = 0; a < all.size(); ++a) {
        EXPECT_FALSE(less(all[a], all[a])) << a;
        for (size_t b = 0; b < all.size(); ++b) {
            if (less(all[a], all[b])) {
                EXPECT_FALSE(less(all[b], all[a])) << a << " " << b;
            }
            for (size_t c = 0; c < all.size(); ++c) {
                if (less(all[a], all[b]) && less(all[b], all[c])) {
                    EXPECT_TRUE(less(all[a], all[c])) << a << " " << b << " " << c;
                }
                // Equivalence must carry over too: if a ties with b and b with c, a may not rank
                // below c. Standard sorting has undefined behaviour with an order that breaks
                // this.
                if (equiv(a, b) && equiv(b, c)) {
                    EXPECT_TRUE(equiv(a, c)) << a << " " << b << " " << c;
                }
            }
        }
    }
}

TEST(StreamConfig, OrderingsAreStrictWeakOrderings) {
    // Passed as plain function pointers, so a new ordering with the same signature can be checked
    // by one more line here.
    expect_strict_weak_ordering(&config::sort_best_quality);
    expect_strict_weak_ordering(&config::sort_largest_image);
    expect_strict_weak_ordering(&config::sort_highest_framerate);
}

TEST(StreamConfig, ANonVideoProfileRanksBelowEveryVideoProfile) {
    // A true result means the first ranks below the second. Even 1000 fps does not lift a motion
    // profile above the smallest, slowest video profile used here.
    EXPECT_TRUE(config::sort_best_quality(motion(1000), video(320, 240, OX2_FORMAT_Y16, 6)));
    // The same pair the other way round, under another ordering: video never ranks below motion.
    EXPECT_FALSE(config::sort_largest_image(video(320, 240, OX2_FORMAT_Y16, 6), motion(1000)));
    // Between two motion profiles the rate still decides, so 200 ranks below 400.
    EXPECT_TRUE(config::sort_highest_framerate(motion(200), motion(400)));
}

}  // namespace
