// The grouping functions the camera-family pickers share.
#include <gtest/gtest.h>

#include "context-test-support.h"
#include "exceptions.h"

using namespace ox2_test;
using namespace liborvix;

// The tests feed hand-made records through the grouping helpers in the order a picker would need
// them: group camera records by unique id, attach motion-sensor records to the groups, then filter
// by product or interface and trim what has been claimed. Results are compared as whole vectors,
// so the order of records is part of what is checked.
TEST(DeviceGrouping, GroupsByUniqueIdInByteOrderKeepingInputOrderWithin) {
    const auto b0 = uvc_record("b", 1, 1, 0), a2 = uvc_record("a", 1, 1, 2), b1 = uvc_record("b", 1, 1, 1),
               a0 = uvc_record("a", 1, 1, 0);
    const auto groups = group_devices_by_unique_id({b0, a2, b1, a0});
    ASSERT_EQ(groups.size(), 2u);
    // Groups are sorted by id but their contents are not sorted by interface: a2 was given before
    // a0 and stays first.
    EXPECT_EQ(groups[0], (std::vector<lp::uvc_device_info>{a2, a0}));
    EXPECT_EQ(groups[1], (std::vector<lp::uvc_device_info>{b0, b1}));
}

TEST(DeviceGrouping, HidRecordsJoinTheGroupOfTheirUniqueIdOrEveryGroupWithAWildcard) {
    lp::hid_device_info mine{"accel", "2e4b", "0b07", "a", "/hid/0"};
    lp::hid_device_info anywhere{"gyro", "2e4b", "0b07", "*", "/hid/1"};
    lp::hid_device_info other{"accel", "2e4b", "0b07", "z", "/hid/2"};
    const auto paired = group_devices_and_hids_by_unique_id(
            {{uvc_record("a", 1, 1)}, {uvc_record("b", 1, 1)}}, {mine, anywhere, other});
    ASSERT_EQ(paired.size(), 2u);
    // The wildcard record is copied into both groups, while the one with id "z" matches no group
    // and is dropped without an error.
    EXPECT_EQ(paired[0].second, (std::vector<lp::hid_device_info>{mine, anywhere}));
    EXPECT_EQ(paired[1].second, (std::vector<lp::hid_device_info>{anywhere}));
}

TEST(DeviceGrouping, FiltersTrimsAndFindsInterfaces) {
    const auto r0 = uvc_record("a", 1, 0x0B07, 0), r2 = uvc_record("a", 1, 0x0B07, 2),
               other = uvc_record("b", 1, 0x0AA5, 0);
    std::vector<lp::uvc_device_info> list{r0, other, r2};
    // The filter returns a new list and leaves its input alone, so the same three records serve
    // the checks that follow.
    EXPECT_EQ(filter_by_product(list, {0x0B07}), (std::vector<lp::uvc_device_info>{r0, r2}));
    EXPECT_EQ(filter_by_mi(list, 0), (std::vector<lp::uvc_device_info>{r0, other}));
    EXPECT_TRUE(mi_present(list, 2));
    EXPECT_FALSE(mi_present(list, 1));
    EXPECT_EQ(get_mi(list, 2), r2);
    try {
        // A missing interface is an error here, so callers that are not sure should ask mi_present
        // first.
        get_mi(list, 1);
        FAIL();
    } catch (const invalid_value_exception& e) {
        EXPECT_STREQ(e.what(), "Interface not found!");
    }
    // An empty list of claimed records removes nothing. Trimming works on the list in place, so
    // this check has to come before the one that takes r0 and r2 out.
    trim_device_list(list, {});
    EXPECT_EQ(list.size(), 3u);
    trim_device_list(list, {r0, r2});
    EXPECT_EQ(list, std::vector<lp::uvc_device_info>{other});

    std::vector<lp::usb_device_info> usb{usb_record("a", 1, 0x0B07), usb_record("b", 1, 0x0ADB)};
    EXPECT_EQ(filter_by_product(usb, {0x0ADB}).size(), 1u);
    // The braces copy the record into a separate vector, so the argument does not change while the
    // list it came from is being trimmed.
    trim_device_list(usb, {usb[0]});
    ASSERT_EQ(usb.size(), 1u);
    EXPECT_EQ(usb[0].pid, 0x0ADB);
}
