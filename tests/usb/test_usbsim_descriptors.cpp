// The descriptor builder's class-specific blocks, field by field at the offsets a UVC host reads.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "usbsim/usbsim.h"
#include "usbsim/wire.h"

namespace {

using usbsim::bytes;

// Builds configuration descriptors from camera descriptions without any USB traffic and checks the
// resulting bytes. The walk function cuts the flat byte string into descriptors and tags each with
// the interface it follows, and class_blocks keeps the class-specific ones of a single interface.
// Each block holds its length and type bytes too, so offsets in the tests count from the start of
// the descriptor. The later tests check how interfaces and endpoints are numbered and that a patch
// function changes the finished bytes.
struct block {
  uint8_t type, subtype;
  bytes data;
  uint64_t le(size_t offset, size_t size) const { return usbsim::load_le(data.data(), data.size(), offset, size); }
};

// Every descriptor of the configuration, in order, with the interface it follows.
std::vector<std::pair<int, block>> walk(const bytes& config) {
  std::vector<std::pair<int, block>> out;
  // Descriptors ahead of the first interface, such as the configuration header, carry -1.
  int interface_number = -1;
  // A descriptor's first byte is its length. Stopping at a length below 2 keeps a zero byte from
  // looping for ever, and at least two bytes must remain for the type to be read.
  for (size_t at = 0; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
    // The subtype is 0 when the buffer ends before a third byte, and a last descriptor that claims
    // more bytes than remain is cut at the end of the buffer.
    block b{config[at + 1], config.size() > at + 2 ? config[at + 2] : uint8_t{0},
            bytes(config.begin() + static_cast<std::ptrdiff_t>(at),
                  config.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(config.size(), at + config[at])))};
    // Type 4 is an interface descriptor with its number at offset 2. The update comes before the
    // push, so the interface descriptor is tagged with its own number.
    if (b.type == 4) interface_number = b.data[2];
    out.push_back({interface_number, b});
  }
  return out;
}

std::vector<block> class_blocks(const bytes& config, int interface_number) {
  std::vector<block> out;
  for (auto& [i, b] : walk(config))
    if (i == interface_number && b.type == 0x24) out.push_back(b);
  return out;
}

TEST(UsbsimDescriptors, VideoControlBlocksCarryTheUnits) {
  usbsim::camera_desc desc = usbsim::basic_camera(0x0100);
  auto& f = desc.functions[0];
  f.clock_frequency = 48000000;
  f.selector_units = {usbsim::selector_unit_desc{}};
  // 0x12345 needs 17 bits, so the control bitmap has to take three bytes.
  f.processing_units[0].controls = 0x12345;
  const bytes config = usbsim::build_configuration_descriptor(desc);
  const auto vc = class_blocks(config, 0);
  // Header, camera terminal, selector unit, processing unit, extension unit and output terminal.
  ASSERT_EQ(vc.size(), 6u);

  EXPECT_EQ(vc[0].subtype, 1);
  EXPECT_EQ(vc[0].le(3, 2), 0x0100u);
  size_t total = 0;
  for (const block& b : vc) total += b.data.size();
  EXPECT_EQ(vc[0].le(5, 2), total);  // wTotalLength: header and units
  EXPECT_EQ(vc[0].le(7, 4), 48000000u);
  // Twelve fixed bytes and one for the number of the single streaming interface.
  EXPECT_EQ(vc[0].data.size(), 13u);
  EXPECT_EQ(vc[0].data[12], 1);  // the streaming interface

  EXPECT_EQ(vc[1].subtype, 2);  // camera terminal
  EXPECT_EQ(vc[1].le(4, 2), 0x0201u);
  // Byte 14 gives the size of the bitmap that starts at 15, so the read follows whatever size the
  // builder chose. The processing unit below does the same with bytes 7 and 8.
  EXPECT_EQ(vc[1].le(15, vc[1].data[14]), 0x0A0Eu);
  EXPECT_EQ(vc[2].subtype, 4);  // selector unit
  EXPECT_EQ(vc[3].subtype, 5);  // processing unit
  EXPECT_EQ(vc[3].data[3], 2);
  EXPECT_EQ(vc[3].le(8, vc[3].data[7]), 0x12345u);
  EXPECT_EQ(vc[4].subtype, 6);  // extension unit
  EXPECT_EQ(vc[4].data[3], 4);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(vc[4].data[4 + i], f.extension_units[0].code[i]);
  // One source ID per input pin comes before the control size, which shifts the rest: with one pin
  // the size is at 23 and the bitmap at 24.
  const size_t pins = vc[4].data[21];
  EXPECT_EQ(vc[4].data[22 + pins], 1);  // bControlSize
  EXPECT_EQ(vc[4].data[23 + pins], 0x03);
  EXPECT_EQ(vc[5].subtype, 3);  // output terminal, fed by the last unit
  EXPECT_EQ(vc[5].data[7], 4);
}

