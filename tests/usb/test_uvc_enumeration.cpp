// Enumeration through the UVC host library on simulated cameras: entries per VideoStreaming
// alternate setting, finding by vendor, product and serial, cameras whose strings fail, and port
// paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uvc_test_session.h"

using namespace uvc_wire;

namespace {

// Adds alternate setting 1 to the last interface of the configuration (a VideoStreaming one).
std::function<void(bytes&)> add_alternate_setting(uint8_t interface_number, uint8_t endpoint) {
    // Captures by value because the patch runs later, when the camera is built and these
    // parameters are gone.
    return [=](bytes& config) {
        // A 9-byte interface descriptor (alternate setting 1, one endpoint, class 14 video,
        // subclass 2 streaming) followed by a 7-byte endpoint descriptor: bulk, with a packet size
        // of 0x0200, or 512, low byte first.
        const bytes alt{9, 4, interface_number, 1, 1, 14, 2, 0, 0, 7, 5, endpoint, 2, 0x00, 0x02, 0};
        config.insert(config.end(), alt.begin(), alt.end());
        // Bytes 2 and 3 hold the configuration's total length, low byte first. They must grow with
        // the 16 added bytes or a reader would stop before the new setting. A total of 300
        // (0x012C) is stored as 2C 01.
        config[2] = static_cast<uint8_t>(config.size());
        config[3] = static_cast<uint8_t>(config.size() >> 8);
    };
}

// Returns the interface number of each list entry that belongs to `cam`, in list order and with
// repeats kept. Just integers are copied out, so the list and its device references can be
// released before returning.
std::vector<int> entry_interfaces(session& s, const usbsim::camera& cam) {
    std::vector<int> found;
    uvc_device** list = nullptr;
    EXPECT_EQ(uvc_get_device_list(s.ctx, &list), UVC_SUCCESS);
    for (uvc_device** it = list; *it; ++it)
        if (uvc_get_device_address(*it) == cam.address()) found.push_back((*it)->interface_index);
    uvc_free_device_list(list, 1);
    return found;
}

usbsim::camera_desc camera(uint16_t product, const char* serial, std::vector<uint8_t> ports) {
    usbsim::camera_desc desc = usbsim::basic_camera();
    desc.product_id = product;
    desc.serial = serial;
    desc.ports = std::move(ports);
    return desc;
}

// Compares bus number and address, which together identify an attached device, since separate
// lookups can return different objects for one camera.
bool same_device(uvc_device* dev, const usbsim::camera& cam) {
    return uvc_get_bus_number(dev) == cam.bus_number() && uvc_get_device_address(dev) == cam.address();
}

}  // namespace

TEST(UvcEnumeration, OneEntryPerStreamingAlternateSetting) {
    usbsim::testbed bench;
    usbsim::camera_desc desc = usbsim::basic_camera();
    desc.functions[0].streams.push_back(usbsim::streaming_desc{});
    desc.functions.push_back(usbsim::video_function_desc{});
    // The layout is computed before the camera is added because the patch needs the interface and
    // endpoint numbers the camera will get. The last interface is used since the patch appends at
    // the end of the configuration.
    usbsim::camera_layout layout = usbsim::layout_of(desc);
    const usbsim::streaming_layout last = layout.functions[1].streams[0];
    desc.patch_configuration = add_alternate_setting(last.interface_number, last.endpoint);
    auto cam = bench.add(desc);
    session s;

    // Two streams in the first function give one entry each; the patched interface appears twice,
    // once for setting 0 and once for setting 1, making four entries.
    std::vector<int> expected{layout.functions[0].streams[0].interface_number,
                              layout.functions[0].streams[1].interface_number, last.interface_number,
                              last.interface_number};
    EXPECT_EQ(entry_interfaces(s, *cam), expected);
}

