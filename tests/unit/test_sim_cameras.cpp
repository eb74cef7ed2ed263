// The simulated cameras of the maker on the simulated platform, through the library's own
// firmware channel, platform devices and sensors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>

#include "crc32.h"
#include "exception-message.h"
#include "exceptions.h"
#include "sim-camera-rig.h"

namespace {

using namespace ox2_cameras;
using ox2_test::message_of;
using ox2_test::sim_camera_rig;
using liborvix::command;

TEST(SimCameraBytes, CrcIsTheStandardOneAndSealsEveryTable) {
    const char* check = "123456789";
    EXPECT_EQ(crc32_of(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
    const bytes eeprom = motion_eeprom();
    const bytes inner(eeprom.begin() + eeprom_fisheye_offset, eeprom.begin() + eeprom_fisheye_offset + fisheye_table_size);
    const std::pair<const char*, bytes> tables[] = {
        {"coefficients", coefficients_table()}, {"colour", colour_table()}, {"eeprom", eeprom}, {"eeprom fisheye", inner}};
    for (const auto& t : tables) {
        SCOPED_TRACE(t.first);
        EXPECT_TRUE(crc_holds(t.second));
        EXPECT_EQ(get_u32(&t.second[12]), liborvix::calc_crc32(t.second.data() + 16, t.second.size() - 16));
        EXPECT_FALSE(crc_holds(flipped(t.second, t.second.size() - 1)));
        EXPECT_FALSE(crc_holds(flipped(t.second, 16)));
    }
    // The outer CRC covers the inner table: a byte flipped inside it breaks both.
    EXPECT_FALSE(crc_holds(flipped(eeprom, eeprom_fisheye_offset + 40)));
}

TEST(SimCameraBytes, TablesHoldTheirLayout) {
    const bytes coefficients = coefficients_table();
    ASSERT_EQ(coefficients.size(), coefficients_table_size);
    EXPECT_EQ(coefficients[0], 2);
    EXPECT_EQ(coefficients[1], 16);
    EXPECT_EQ(coefficients[2], 25);
    EXPECT_FLOAT_EQ(get_f32(&coefficients[160]), -50.0f);
    for (int i = 0; i < 16; ++i) {
        float r[4];
        std::memcpy(r, &coefficients[256 + 16 * i], sizeof r);
        if (i == 10 || i == 11) {
            EXPECT_EQ(r[0], 0);
            EXPECT_EQ(r[3], 0);
        } else {
            EXPECT_FALSE(r[0] == r[1] && r[2] == r[3]) << "record " << i << " would be replaced by defaults";
        }
    }
    EXPECT_EQ(colour_table().size(), colour_table_size);
    EXPECT_EQ(motion_eeprom().size(), eeprom_size);
    const bytes record = coded_light_record();
    ASSERT_EQ(record.size(), coded_light_record_size);
    EXPECT_FLOAT_EQ(get_f32(&record[0]), 65535.0f);
    EXPECT_EQ(coded_light_calibration_reply(record).size(), coded_light_calibration_reply_size);
    EXPECT_EQ(short_table().size(), 15u);
    EXPECT_TRUE(crc_holds(sealed_but_short(25, 200)));
}

// --- firmware, over both transports of the simulated platform ---------------------------------

TEST(SimCameraFirmware, VersionBlocksReadThroughTheLibrarysChannel) {
    struct row {
        uint16_t pid;
        uint8_t opcode;
        size_t offset;
        const char* version;
    };
    // 0x0AFF has no vendor interface: its commands travel through the extension unit.
    const row rows[] = {{0x0AD1, 0x10, 12, "5.9.9.2"}, {0x0AFF, 0x10, 12, "5.9.9.2"},
                        {coded_light_pid, 0x3B, 0, "1.2.3.4"}, {lidar_pid, 0x10, 12, "4.3.2.1"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pid);
        sim_camera_rig rig(r.pid);
        auto monitor = rig.monitor();
        EXPECT_EQ(monitor->get_firmware_version_string(r.opcode, r.offset), r.version);
    }
    for (uint16_t pid : {uint16_t{0x0AD1}, uint16_t{0x0AFF}}) {
        sim_camera_rig rig(pid);
        EXPECT_EQ(rig.monitor()->get_module_serial_string(0x10, 48), "12ab0c345678");
    }
    sim_camera_rig coded(coded_light_pid);
    EXPECT_EQ(coded.monitor()->get_module_serial_string(0x3B, 132), "12ab0c345678");
}

TEST(SimCameraFirmware, ExtensionUnitCarriesOneSetAndOneGetOf1024Bytes) {
    sim_camera_rig rig(0x0AFF);
    auto monitor = rig.monitor();
    EXPECT_EQ(monitor->send(command(0x30)), (bytes{0}));
    auto handle = rig.mount->handles(0).at(0);
    EXPECT_EQ(handle->journal({"set_xu", "get_xu"}), (std::vector<std::string>{"set_xu 1 1024", "get_xu 1 1024"}));
    rig.model->set_advanced_mode(true);
    EXPECT_EQ(monitor->send(command(0x30)), (bytes{1}));
}

TEST(SimCameraFirmware, StereoCommandsKeepWhatWasWritten) {
    sim_camera_rig rig(0x0AD3);
    auto monitor = rig.monitor();
    EXPECT_EQ(monitor->send(command(0x15, 25)), coefficients_table());
    EXPECT_EQ(monitor->send(command(0x15, 32)), colour_table());
    EXPECT_EQ(monitor->send(command(0x4F, 0, 520)), motion_eeprom());
    const bytes depth_table = monitor->send(command(0x2C, 9, 0));
    ASSERT_EQ(depth_table.size(), 20u);
    EXPECT_EQ(get_u32(depth_table.data()), 1000u);
    EXPECT_EQ(get_u32(monitor->send(command(0x2C, 9, 1)).data()), 1u);
    EXPECT_EQ(get_u32(monitor->send(command(0x2C, 9, 2)).data()), 100000u);
    command write(0x2B, 9);
    write.data = bytes(20, 0);
    put_u32(write.data.data(), 100);
    put_u32(write.data.data() + 4, static_cast<uint32_t>(-7));
    monitor->send(write);
    EXPECT_EQ(monitor->send(command(0x2C, 9, 0)), write.data);
    monitor->send(command(0x44, 20, 40, 10, 30));
    EXPECT_EQ(monitor->send(command(0x45)), (bytes{20, 0, 40, 0, 10, 0, 30, 0}));
    rig.model->set_calibration(camera_model::calibration::coefficients, short_table());
    EXPECT_EQ(monitor->send(command(0x15, 25)), short_table());
}

TEST(SimCameraFirmware, CodedLightCommands) {
    sim_camera_rig rig(coded_light_pid);
    auto monitor = rig.monitor();
    const bytes calibration = monitor->send(command(0x3D, 2));
    ASSERT_EQ(calibration.size(), 788u);
    EXPECT_EQ(bytes(calibration.begin() + 16, calibration.begin() + 464), coded_light_record());
    EXPECT_EQ(static_cast<int32_t>(get_u32(monitor->send(command(0x0A)).data())), 3550);
    EXPECT_EQ(monitor->send(command(0x52)), (bytes{40}));
    monitor->send(command(0x0C, 1, 0));
    const auto journal = rig.model->commands();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().opcode, 0x0Cu);
    EXPECT_EQ(journal.back().params[0], 1);
}

TEST(SimCameraFirmware, EachFaultGivesTheLibrarysErrorForIt) {
    struct row {
        fault kind;
        const char* message;  // empty: the reply is accepted and cut
    };
    const row rows[] = {
        {fault::no_answer, "libusb_bulk_transfer(...) returned LIBUSB_ERROR_TIMEOUT"},
        {fault::three_bytes, "Incomplete bulk usb transfer!"},
        {fault::wrong_echo, "OpCodes do not match! Sent 16 but received 17!"},
        {fault::oversize, "Out buffer is greater than max buffer size!"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.kind));
        sim_camera_rig rig(0x0AD1);
        auto monitor = rig.monitor();
        rig.model->inject_fault(0x10, r.kind, 2);
        EXPECT_EQ(monitor->send(command(0x10)).size(), 256u);  // the first command is well answered
        EXPECT_EQ(message_of([&] { monitor->send(command(0x10)); }), r.message);
        EXPECT_EQ(monitor->send(command(0x10)).size(), 256u);  // and so is the one after
    }
    sim_camera_rig rig(0x0AD1);
    auto monitor = rig.monitor();
    rig.model->inject_fault(0x10, fault::empty_payload);
    rig.model->inject_fault(0x30, fault::cut_payload);
    EXPECT_TRUE(monitor->send(command(0x10)).empty());
    EXPECT_EQ(monitor->send(command(0x10)).size(), 256u);
    EXPECT_TRUE(monitor->send(command(0x30)).empty());  // one byte cut to none
}

TEST(SimCameraFirmware, FaultsOverTheExtensionUnit) {
    sim_camera_rig rig(0x0AFF);
    auto monitor = rig.monitor();
    rig.model->inject_fault(0x10, fault::xu_length_word);
    EXPECT_EQ(message_of([&] { monitor->send(command(0x10)); }),
              "Invalid XU reply: data length 1021 exceeds 1020 bytes");
    rig.model->inject_fault(0x10, fault::wrong_echo);
    EXPECT_EQ(message_of([&] { monitor->send(command(0x10)); }), "OpCodes do not match! Sent 16 but received 17!");
    rig.model->inject_fault(0x10, fault::no_answer);
    EXPECT_THAT(message_of([&] { monitor->send(command(0x10)); }), ::testing::HasSubstr("get_xu(ctrl=1) failed!"));
    EXPECT_EQ(monitor->get_firmware_version_string(0x10, 12), "5.9.9.2");
}

TEST(SimCameraFirmware, AMalformedPacketIsJournalledAndNotAnswered) {
    sim_camera_rig rig(0x0AD1);
    auto monitor = rig.monitor();
    bytes packet = usbsim::build_fw_packet(0x10);
    packet[3] = 0x00;  // bad magic
    EXPECT_EQ(message_of([&] { monitor->send(packet); }), "libusb_bulk_transfer(...) returned LIBUSB_ERROR_TIMEOUT");
    bytes long_packet = usbsim::build_fw_packet(0x10);
    long_packet.push_back(0);  // inconsistent length
    EXPECT_THROW(monitor->send(long_packet), liborvix::backend_exception);
    const auto journal = rig.model->commands();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_FALSE(journal[0].well_formed);
    EXPECT_FALSE(journal[1].well_formed);
}

}  // namespace
