// The simulated camera as plain libusb sees it: enumeration, port paths, descriptors, strings.
#include <gtest/gtest.h>
#include <libusb.h>

#include "usb/libusb_session.h"

namespace {

using usbsim::camera_desc;

// Plugs simulated cameras into the bench and reads them back through libusb's device list, port
// numbers, configuration parser and string requests. Each test adds its cameras before it opens
// the session, then finds a device by the bus number and address the camera reports. The expected
// values come from the description or the layout, so the host's view is compared with the camera's
// own. Only the string test needs to open the device; the others work on descriptors libusb reads
// without a handle.
TEST(UsbsimEnumeration, CameraAppearsWithItsIdsAndPortPath) {
  usbsim::testbed bench;
  camera_desc desc = usbsim::basic_camera();
  desc.ports = {2, 3};
  auto cam = bench.add(desc);
  usb_session usb;

  libusb_device* dev = usb.find(cam->bus_number(), cam->address());
  ASSERT_NE(dev, nullptr);
  libusb_device_descriptor d{};
  ASSERT_EQ(libusb_get_device_descriptor(dev, &d), 0);
  EXPECT_EQ(d.idVendor, desc.vendor_id);
  EXPECT_EQ(d.idProduct, desc.product_id);
  uint8_t ports[8];
  // Returns the depth of the path, here a hub on port 2 with the camera on its port 3. Eight
  // entries are enough, since USB allows at most seven levels.
  ASSERT_EQ(libusb_get_port_numbers(dev, ports, 8), 2);
  EXPECT_EQ(ports[0], 2);
  EXPECT_EQ(ports[1], 3);
  EXPECT_EQ(usb.port_path(dev), cam->port_path());
}

TEST(UsbsimEnumeration, IdenticalCamerasDifferOnlyByPort) {
  usbsim::testbed bench;
  camera_desc desc = usbsim::basic_camera();
  desc.ports = {1};
  auto first = bench.add(desc);
  desc.ports = {4};
  auto second = bench.add(desc);
  usb_session usb;

  libusb_device* a = usb.find(first->bus_number(), first->address());
  libusb_device* b = usb.find(second->bus_number(), second->address());
  ASSERT_TRUE(a && b);
  EXPECT_NE(usb.port_path(a), usb.port_path(b));
  // With equal descriptor bytes the port path is what tells the two apart for a host.
  EXPECT_EQ(usb.config_descriptor_bytes(a), usb.config_descriptor_bytes(b));
  // The marks differ as well, which lets a test tell from the video data which camera sent a
  // frame.
  EXPECT_NE(first->mark(), second->mark());
}

TEST(UsbsimEnumeration, ConfigurationCarriesTheVideoInterfaces) {
  usbsim::testbed bench;
  camera_desc desc = usbsim::basic_camera(0x0150);
  // Copies the first function, so the camera has two control and streaming pairs with the same
  // content.
  desc.functions.push_back(desc.functions.front());
  desc.vendor = usbsim::vendor_interface_desc{};
  auto cam = bench.add(desc);
  usb_session usb;

  libusb_config_descriptor* config = nullptr;
  ASSERT_EQ(libusb_get_config_descriptor(usb.find(cam->bus_number(), cam->address()), 0, &config), 0);
  const usbsim::camera_layout& layout = cam->layout();
  ASSERT_EQ(config->bNumInterfaces, 5);  // two VC/VS pairs and the vendor interface
  for (const auto& f : layout.functions) {
    // The interface number also serves as the index into libusb's array, which works because the
    // layout numbers interfaces from 0 without gaps.
    const libusb_interface_descriptor& vc = config->interface[f.control_interface].altsetting[0];
    EXPECT_EQ(vc.bInterfaceClass, 14);
    EXPECT_EQ(vc.bInterfaceSubClass, 1);
    ASSERT_EQ(vc.bNumEndpoints, 1);
    EXPECT_EQ(vc.endpoint[0].bEndpointAddress, f.status_endpoint);
    // libusb leaves class-specific descriptors unparsed in extra. The length check must come
    // first, as the next lines read bytes 2 to 4.
    ASSERT_GE(vc.extra_length, 12);
    EXPECT_EQ(vc.extra[2], 1);  // header
    // The version is little-endian: 0x50 and then 0x01 make 0x0150.
    EXPECT_EQ(vc.extra[3] | vc.extra[4] << 8, 0x0150);
    const libusb_interface_descriptor& vs = config->interface[f.streams[0].interface_number].altsetting[0];
    EXPECT_EQ(vs.bInterfaceSubClass, 2);
    EXPECT_EQ(vs.endpoint[0].bEndpointAddress, f.streams[0].endpoint);
    // The low two bits of the attributes hold the transfer type.
    EXPECT_EQ(vs.endpoint[0].bmAttributes & 3, LIBUSB_TRANSFER_TYPE_BULK);
  }
  const libusb_interface_descriptor& vendor = config->interface[*layout.vendor_interface].altsetting[0];
  EXPECT_EQ(vendor.bInterfaceClass, 0xFF);
  // The order matters to the test: the OUT endpoint comes first, then the IN endpoint.
  EXPECT_EQ(vendor.endpoint[0].bEndpointAddress, 0x01);
  EXPECT_EQ(vendor.endpoint[1].bEndpointAddress, 0x81);
  // libusb allocated the parsed configuration, and the layout checks above are done with it.
  libusb_free_config_descriptor(config);
}

TEST(UsbsimEnumeration, StringsReadAndFailOnRequest) {
  usbsim::testbed bench;
  auto cam = bench.add(usbsim::basic_camera());
  usb_session usb;
  device_handle h(usb.find(cam->bus_number(), cam->address()));
  ASSERT_TRUE(h);

  unsigned char text[64];
  ASSERT_GT(libusb_get_string_descriptor_ascii(h.get(), 3, text, sizeof text), 0);
  // libusb ends the text with a zero byte, so it can be read as a C string.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), cam->description().serial);
  // Takes effect on a camera that is already open; the same read worked a moment ago.
  cam->fail_string_descriptors(true);
  EXPECT_EQ(libusb_get_string_descriptor_ascii(h.get(), 3, text, sizeof text), LIBUSB_ERROR_PIPE);
  // libusb gives up at the first request that stalls, so that request is the last in the journal.
  EXPECT_TRUE(cam->requests().back().stalled);
}

}  // namespace
