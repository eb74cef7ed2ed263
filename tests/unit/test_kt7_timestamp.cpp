// The plain timestamp reader: host clock, per-pin counters, reset.
#include <gtest/gtest.h>

#include "fake-backend.h"
#include "image.h"
#include "kt7/kt7-timestamp.h"

using namespace liborvix;

// Feeds depth, colour and infrared requests to one reader and checks that it keeps two counters,
// one for depth and one shared by the rest, and stamps frames from the host clock.
TEST(Kt7TimestampReader, CountsDepthApartFromEverythingElse) {
    auto clock = std::make_shared<ox2_test::fake_time_service>(500);
    kt7_timestamp_reader reader(clock);
    native_pixel_format z16 = pf_z16, yuyv = pf_yuyv, grey = pf_y8;
    // Each mapping stores only a pointer to its format, so the three format locals must live as
    // long as the mappings.
    request_mapping depth, colour, infrared;
    depth.pf = &z16;
    colour.pf = &yuyv;
    infrared.pf = &grey;
    platform::frame_object fo;
    fo.backend_timestamp = 42;

    EXPECT_EQ(reader.get_frame_counter(depth, fo), 1u);
    EXPECT_EQ(reader.get_frame_counter(colour, fo), 1u);
    EXPECT_EQ(reader.get_frame_counter(infrared, fo), 2u);  // one sequence for every non-depth format
    EXPECT_EQ(reader.get_frame_counter(depth, fo), 2u);
    reader.reset();
    EXPECT_EQ(reader.get_frame_counter(depth, fo), 1u);
    // Both counters restart: the shared one stood at 2 before the reset.
    EXPECT_EQ(reader.get_frame_counter(infrared, fo), 1u);

    clock->set_time(1234.5);
    EXPECT_EQ(reader.get_frame_timestamp(depth, fo), 1234.5);  // never what the frame carries
    EXPECT_EQ(reader.get_frame_timestamp_domain(depth, fo), OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
}
