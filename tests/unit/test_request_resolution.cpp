// Request resolution: which native format, unpacker and device mode serve the requested profiles.
#include "sensor-test-support.h"

using namespace liborvix;
using namespace ox2_test;

namespace {

const auto y8i_640 = mode(640, 480, 30, make_fourcc("Y8I "));
const auto grey_640 = mode(640, 480, 30, make_fourcc("GREY"));

}  // namespace

TEST(RequestResolution, InterleavedInfraredServesLeftAndRightWithOneMapping) {
    uvc_rig rig({y8i_640, grey_640}, {pf_y8, pf_y8i});
    auto left = rig.profile(OX2_STREAM_INFRARED, 1, 640, 480, 30, OX2_FORMAT_Y8);
    auto right = rig.profile(OX2_STREAM_INFRARED, 2, 640, 480, 30, OX2_FORMAT_Y8);

    // The right imager is asked for first, so that request order can be told from stream index
    // order in served_requests.
    const auto mappings = rig.sensor->resolve_requests({right, left});
    ASSERT_EQ(mappings.size(), 1u);
    EXPECT_EQ(mappings[0].profile, y8i_640);
    EXPECT_EQ(mappings[0].unpacker->outputs.size(), 2u);
    ASSERT_EQ(mappings[0].served_requests.size(), 2u);
    EXPECT_EQ(mappings[0].served_requests[0], right);  // in request order
    EXPECT_EQ(mappings[0].served_requests[1], left);
}

TEST(RequestResolution, ALoneRequestPrefersTheUnpackerWithFewerOutputs) {
    // GREY listed first, so its left-infrared profile is the one the sensor keeps and GREY is a
    // legal FourCC for the request.
    uvc_rig rig({grey_640, y8i_640}, {pf_y8i, pf_y8});
    // Y8I could serve this request too, but one of its two outputs would go unused. Its unpacker
    // is registered first here, so the choice of GREY cannot come from registration order.
    const auto mappings =
        rig.sensor->resolve_requests({rig.profile(OX2_STREAM_INFRARED, 1, 640, 480, 30, OX2_FORMAT_Y8)});
    ASSERT_EQ(mappings.size(), 1u);
    EXPECT_EQ(mappings[0].profile, grey_640);
}

TEST(RequestResolution, UnservableRequestsAreRefused) {
    uvc_rig rig({mode(640, 480, 30, make_fourcc("YUY2"))}, {pf_yuy2});
    auto at_30 = rig.profile(OX2_STREAM_COLOR, 0, 640, 480, 30, OX2_FORMAT_RGB8);
    // The clone is given the type, format and index of the original again, so that the frame rate
    // is the only thing left that can make the request unservable.
    auto at_10 = at_30->clone();
    at_10->set_stream_type(OX2_STREAM_COLOR);
    at_10->set_format(OX2_FORMAT_RGB8);
    at_10->set_stream_index(0);
    at_10->set_framerate(10);
    // Written out as try and catch because the message is compared as well as the exception type.
    try {
        rig.sensor->resolve_requests({at_10});
        FAIL() << "a 10 fps request was served by a 30 fps device";
    } catch (const invalid_value_exception& e) {
        EXPECT_STREQ(e.what(), "Subdevice unable to satisfy stream requests!");
    }

    // No pixel format is registered here, so even the mode that matches the request has no
    // unpacker. An empty request list is not an error and gives no mappings.
    uvc_rig bare({mode(640, 480, 30, make_fourcc("YUY2"))});
    EXPECT_TRUE(bare.sensor->resolve_requests({}).empty());
    EXPECT_THROW(bare.sensor->resolve_requests({at_30}), invalid_value_exception);
}