TEST(UvcEnumeration, FindsByVendorProductAndSerial) {
    usbsim::testbed bench;
    auto a = bench.add(camera(0x0B07, "SIM-A", {1}));
    auto b = bench.add(camera(0x0B3A, "SIM-B", {2}));
    auto c = bench.add(camera(0x0B07, "SIM-C", {3}));
    session s;

    uvc_device** list = nullptr;
    ASSERT_EQ(uvc_get_device_list(s.ctx, &list), UVC_SUCCESS);
    ASSERT_NE(list[0], nullptr);
    uvc_device* first_listed = list[0];
    uvc_device* any = nullptr;
    // Vendor 0, product 0 and a null serial each match anything, so the finder returns the first
    // camera in listing order.
    ASSERT_EQ(uvc_find_device(s.ctx, &any, 0, 0, nullptr), UVC_SUCCESS);
    EXPECT_EQ(uvc_get_device_address(any), uvc_get_device_address(first_listed));
    // The first list is still alive at this point, so a count of 1 also shows that the found
    // device is an object of its own. The caller owns that reference and must drop it.
    EXPECT_EQ(any->ref.load(), 1) << "the finder's list dropped its references";
    uvc_unref_device(any);
    uvc_free_device_list(list, 1);

    struct case_t {
        int vid, pid;
        const char* serial;
        const usbsim::camera* expected;  // null: not found
    };
    // The rows cover a filter left open by 0 or null, a serial that picks between two cameras
    // sharing a product id, and a serial that exists but belongs to another product: "SIM-B" has
    // 0x0B3A, not 0x0B07.
    for (case_t k : {case_t{0x2E4B, 0x0B3A, nullptr, b.get()}, case_t{0, 0x0B3A, nullptr, b.get()},
                     case_t{0x2E4B, 0x0B07, "SIM-C", c.get()}, case_t{0, 0, "SIM-A", a.get()},
                     case_t{0x2E4B, 0x0B07, "SIM-B", nullptr}, case_t{0x2E4B, 0x0B07, "nope", nullptr},
                     case_t{0x1234, 0, nullptr, nullptr}}) {
        SCOPED_TRACE(std::to_string(k.pid) + " " + (k.serial ? k.serial : "-"));
        uvc_device* dev = nullptr;
        int result = uvc_find_device(s.ctx, &dev, k.vid, k.pid, k.serial);
        if (!k.expected) {
            EXPECT_EQ(result, UVC_ERROR_NO_DEVICE);
            continue;
        }
        ASSERT_EQ(result, UVC_SUCCESS);
        EXPECT_TRUE(same_device(dev, *k.expected));
        uvc_unref_device(dev);
    }

    // Cameras A and C share product 0x0B07. Their addresses are searched for rather than compared
    // by position, so the test does not depend on the order of the result.
    uvc_device** both = nullptr;
    ASSERT_EQ(uvc_find_devices(s.ctx, &both, 0x2E4B, 0x0B07, nullptr), UVC_SUCCESS);
    std::vector<uint8_t> addresses;
    for (uvc_device** it = both; *it; ++it) addresses.push_back(uvc_get_device_address(*it));
    EXPECT_EQ(addresses.size(), 2u);
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), a->address()), addresses.end());
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), c->address()), addresses.end());
    uvc_free_device_list(both, 1);

    // When nothing matches, the finder reports an error instead of success with an empty list.
    uvc_device** none = nullptr;
    EXPECT_EQ(uvc_find_devices(s.ctx, &none, 0x2E4B, 0x0BFF, nullptr), UVC_ERROR_NO_DEVICE);
}

// Listing and finding differ on an empty bus: listing succeeds with a list holding just its null
// terminator, which still has to be freed, while finding returns an error even with all filters
// open.
TEST(UvcEnumeration, EmptyBusHasNoEntries) {
    usbsim::testbed bench;
    session s;
    uvc_device** list = nullptr;
    ASSERT_EQ(uvc_get_device_list(s.ctx, &list), UVC_SUCCESS);
    EXPECT_EQ(list[0], nullptr);
    uvc_free_device_list(list, 1);
    uvc_device** devs = nullptr;
    EXPECT_EQ(uvc_find_devices(s.ctx, &devs, 0, 0, nullptr), UVC_ERROR_NO_DEVICE);
}

TEST(UvcEnumeration, CameraWhoseStringsFailStillYieldsItsIds) {
    usbsim::testbed bench;
    auto good = bench.add(camera(0x0B07, "SIM-GOOD", {1}));
    auto mute = bench.add(camera(0x0B08, "SIM-MUTE", {2}));
    // Vendor and product ids are numeric fields of the device descriptor, so they stay readable
    // when requests for strings fail.
    mute->fail_string_descriptors(true);
    session s;

    struct case_t {
        const usbsim::camera* cam;
        uint16_t product;
        const char* serial;
        const char* manufacturer;
        const char* name;
    };
    for (case_t k : {case_t{good.get(), 0x0B07, "SIM-GOOD", "Simulated Maker", "Simulated Camera"},
                     case_t{mute.get(), 0x0B08, "", "", ""}}) {
        SCOPED_TRACE(k.product);
        uvc_device* dev = s.entry(*k.cam);
        ASSERT_NE(dev, nullptr);
        uvc_device_descriptor* desc = nullptr;
        ASSERT_EQ(uvc_get_device_descriptor(dev, &desc), UVC_SUCCESS);
        EXPECT_EQ(desc->idVendor, 0x2E4B);
        EXPECT_EQ(desc->idProduct, k.product);
        EXPECT_EQ(desc->serialNumber, k.serial);
        EXPECT_EQ(desc->manufacturer, k.manufacturer);
        EXPECT_EQ(desc->product, k.name);
        uvc_free_device_descriptor(desc);
        uvc_unref_device(dev);
    }

    uvc_device* dev = nullptr;
    ASSERT_EQ(uvc_find_device(s.ctx, &dev, 0x2E4B, 0x0B08, nullptr), UVC_SUCCESS);
    EXPECT_TRUE(same_device(dev, *mute));
    uvc_unref_device(dev);
    // The camera does have this serial, but it cannot be read, so a search by serial finds
    // nothing, although the search by ids just above succeeds.
    EXPECT_EQ(uvc_find_device(s.ctx, &dev, 0, 0, "SIM-MUTE"), UVC_ERROR_NO_DEVICE);
}

TEST(UvcEnumeration, PortNumbersGiveThePortPath) {
    usbsim::testbed bench;
    // One camera sits directly on port 2; the other is reached through port 3 and then port 1, so
    // its path has two steps.
    auto near = bench.add(camera(0x0B07, "SIM-1", {2}));
    auto far = bench.add(camera(0x0B07, "SIM-2", {3, 1}));
    session s;
    for (const auto& cam : {near, far}) {
        uvc_device* dev = s.entry(*cam);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(uvc_get_port_path(dev), cam->port_path());
        uvc_unref_device(dev);
    }
    EXPECT_NE(near->port_path(), far->port_path());
    // Ports {3, 1} are joined by a dot after the bus prefix. Just the beginning is pinned; what
    // follows the second dash is left open.
    EXPECT_EQ(far->port_path().find("1-3.1-"), 0u) << far->port_path();
}
