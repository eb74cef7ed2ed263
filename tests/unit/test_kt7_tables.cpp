// The stereo product tables and the look-up of a camera's vendor command interface.
#include <gtest/gtest.h>

#include "exceptions.h"
#include "kt7/kt7-tables.h"
#include "unit/exception-message.h"

using namespace liborvix;

// Checks the fixed product, resolution and firmware error tables by size and sample entries, then
// the look-up that pairs a camera with its USB command interface. That look-up matches on the
// camera's unique id and on the interface number its product uses, and moves the matching record
// from the list to the caller. Helpers build the USB and camera records, with ids that make it
// visible which records are left.
TEST(Kt7Tables, EveryProductHasOneNameAndNothingElseHasOne) {
    EXPECT_EQ(kt::ox700_sku_pid.size(), 14u);
    for (auto pid : kt::ox700_sku_pid) EXPECT_EQ(kt::ox700_sku_names.count(pid), 1u) << std::hex << pid;
    // Together with the loop above, equal sizes rule out a name without a product, as long as the
    // product ids are distinct.
    EXPECT_EQ(kt::ox700_sku_names.size(), 14u);
    EXPECT_EQ(kt::ox700_sku_names.at(0x0B01), "Quellix OrVix K733 with Tracking Module and RGB Module");
    EXPECT_EQ(kt::ox700_sku_names.at(0x0AD5), "Quellix OrVix K733 with Tracking Module");
    EXPECT_EQ(kt::ox700_sku_names.count(0x0B0D), 0u);
}

TEST(Kt7Tables, ResolutionsAndErrorTexts) {
    EXPECT_EQ(kt::resolutions_list.size(), 14u);
    // The numbering has a gap at 10 and 11, so these values must be absent and not map to an empty
    // size.
    EXPECT_EQ(kt::resolutions_list.count(static_cast<kt::kt7_rect_resolutions>(10)), 0u);
    EXPECT_EQ(kt::resolutions_list.count(static_cast<kt::kt7_rect_resolutions>(11)), 0u);
    EXPECT_EQ(kt::resolutions_list.at(kt::res_848_480).x, 848);
    EXPECT_EQ(kt::resolutions_list.at(kt::res_1280_800).y, 800);
    EXPECT_EQ(kt::kt7_fw_error_report.size(), 26u);
    EXPECT_EQ(kt::kt7_fw_error_report.at(4), "Stered Module is not connected");
}

namespace {

platform::usb_device_info usb(std::string unique_id, uint16_t mi) {
    platform::usb_device_info info;
    info.id = unique_id + "/usb" + std::to_string(mi);
    info.vid = 0x2E4B;
    info.mi = mi;
    // The move comes last because the id above is still built from this string.
    info.unique_id = std::move(unique_id);
    return info;
}

platform::uvc_device_info camera(uint16_t pid, std::string unique_id = "cam") {
    platform::uvc_device_info info;
    info.vid = 0x2E4B;
    info.pid = pid;
    info.unique_id = std::move(unique_id);
    return info;
}

}  // namespace

TEST(Kt7CommandInterface, TakesTheRecordOfTheProductsInterfaceNumberOnly) {
    struct row {
        const char* what;
        uint16_t pid;
        std::vector<platform::usb_device_info> list;
        bool found;
        std::vector<std::string> left;  // ids remaining
    };
    // The expected interface depends on the product: 3 for 0x0AD1 and 0x0AD2, 6 for 0x0AFE, and
    // for 0x0AD3 something other than 3. In the last row the product has no command interface, yet
    // the result is a plain false, because no record carries the camera's unique id and the
    // product is never judged.
    const std::vector<row> rows = {
            {"empty list", 0x0AD1, {}, false, {}},
            {"interface 3 after interface 0", 0x0AD1, {usb("cam", 0), usb("cam", 3)}, true, {"cam/usb0"}},
            {"other cameras are passed over", 0x0AD2, {usb("other", 3), usb("cam", 3), usb("z", 3)}, true,
             {"other/usb3", "z/usb3"}},
            {"wrong interface number", 0x0AD3, {usb("cam", 3)}, false, {"cam/usb3"}},
            {"interface 6", 0x0AFE, {usb("cam", 5), usb("cam", 6)}, true, {"cam/usb5"}},
            {"no record of an unsupported camera", 0x0B00, {usb("other", 3)}, false, {"other/usb3"}},
    };
    for (const auto& r : rows) {
        // The look-up erases the record it takes, so it works on a copy and the row keeps its
        // original list.
        auto list = r.list;
        platform::usb_device_info result;
        result.id = "untouched";
        EXPECT_EQ(kt::try_fetch_usb_device(list, camera(r.pid), result), r.found) << r.what;
        std::vector<std::string> left;
        for (const auto& info : list) left.push_back(info.id);
        EXPECT_EQ(left, r.left) << r.what;
        if (r.found) {
            EXPECT_EQ(result.unique_id, "cam") << r.what;
        }
        if (r.list.empty()) {
            EXPECT_EQ(result.id, "untouched");
        }
    }
}

TEST(Kt7CommandInterface, AProductWithoutCommandInterfaceIsNotImplemented) {
    std::vector<platform::usb_device_info> list = {usb("cam", 3)};
    platform::usb_device_info result;
    // Here the record does belong to the camera, so the unsupported product is reached and throws,
    // unlike the last row above.
    try {
        kt::try_fetch_usb_device(list, camera(0x0B00), result);
        FAIL() << "no exception";
    } catch (const not_implemented_exception& e) {
        // The product id is printed before the vendor id, both in hex without leading zeros, so
        // 0x0B00 becomes b00.
        EXPECT_STREQ(e.what(), "USB device b00:2e4b is not supported.");
        EXPECT_EQ(e.get_exception_type(), OX2_EXCEPTION_TYPE_NOT_IMPLEMENTED);
    }
    // The throw happens before anything is removed from the list.
    EXPECT_EQ(list.size(), 1u);
}
