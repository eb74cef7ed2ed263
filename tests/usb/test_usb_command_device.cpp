// The USB command device and the USB interface records, over the simulated camera's vendor
// bulk interface through the real libusb.
#include <gtest/gtest.h>

#include "exceptions.h"
#include "libuvc/uvclib_usb_device.h"
#include "usb/live_backend_fixture.h"
#include "usbsim/usbsim.h"

namespace {

namespace lp = liborvix::platform;
using ox2_usb_test::usb_record_of;

// A basic camera with a vendor interface for commands, on the given ports. The specification
// 0x0300 is USB 3.0 in binary-coded decimal, which the record must report as usb3_type.
usbsim::camera_desc camera_with_vendor_interface(std::vector<uint8_t> ports) {
    auto desc = usbsim::basic_camera();
    desc.vendor = usbsim::vendor_interface_desc{};
    desc.ports = std::move(ports);
    desc.bcd_usb = 0x0300;
    return desc;
}

TEST(UsbCommandDevice, RecordsCarryIdsPortPathSpecificationAndTheLastInterface) {
    usbsim::testbed bench;
    auto desc = camera_with_vendor_interface({2});
    desc.product_id = 0x0AD3;
    auto cam = bench.add(desc);

    const auto info = usb_record_of(*cam);
    EXPECT_EQ(info.vid, 0x2E4B);
    EXPECT_EQ(info.pid, 0x0AD3);
    // The record names the vendor interface because it is the last one, and that is the interface
    // commands are sent to.
    EXPECT_EQ(info.mi, *cam->layout().vendor_interface);
    EXPECT_EQ(info.usb_specification, lp::usb3_type);
    EXPECT_TRUE(info.id.empty());
}

TEST(UsbCommandDevice, WritesThePacketOutAndReadsTheReplyIn) {
    usbsim::testbed bench;
    auto cam = bench.add(camera_with_vendor_interface({1}));
    // The handler supplies 20 data bytes; the echo of the opcode is put in front of them.
    cam->on_command(0x10, [](const usbsim::fw_command&) { return usbsim::fw_reply::echo(usbsim::bytes(20, 0x5A)); });
    lp::uvclib_usb_device device(usb_record_of(*cam));

    const auto packet = usbsim::build_fw_packet(0x10, {1, 2, 3, 4});
    const auto reply = device.send_receive(packet, 5000, true);

    ASSERT_EQ(cam->commands().size(), 1u);
    // The packet must arrive byte for byte, with nothing added or cut on the way.
    EXPECT_EQ(cam->commands()[0].raw, packet);
    // Four bytes of echo and 20 of data make 24, so index 23 is the last data byte. The echo is
    // low byte first, hence 0x10 at index 0.
    ASSERT_EQ(reply.size(), 24u);  // opcode echo and 20 data bytes
    EXPECT_EQ(reply[0], 0x10);
    EXPECT_EQ(reply[23], 0x5A);
    // The interface is claimed for the exchange only.
    EXPECT_FALSE(cam->claimed(*cam->layout().vendor_interface));
}

TEST(UsbCommandDevice, AFullReplyOf1024BytesIsReturnedWhole) {
    usbsim::testbed bench;
    auto cam = bench.add(camera_with_vendor_interface({1}));
    // These bytes carry no opcode echo and are still accepted: the device hands back what it read,
    // and checking the echo is left to the monitor above it.
    cam->on_any_command([](const usbsim::fw_command&) { return usbsim::fw_reply::exactly(usbsim::bytes(1024, 7)); });
    lp::uvclib_usb_device device(usb_record_of(*cam));
    EXPECT_EQ(device.send_receive(usbsim::build_fw_packet(0x11), 5000, true).size(), 1024u);
}

TEST(UsbCommandDevice, NoResponseWantedReturnsEmptyAfterTheWrite) {
    usbsim::testbed bench;
    auto cam = bench.add(camera_with_vendor_interface({1}));
    // The camera stays silent, so an attempt to read would run into the timeout and throw, as the
    // next test shows. An empty result with one command logged means the write was made and no
    // reply awaited.
    cam->on_any_command([](const usbsim::fw_command&) { return usbsim::fw_reply::silence(); });
    lp::uvclib_usb_device device(usb_record_of(*cam));
    EXPECT_TRUE(device.send_receive(usbsim::build_fw_packet(0x12), 5000, false).empty());
    EXPECT_EQ(cam->commands().size(), 1u);
}

TEST(UsbCommandDevice, AMissingReplyTimesOutAsABackendError) {
    usbsim::testbed bench;
    auto cam = bench.add(camera_with_vendor_interface({1}));
    cam->on_any_command([](const usbsim::fw_command&) { return usbsim::fw_reply::silence(); });
    lp::uvclib_usb_device device(usb_record_of(*cam));
    try {
        // A timeout of 50 ms keeps the test short, since it is waited out in full.
        device.send_receive(usbsim::build_fw_packet(0x12), 50, true);
        FAIL() << "a silent device answered";
    } catch (const liborvix::backend_exception& e) {
        // A search limited to position 0 tests for a prefix, so whatever follows the error name in
        // the message does not matter.
        EXPECT_EQ(std::string(e.what()).rfind("libusb_bulk_transfer(...) returned LIBUSB_ERROR_TIMEOUT", 0), 0u)
            << e.what();
    }
    // The interface must be released on the failing path too, or it would stay claimed after the
    // exception.
    EXPECT_FALSE(cam->claimed(*cam->layout().vendor_interface));
}

TEST(UsbCommandDevice, ARecordOfNoDeviceOnTheBusIsRefused) {
    usbsim::testbed bench;
    auto cam = bench.add(camera_with_vendor_interface({1}));
    auto info = usb_record_of(*cam);
    // The rest of the record stays genuine and its camera is on the bus, so the path alone causes
    // the refusal, already in the constructor.
    info.unique_id = "1-9-99";
    EXPECT_THROW(lp::uvclib_usb_device device(info), liborvix::backend_exception);
}

TEST(UsbCommandDevice, AnUnpluggedCameraFailsTheExchange) {
    usbsim::testbed bench;
    auto cam = bench.add(camera_with_vendor_interface({1}));
    // Built before the camera is removed, so that the exchange is what fails and not the
    // constructor.
    lp::uvclib_usb_device device(usb_record_of(*cam));
    bench.remove(cam);
    EXPECT_THROW(device.send_receive(usbsim::build_fw_packet(0x10), 5000, true), liborvix::backend_exception);
}

}  // namespace
