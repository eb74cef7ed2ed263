// Byte-level fixtures for UVC class descriptors: single blocks, well formed or cut as a test
// needs, and a configuration descriptor around them, parsed into a descriptor model.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "libuvc/uvc_descriptor_parser.h"
#include "libuvc/uvc_device_info.h"
#include "support/usb_config_bytes.h"

namespace uvc_fixture {

using bytes = std::vector<uint8_t>;

// USB descriptors are little-endian: 0x0201 is appended as 0x01, 0x02.
inline void put16(bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void put32(bytes& b, uint32_t v) {
    // Takes the lowest byte first by shifting 0, 8, 16 and 24 bits, so 0x01020304 becomes 04 03 02
    // 01.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Joins blocks in the order given, for instance a format followed by its frames, into the extra
// bytes of one interface.
inline bytes cat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A class-specific interface block: length, 0x24, subtype, then `body`.
inline bytes cs_block(uint8_t subtype, const bytes& body) {
    // Sized first and filled: growing the vector by insert trips a false out-of-bounds warning of
    // GCC 12 at -O3.
    bytes b(3 + body.size());
    // The length counts the three header bytes too: a six-byte body gives 9. It is a single byte,
    // so a body may have at most 252 bytes before the value wraps.
    b[0] = static_cast<uint8_t>(3 + body.size());
    b[1] = 0x24;
    b[2] = subtype;
    std::copy(body.begin(), body.end(), b.begin() + 3);
    return b;
}

inline bytes fourcc_guid(const char* fourcc) {
    // Copies exactly four characters and no terminator, so the string must have at least four.
    // With the twelve-byte tail the GUID comes to 16 bytes.
    bytes g(fourcc, fourcc + 4);
    bytes tail{0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    g.insert(g.end(), tail.begin(), tail.end());
    return g;
}

// ---- VideoControl ----

inline bytes vc_header(uint16_t bcd_uvc, uint32_t clock, const bytes& streaming_positions) {
    // The interface count is taken from the list itself, so the two agree. One streaming interface
    // makes a block of 13 bytes.
    bytes body;
    put16(body, bcd_uvc);
    put16(body, 0);  // wTotalLength, not read
    put32(body, clock);
    body.push_back(static_cast<uint8_t>(streaming_positions.size()));
    body.insert(body.end(), streaming_positions.begin(), streaming_positions.end());
    return cs_block(1, body);
}

inline bytes camera_terminal(uint8_t id, const bytes& controls, uint16_t focal_min = 0, uint16_t focal_max = 0,
                             uint16_t ocular = 0) {
    bytes body{id};
    // 0x0201 is the UVC camera terminal type, which is why the focal lengths and the control
    // bitmap follow. With three control bytes the block is 18 bytes long.
    put16(body, 0x0201);
    body.push_back(0);  // bAssocTerminal
    body.push_back(0);  // iTerminal
    put16(body, focal_min);
    put16(body, focal_max);
    put16(body, ocular);
    body.push_back(static_cast<uint8_t>(controls.size()));
    body.insert(body.end(), controls.begin(), controls.end());
    return cs_block(2, body);
}

inline bytes input_terminal(uint8_t id, uint16_t type) {
    // Stops after the two zero bytes, 8 in all, with no focal or control fields. Passing the
    // camera type 0x0201 therefore gives a camera terminal that is cut short.
    bytes body{id};
    put16(body, type);
    body.push_back(0);
    body.push_back(0);
    return cs_block(2, body);
}

// The two 0x01 bytes are the terminal type 0x0101 in little-endian order. `source` is the id of
// the unit or terminal that feeds this one, which is how tests chain entities together.
inline bytes output_terminal(uint8_t id, uint8_t source) { return cs_block(3, {id, 0x01, 0x01, 0, source, 0}); }

// The pin count comes from the list size, and the final zero is the string index after the pins.
inline bytes selector_unit(uint8_t id, const bytes& sources) {
    bytes body{id, static_cast<uint8_t>(sources.size())};
    body.insert(body.end(), sources.begin(), sources.end());
    body.push_back(0);
    return cs_block(4, body);
}

inline bytes processing_unit(uint8_t id, uint8_t source, const bytes& controls) {
    bytes body{id, source};
    put16(body, 0);  // wMaxMultiplier
    // The bitmap's size goes in front of it because iProcessing comes after a part of variable
    // length; a parser can find that byte only through this count.
    body.push_back(static_cast<uint8_t>(controls.size()));
    body.insert(body.end(), controls.begin(), controls.end());
    body.push_back(0);  // iProcessing
    return cs_block(5, body);
}

inline bytes extension_unit(uint8_t id, const bytes& guid, const bytes& sources, const bytes& controls) {
    // The GUID goes in as given. It must be 16 bytes long, or the fields after it shift. The
    // control count stays 8 whatever the bitmap holds.
    bytes body{id};
    body.insert(body.end(), guid.begin(), guid.end());
    body.push_back(8);  // bNumControls
    body.push_back(static_cast<uint8_t>(sources.size()));
    body.insert(body.end(), sources.begin(), sources.end());
    body.push_back(static_cast<uint8_t>(controls.size()));
    body.insert(body.end(), controls.begin(), controls.end());
    body.push_back(0);  // iExtension
    return cs_block(6, body);
}

// ---- VideoStreaming ----

inline bytes input_header(uint8_t endpoint, uint8_t terminal_link, uint8_t formats = 1) {
    bytes body{formats};
    put16(body, 0);
    body.push_back(endpoint);
    body.push_back(0);  // bmInfo
    body.push_back(terminal_link);
    body.push_back(0);
    body.push_back(0);
    body.push_back(0);
    body.push_back(1);  // bControlSize
    // One zero byte per format, to match the control size of 1 just written. With one format the
    // header is 14 bytes long.
    for (int i = 0; i < formats; ++i) body.push_back(0);
    return cs_block(1, body);
}

// `frames` is only the count the descriptor claims; the caller adds the frame blocks. The 1 after
// the bit depth makes frame 1 the default.
inline bytes uncompressed_format(uint8_t index, const char* fourcc, uint8_t bpp, uint8_t frames = 1) {
    bytes body{index, frames};
    bytes guid = fourcc_guid(fourcc);
    body.insert(body.end(), guid.begin(), guid.end());
    body.insert(body.end(), {bpp, 1, 16, 9, 0x02, 0x01});
    return cs_block(4, body);
}

inline bytes mjpeg_format(uint8_t index, uint8_t frames = 1) {
    // There is no GUID here, since the subtype alone identifies MJPEG, so the block is only 11
    // bytes long.
    return cs_block(6, {index, frames, 0x01, 2, 4, 3, 0x00, 0x00});
}

inline bytes frame_based_format(uint8_t index, const char* fourcc, uint8_t bpp, uint8_t frames, uint8_t variable) {
    bytes body{index, frames};
    bytes guid = fourcc_guid(fourcc);
    body.insert(body.end(), guid.begin(), guid.end());
    // Differs from the uncompressed layout in its last byte, `variable`, which makes the block 28
    // bytes long instead of 27.
    body.insert(body.end(), {bpp, 1, 0, 0, 0, 0, variable});
    return cs_block(0x10, body);
}

// Frame intervals given as a continuous range, in place of a list of discrete values.
struct range {
    uint32_t min, max, step;
};

// An uncompressed (subtype 5) or MJPEG (subtype 7) frame.
inline bytes frame(uint8_t subtype, uint8_t index, uint16_t width, uint16_t height, uint32_t max_buffer,
                   uint32_t default_interval, const std::vector<uint32_t>& discrete, const range* continuous = nullptr) {
    bytes body{index, 0x00};
    put16(body, width);
    put16(body, height);
    put32(body, 1000);  // min bit rate
    put32(body, 2000);  // max bit rate
    put32(body, max_buffer);
    put32(body, default_interval);
    // A zero here announces a continuous range of three values, and any other number counts the
    // discrete intervals. When `continuous` is set, `discrete` is ignored. An empty list without a
    // range also writes zero but nothing after it, which leaves a block of 26 bytes that lacks its
    // range.
    body.push_back(continuous ? 0 : static_cast<uint8_t>(discrete.size()));
    if (continuous) {
        put32(body, continuous->min);
        put32(body, continuous->max);
        put32(body, continuous->step);
    } else {
        for (uint32_t i : discrete) put32(body, i);
    }
    return cs_block(subtype, body);
}

inline bytes frame_based_frame(uint8_t index, uint16_t width, uint16_t height, uint32_t default_interval,
                               uint32_t bytes_per_line, const std::vector<uint32_t>& discrete) {
    // Unlike frame(), this layout has no maximum buffer size, and the bytes per line stand between
    // the interval count and the intervals. Two intervals give 26 + 2 * 4 = 34 bytes.
    bytes body{index, 0x00};
    put16(body, width);
    put16(body, height);
    put32(body, 1000);
    put32(body, 2000);
    put32(body, default_interval);
    body.push_back(static_cast<uint8_t>(discrete.size()));
    put32(body, bytes_per_line);
    for (uint32_t i : discrete) put32(body, i);
    return cs_block(0x11, body);
}

// ---- Configuration ----

struct interface_spec {
    uint8_t number = 0;
    uint8_t alternate = 0;
    // Class 14 is USB video; subclass 1 is its control interface and 2 its streaming interface.
    uint8_t interface_class = 14;
    uint8_t subclass = 1;
    bytes extra;
    bytes endpoints;  // addresses; IN endpoints get interrupt, others bulk
};

inline interface_spec video_control(uint8_t number, bytes extra, bytes endpoints = {0x87}) {
    return {number, 0, 14, 1, std::move(extra), std::move(endpoints)};
}

inline interface_spec video_streaming(uint8_t number, bytes extra, uint8_t endpoint = 0x81) {
    return {number, 0, 14, 2, std::move(extra), {endpoint}};
}

// The interfaces are built first, because the header in front of them needs their total size and
// number.
inline bytes configuration(const std::vector<interface_spec>& interfaces) {
    bytes body;
    uint8_t distinct = 0;
    int last = -1;
    for (const interface_spec& itf : interfaces) {
        // Counts changes of number, so alternate settings of one interface must stand next to each
        // other: 0, 1, 1 gives 2, but 0, 1, 0 gives 3. Starting `last` at -1 makes the first
        // interface count, whatever its number.
        if (itf.number != last) ++distinct;
        last = itf.number;
        body.insert(body.end(), {9, 4, itf.number, itf.alternate, static_cast<uint8_t>(itf.endpoints.size()),
                                 itf.interface_class, itf.subclass, 0, 0});
        // Class-specific bytes go between the interface descriptor and its endpoints, where libusb
        // gathers them as the interface's extra data.
        body.insert(body.end(), itf.extra.begin(), itf.extra.end());
        // Bit 0x80 of the address marks an IN endpoint. The bytes 0x00, 0x02 are a maximum packet
        // size of 512.
        for (uint8_t ep : itf.endpoints) body.insert(body.end(), {7, 5, ep, uint8_t(ep & 0x80 ? 3 : 2), 0x00, 0x02, 1});
    }
    bytes config{9, 2};
    // The total includes this 9-byte header. It is cut to 16 bits, so the body must not exceed
    // 65526 bytes.
    put16(config, static_cast<uint16_t>(9 + body.size()));
    config.insert(config.end(), {distinct, 1, 0, 0x80, 0xFA});
    config.insert(config.end(), body.begin(), body.end());
    return config;
}

// A descriptor model parsed from configuration bytes, as uvc_get_device_info2 would build it
// from a device.
class parsed_model {
public:
    explicit parsed_model(const bytes& configuration, int interface_number = 0) : config_(configuration) {
        info_ = std::make_unique<liborvix::libuvc::uvc_device_info>();
        info_->config = config_.config();
        // Without a configuration the parser is not run and the result is -1, so check result()
        // before relying on info(). The null first argument stands where a context would go; the
        // model is built from bytes alone.
        result_ = info_->config ? liborvix::libuvc::uvc_parse_device_info(nullptr, info_.get(), interface_number)
                                : -1;
    }
    // The body runs before the members are destroyed, so info_ no longer points at the
    // configuration when it goes, and config_ remains the sole owner.
    ~parsed_model() { info_->config = nullptr; }  // owned by config_, not by libusb
    int result() const { return result_; }
    liborvix::libuvc::uvc_device_info& info() { return *info_; }

private:
    // Declared before info_ and so destroyed after it, which keeps the configuration valid as long
    // as the model that points into it.
    ox2_test::usb_config_bytes config_;
    std::unique_ptr<liborvix::libuvc::uvc_device_info> info_;
    int result_ = 0;
};

}  // namespace uvc_fixture