TEST(RequestResolution, MappingsComeOutInModeOrderAndMergeEqualModes) {
    uvc_rig rig({mode(1280, 720, 30, make_fourcc("YUY2")), mode(640, 480, 60, make_fourcc("YUY2")),
                 mode(640, 480, 30, make_fourcc("YUY2"))},
                {pf_yuy2});
    auto big = rig.profile(OX2_STREAM_COLOR, 0, 1280, 720, 30, OX2_FORMAT_RGB8);
    auto fast = rig.profile(OX2_STREAM_COLOR, 0, 640, 480, 60, OX2_FORMAT_RGB8);
    auto slow = rig.profile(OX2_STREAM_COLOR, 0, 640, 480, 30, OX2_FORMAT_RGB8);
    // The modes are listed, and the requests made, in an order that differs from the expected one:
    // 640x480 at 30, then 640x480 at 60, then 1280x720. Neither listing order nor request order
    // would pass.
    const auto mappings = rig.sensor->resolve_requests({big, fast, slow, slow});
    ASSERT_EQ(mappings.size(), 3u);
    EXPECT_EQ(mappings[0].profile, mode(640, 480, 30, make_fourcc("YUY2")));
    EXPECT_EQ(mappings[1].profile, mode(640, 480, 60, make_fourcc("YUY2")));
    EXPECT_EQ(mappings[2].profile, mode(1280, 720, 30, make_fourcc("YUY2")));
    // A request given twice is served twice: equal modes merge into one mapping, but its requests
    // are not reduced to one.
    EXPECT_EQ(mappings[0].served_requests, (stream_profiles{slow, slow}));
}

namespace {

// A sensor that, like a rolling-shutter depth sensor, offers one mode as infrared first and
// again as colour.
class sensor_with_colour_twin : public uvc_sensor {
public:
    using uvc_sensor::uvc_sensor;
    stream_profiles init_stream_profiles() override {
        auto profiles = uvc_sensor::init_stream_profiles();
        // Taken before the loop appends to the same vector. With the live size the loop would make
        // twins of twins and never end.
        const auto count = profiles.size();
        for (size_t i = 0; i < count; ++i) {
            auto twin = std::dynamic_pointer_cast<video_stream_profile>(profiles[i])->clone();
            twin->set_stream_type(OX2_STREAM_COLOR);
            twin->set_stream_index(profiles[i]->get_stream_index());
            twin->set_format(profiles[i]->get_format());
            // The twins come after all the original profiles, so a search that ignores the stream
            // type meets the infrared one first.
            profiles.push_back(twin);
        }
        return profiles;
    }
};

}  // namespace

TEST(RequestResolution, MapRequestsPrefersTheProfileOfTheRequestedStreamType) {
    auto time = std::make_shared<fake_time_service>();
    auto uvc =
        std::make_shared<fake_uvc_device>(std::vector<lp::stream_profile>{mode(640, 480, 30, make_fourcc("UYVY"))});
    test_device dev;
    auto sensor =
        std::make_shared<sensor_with_colour_twin>("Depth", uvc, std::make_unique<kt7_timestamp_reader>(time), &dev);
    sensor->register_pixel_format(pf_uyvyl);

    std::shared_ptr<stream_profile_interface> colour, infrared;
    for (const auto& p : sensor->get_stream_profiles()) {
        // The unpacker may offer other formats too; only the RGB8 pair is wanted. The conditional
        // yields a reference to one of the two pointers, and the assignment goes to that one.
        if (p->get_format() != OX2_FORMAT_RGB8) continue;
        (p->get_stream_type() == OX2_STREAM_COLOR ? colour : infrared) = p;
    }
    ASSERT_TRUE(colour && infrared);
    // These compare pointers, so the result must be the very profile the sensor lists, not an
    // equal copy.
    EXPECT_EQ(sensor->map_requests(colour), colour);
    EXPECT_EQ(sensor->map_requests(infrared), infrared);

    // A request differing only in stream type from every profile still maps, type-blind.
    auto depth_typed = colour->clone();
    depth_typed->set_stream_type(OX2_STREAM_DEPTH);
    depth_typed->set_stream_index(0);
    depth_typed->set_format(OX2_FORMAT_RGB8);
    // Both RGB8 profiles fit equally well once the type is ignored, and the infrared one wins
    // because the twins were appended behind it.
    EXPECT_EQ(sensor->map_requests(depth_typed), infrared);
}
