// Interface records: equality, the one-way list comparison, group equality and the text forms.
#include <gtest/gtest.h>

#include <chrono>

#include "backend.h"

using namespace liborvix;
using namespace liborvix::platform;

namespace {

// The id and the device path are built from unique_id, so records made with the same arguments are
// equal. Records that differ only in mi share id, path and unique_id, like two interfaces of one
// camera.
uvc_device_info camera(const std::string& unique_id, uint16_t mi = 0) {
    uvc_device_info info;
    info.id = "id-" + unique_id;
    info.vid = 0x2E4B;
    info.pid = 0x0B07;
    info.mi = mi;
    info.unique_id = unique_id;
    info.device_path = "/dev/video-" + unique_id;
    info.usb_specification = usb3_type;
    return info;
}

}  // namespace

TEST(ListChanged, IsOneWayAndIgnoresMultiplicity) {
    const int a = 1, b = 2;
    struct row {
        std::vector<int> first, second;
        bool changed;
    };
    // With equal lengths, only elements of the first list are looked up in the second. So {1, 1}
    // against {1, 2} is unchanged, while the same lists swapped are changed, because 2 is not
    // found in {1, 1}.
    const std::vector<row> rows = {
        {{}, {}, false},         {{a}, {a, b}, true},
        {{a, a}, {a, b}, false},  // every element of the first list has an equal in the second
        {{a, b}, {a, a}, true},  {{a, b}, {b, a}, false},
        {{a}, {b}, true},
    };
    for (const auto& r : rows) EXPECT_EQ(list_changed(r.first, r.second), r.changed);
}

// Lengths are compared first, so one element against two is a change with no call to the
// comparison.
TEST(ListChanged, DifferentLengthsNeverCallTheComparison) {
    int calls = 0;
    auto counting = [&](int x, int y) {
        ++calls;
        return x == y;
    };
    EXPECT_TRUE(list_changed(std::vector<int>{1}, std::vector<int>{1, 2}, counting));
    EXPECT_EQ(calls, 0);
}

TEST(InterfaceRecords, UvcRecordsDifferingInOneFieldAreNotEqual) {
    const auto base = camera("A");
    // Each copy differs from the base in exactly one field, so a failing line names the field that
    // equality skipped.
    auto path = base, id = base, spec = base;
    path.device_path = "/other";
    id.id = "other";
    spec.usb_specification = usb2_type;
    EXPECT_TRUE(base == camera("A"));
    EXPECT_FALSE(base == path);
    EXPECT_FALSE(base == id);
    EXPECT_FALSE(base == spec);
}

// One group has a usb record and the other has none, yet they are equal. A different uvc, hid or
// playback list does make groups unequal.
TEST(InterfaceRecords, GroupsDifferingOnlyInUsbRecordsAreEqual) {
    usb_device_info command;
    command.vid = 0x2E4B;
    command.unique_id = "A";
    hid_device_info imu{"hid", "2E4B", "0B07", "A", "/hid"};
    const backend_device_group with_usb({camera("A")}, {command}, {imu});
    const backend_device_group without_usb({camera("A")}, {}, {imu});
    EXPECT_TRUE(with_usb == without_usb);

    const backend_device_group other_hid({camera("A")}, {command}, {hid_device_info{"hid", "2E4B", "0B07", "B", "/h"}});
    EXPECT_FALSE(with_usb == other_hid);
    // The added interface makes the uvc lists one and two long, which counts as a change even
    // though every camera of the first is in the second.
    const backend_device_group superset({camera("A"), camera("A", 3)}, {}, {imu});
    EXPECT_FALSE(with_usb == superset);
    EXPECT_FALSE(backend_device_group({playback_device_info{"a.bag"}}) ==
                 backend_device_group({playback_device_info{"b.bag"}}));
}

// Leading zeros are dropped: 0x0B07 prints as b07, and mi 10 as a.
TEST(InterfaceRecords, UvcTextIsHexadecimalWithoutPrefix) {
    auto info = camera("A");
    info.mi = 10;
    info.usb_specification = usb2_1_type;
    EXPECT_EQ(std::string(info),
              "id- id-A\nvid- 2e4b\npid- b07\nmi- a\nunique_id- A\npath- /dev/video-A\nsusb specification- 210");
}

// The usb text leaves out the id, and puts the specification before the unique id. The hid fields
// are strings already and are printed unchanged.
TEST(InterfaceRecords, UsbAndHidTexts) {
    usb_device_info usb;
    usb.id = "not written";
    usb.vid = 0x2E4B;
    usb.pid = 0x0AD1;
    usb.mi = 4;
    usb.unique_id = "U";
    usb.usb_specification = usb3_type;
    EXPECT_EQ(std::string(usb), "vid- 2e4b\npid- ad1\nmi- 4\nsusb specification- 300\nunique_id- U");
    EXPECT_EQ(std::string(hid_device_info{"i", "v", "p", "u", "d"}), "id- i\nvid- v\npid- p\nunique_id- u\npath- d");
}

// An empty list prints nothing, not even its heading, so the group without usb records goes
// straight from uvc to hid.
TEST(InterfaceRecords, GroupText) {
    EXPECT_EQ(std::string(backend_device_group({playback_device_info{"/rec/a.bag"}})),
              "playback devices: \n/rec/a.bag\n\n");
    EXPECT_EQ(std::string(backend_device_group()), "");
    hid_device_info imu{"i", "v", "p", "u", "d"};
    const backend_device_group group({camera("A")}, {}, {imu});
    EXPECT_EQ(std::string(group),
              "uvc devices:\n" + std::string(camera("A")) + "\n\nhid devices: \n" + std::string(imu) + "\n\n");
}

TEST(InterfaceRecords, UsbSpecificationNames) {
    EXPECT_EQ(usb_spec_names.size(), 8u);
    EXPECT_EQ(usb_spec_names.at(usb_undefined), "Undefined");
    EXPECT_EQ(usb_spec_names.at(usb3_2_type), "3.2");
    // Looked up with count() because at() would throw for a value that is not in the map.
    EXPECT_EQ(usb_spec_names.count(static_cast<usb_spec>(0x250)), 0u);
}

TEST(ControlRange, BuiltFromIntegersHoldsFourLittleEndianBytes) {
    const control_range range(0, 255, 1, 128);
    EXPECT_EQ(range.min, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(range.max, (std::vector<uint8_t>{0xFF, 0, 0, 0}));
    EXPECT_EQ(range.step, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(range.def, (std::vector<uint8_t>{0x80, 0, 0, 0}));

    control_range r;
    // The old content is replaced, not appended to or partly overwritten: six bytes become four,
    // and -1 fills them all with 0xFF.
    std::vector<uint8_t> longer(6, 7);
    r.populate_raw_data(longer, -1);
    EXPECT_EQ(longer, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(MonotonicToRealtime, MapsNowOnTheMonotonicClockToNowOnTheWallClock) {
    using namespace std::chrono;
    const double monotonic = duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
    const double wall = duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
    // The clocks are read one after the other and again inside the conversion, so the results
    // cannot match exactly; 5 ms allows for that delay.
    EXPECT_NEAR(monotonic_to_realtime(monotonic), wall, 5.0);
}