TEST(UsbsimDescriptors, StreamingBlocksCarryFormatsFramesAndIntervals) {
  usbsim::camera_desc desc = usbsim::basic_camera();
  auto& s = desc.functions[0].streams[0];
  // Three intervals make the frame's length depend on the list, and 320 pixels of 16 bits give a
  // line of 640 bytes.
  usbsim::frame_desc three;
  three.width = 320;
  three.height = 240;
  three.intervals = {333333, 666666, 1000000};
  s.formats.push_back(usbsim::frame_based_format("Z16 ", 16, {three}));
  const bytes config = usbsim::build_configuration_descriptor(desc);
  const auto vs = class_blocks(config, 1);
  // A zero endpoint in the description counts as not set; the address then comes from the layout.
  const auto ep = desc.functions[0].streams[0].endpoint ? desc.functions[0].streams[0].endpoint
                                                        : usbsim::layout_of(desc).functions[0].streams[0].endpoint;

  ASSERT_EQ(vs[0].subtype, 1);  // input header
  EXPECT_EQ(vs[0].data[3], 3);
  EXPECT_EQ(vs[0].data[6], ep);
  EXPECT_EQ(vs[0].data[8], 3);  // terminal link: the output terminal

  // Blocks of a subtype stay in descriptor order, so at(0) is the first. A missing subtype makes
  // at throw, which fails the test, and the references taken below survive later insertions
  // because map nodes do not move.
  std::map<uint8_t, std::vector<block>> by_subtype;
  for (const block& b : vs) by_subtype[b.subtype].push_back(b);
  const block& yuy2 = by_subtype[4].at(0);
  EXPECT_EQ(std::string(yuy2.data.begin() + 5, yuy2.data.begin() + 9), "YUY2");
  EXPECT_EQ(yuy2.data[21], 16);
  const block& vga = by_subtype[5].at(0);
  EXPECT_EQ(vga.le(5, 2), 640u);
  EXPECT_EQ(vga.le(7, 2), 480u);
  EXPECT_EQ(vga.le(17, 4), 640u * 480 * 2);
  EXPECT_EQ(vga.le(21, 4), 333333u);
  // Byte 25 counts the discrete intervals, which follow from 26 at four bytes each.
  EXPECT_EQ(vga.data[25], 2);
  EXPECT_EQ(vga.le(26, 4), 333333u);
  EXPECT_EQ(vga.le(30, 4), 666666u);

  const block& mjpeg_frame = by_subtype[7].at(0);
  EXPECT_EQ(mjpeg_frame.data[25], 0);  // continuous: minimum, maximum, step
  EXPECT_EQ(mjpeg_frame.le(26, 4), 333333u);
  EXPECT_EQ(mjpeg_frame.le(30, 4), 1000000u);
  EXPECT_EQ(mjpeg_frame.le(34, 4), 333333u);
  EXPECT_EQ(by_subtype[6].at(0).data.size(), 11u);

  const block& z16 = by_subtype[0x10].at(0);
  // One byte longer than an uncompressed format descriptor's 27.
  EXPECT_EQ(z16.data.size(), 28u);
  EXPECT_EQ(std::string(z16.data.begin() + 5, z16.data.begin() + 9), "Z16 ");
  const block& z16_frame = by_subtype[0x11].at(0);
  // A frame-based frame has no maximum frame size at 17, so the default interval moves up from 21
  // to 17 and the interval count from 25 to 21. The list starts at 26: the third entry is at 34
  // and the length is 26 + 3 x 4 = 38.
  EXPECT_EQ(z16_frame.le(17, 4), 333333u);  // default interval
  EXPECT_EQ(z16_frame.data[21], 3);
  EXPECT_EQ(z16_frame.le(22, 4), 640u);     // bytes per line
  EXPECT_EQ(z16_frame.le(34, 4), 1000000u);
  EXPECT_EQ(z16_frame.data.size(), 38u);
  EXPECT_EQ(by_subtype[0x0D].size(), 3u);   // colour matching after each format
}

TEST(UsbsimDescriptors, LayoutNumbersInterfacesAndEndpoints) {
  usbsim::camera_desc desc = usbsim::basic_camera();
  desc.functions.push_back(desc.functions[0]);
  desc.functions[1].status_endpoint = false;
  desc.functions[1].streams.push_back(desc.functions[1].streams[0]);
  desc.vendor = usbsim::vendor_interface_desc{};
  const usbsim::camera_layout l = usbsim::layout_of(desc);
  // The first function takes interfaces 0 and 1, the second 2 for control and 3 and 4 for its two
  // streams, and the vendor interface comes last as 5.
  ASSERT_EQ(l.interface_count, 6);
  EXPECT_EQ(l.functions[0].control_interface, 0);
  EXPECT_EQ(l.functions[1].control_interface, 2);
  // Address 0 stands for no status endpoint.
  EXPECT_EQ(l.functions[1].status_endpoint, 0);
  EXPECT_EQ(l.functions[1].streams[1].interface_number, 4);
  EXPECT_EQ(*l.vendor_interface, 5);
  // The set starts with the vendor interface's IN endpoint. An insert that reports false means
  // that two endpoints share an address.
  std::set<uint8_t> endpoints{0x81};
  for (const auto& f : l.functions)
    for (const auto& s : f.streams) EXPECT_TRUE(endpoints.insert(s.endpoint).second);
  EXPECT_TRUE(endpoints.insert(l.functions[0].status_endpoint).second);

  const bytes config = usbsim::build_configuration_descriptor(desc);
  // The total length at offset 2 has to cover the whole byte string, and byte 4 is the interface
  // count.
  EXPECT_EQ(usbsim::load_le(config.data(), config.size(), 2, 2), config.size());
  EXPECT_EQ(config[4], 6);
}

TEST(UsbsimDescriptors, PatchHasTheLastWord) {
  usbsim::camera_desc desc = usbsim::basic_camera();
  // The patch gets the finished bytes, and nothing restores the three it cuts off.
  desc.patch_configuration = [](bytes& b) { b.resize(b.size() - 3); };
  const bytes patched = usbsim::build_configuration_descriptor(desc);
  desc.patch_configuration = nullptr;
  EXPECT_EQ(patched.size() + 3, usbsim::build_configuration_descriptor(desc).size());
}

}  // namespace
