// Byte builders and a simulated stereo camera for the stereo family's tests: calibration tables
// with their CRC, firmware replies, metadata buffers, and a camera group on the simulated
// platform whose command interface answers from a queue.
#pragma once
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "context.h"
#include "crc32.h"
#include "fake-backend.h"
#include "firmware-version.h"
#include "kt7/kt7-calibration.h"
#include "kt7/kt7-device.h"
#include "kt7/kt7-firmware.h"
#include "little-endian.h"

namespace ox2_test {
namespace kt7 {

namespace lo = liborvix;

inline void put_float(std::vector<uint8_t>& bytes, size_t offset, float value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

// Fills in the header's CRC over everything behind the header.
inline void seal(std::vector<uint8_t>& table) {
    lo::write_le32(table.data() + 12, lo::calc_crc32(table.data() + 16, table.size() - 16));
}

// A coefficients table (512 bytes) with the baseline and the given rect-params records.
inline std::vector<uint8_t> coefficients_table(float baseline_mm,
                                               const std::map<int, std::array<float, 4>>& records = {}) {
    std::vector<uint8_t> table(512, 0);
    table[0] = 2;
    table[1] = 16;
    lo::write_le16(table.data() + 2, 25);
    lo::write_le32(table.data() + 4, 512);
    put_float(table, 160, baseline_mm);
    for (const auto& record : records)
        for (size_t i = 0; i < 4; ++i) put_float(table, 256 + 16 * record.first + 4 * i, record.second[i]);
    seal(table);
    return table;
}

// The version block: firmware version "a.b.c.d" at 12..15 (last part first), serial at 48..53.
inline std::vector<uint8_t> version_block(const std::string& firmware,
                                          std::array<uint8_t, 6> serial = {0x12, 0xab, 0x0c, 0x34, 0x56, 0x78}) {
    std::vector<uint8_t> block(256, 0);
    for (int i = 0; i < 4; ++i)
        block[lo::kt::gvd_fw_version_offset + 3 - i] =
                static_cast<uint8_t>(lo::firmware_version::parse_part(firmware, i));
    std::copy(serial.begin(), serial.end(), block.begin() + lo::kt::gvd_module_serial_offset);
    return block;
}

// A reply as the command interface sends it: the opcode echo, then the data.
inline std::vector<uint8_t> reply(uint8_t opcode, const std::vector<uint8_t>& data = {}) {
    // Sized up front: GCC 12 sees an out-of-bounds copy in inserting an empty range at -O2.
    std::vector<uint8_t> bytes(4 + data.size(), 0);
    lo::write_le32(bytes.data(), opcode);
    if (!data.empty()) std::memcpy(bytes.data() + 4, data.data(), data.size());
    return bytes;
}

// The same reply through the depth unit's command control: 1024 bytes, data length at the end.
inline std::vector<uint8_t> xu_reply(uint8_t opcode, const std::vector<uint8_t>& data = {}) {
    auto bytes = reply(opcode, data);
    bytes.resize(1024, 0);
    lo::write_le32(bytes.data() + 1020, static_cast<uint32_t>(data.size()));
    return bytes;
}

// The 232 bytes of metadata a stereo depth-interface frame carries: the payload header, then the
// capture-timing, capture-stats, depth-control and configuration blocks, every field flagged.
struct frame_metadata {
    uint32_t pts = 1000000;
    uint32_t frame_counter = 1;
    uint32_t sensor_timestamp = 16000;
    uint32_t exposure = 33000;
    uint32_t gain = 40;
    uint32_t white_balance = 4600;
    uint16_t width = 1280;
};

inline std::vector<uint8_t> stereo_metadata(const frame_metadata& m = {}) {
    std::vector<uint8_t> bytes(232, 0);
    auto block = [&](size_t at, uint32_t id, uint32_t size, size_t flags_at) {
        lo::write_le32(bytes.data() + at, id);
        lo::write_le32(bytes.data() + at + 4, size);
        lo::write_le32(bytes.data() + at + flags_at, 0xFFFFFFFF);
    };
    bytes[0] = static_cast<uint8_t>(bytes.size());  // the header's length covers the blocks
    lo::write_le32(bytes.data() + 2, m.pts);
    block(12, 0x80000001, 40, 12);
    lo::write_le32(bytes.data() + 12 + 16, m.frame_counter);
    lo::write_le32(bytes.data() + 12 + 20, m.sensor_timestamp);
    block(52, 3, 80, 8);
    lo::write_le32(bytes.data() + 52 + 48, m.white_balance);
    block(132, 0x80000000, 60, 12);
    lo::write_le32(bytes.data() + 132 + 16, m.gain);
    lo::write_le32(bytes.data() + 132 + 20, m.exposure);
    lo::write_le32(bytes.data() + 132 + 28, 1);
    block(192, 0x80000002, 40, 12);
    lo::write_le16(bytes.data() + 192 + 24, m.width);
    return bytes;
}

// One command packet as the camera receives it.
struct sent_command {
    uint32_t opcode;
    int32_t params[4];
    std::vector<uint8_t> data;
};

inline sent_command parse_command(const std::vector<uint8_t>& packet) {
    sent_command c{};
    if (packet.size() < 24) return c;  // not a command packet (raw bytes a test sent)
    c.opcode = lo::read_le32(packet.data() + 4);
    for (int i = 0; i < 4; ++i) c.params[i] = static_cast<int32_t>(lo::read_le32(packet.data() + 8 + 4 * i));
    c.data.assign(packet.begin() + 24, packet.end());
    return c;
}

inline std::vector<uint32_t> opcodes_of(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<uint32_t> result;
    for (const auto& p : packets) result.push_back(parse_command(p).opcode);
    return result;
}

// A depth interface that reports a chosen USB link.
class linked_uvc_device : public fake_uvc_device {
public:
    explicit linked_uvc_device(lp::usb_spec spec, std::vector<lp::stream_profile> modes = {})
        : fake_uvc_device(std::move(modes)), spec_(spec) {}
    lp::usb_spec get_usb_specification() const override { return spec_; }

private:
    lp::usb_spec spec_;
};

// How a simulated stereo camera is put together.
struct camera_setup {
    uint16_t pid = 0x0AD2;
    std::string firmware = "5.9.9.2";
    bool advanced_mode = true;
    lp::usb_spec link = lp::usb3_type;
    bool command_interface = true;  // a USB record for the vendor command interface
    bool color_interface = false;   // a UVC record of interface 3 (the colour camera)
    std::vector<lp::stream_profile> modes;
};

// One stereo camera on the simulated platform, with its construction replies queued.
struct stereo_camera {
    explicit stereo_camera(camera_setup setup = {}) : setup(std::move(setup)) {
        uvc0.id = "cam/0";
        uvc0.vid = 0x2E4B;
        uvc0.pid = this->setup.pid;
        uvc0.mi = 0;
        uvc0.unique_id = "cam";
        uvc0.device_path = "/dev/bus/cam/0";
        uvc0.usb_specification = this->setup.link;
        depth_pin = std::make_shared<linked_uvc_device>(this->setup.link, this->setup.modes);
        backend->attach(uvc0, depth_pin);
        if (this->setup.color_interface) {
            uvc3 = uvc0;
            uvc3.id = "cam/3";
            uvc3.mi = 3;
            uvc3.device_path = "/dev/bus/cam/3";
        }
        backend->set_uvc_devices(uvc_records());
        if (this->setup.command_interface) {
            usb3.id = "cam/usb3";
            usb3.vid = 0x2E4B;
            usb3.pid = this->setup.pid;
            usb3.mi = 3;
            usb3.unique_id = "cam";
            usb3.usb_specification = this->setup.link;
            backend->set_usb_devices({usb3});
            commands = std::dynamic_pointer_cast<fake_command_transfer>(backend->create_usb_device(usb3));
        }
        ctx = std::make_shared<lo::context>(backend);
    }

    std::vector<lp::uvc_device_info> uvc_records() const {
        if (setup.color_interface) return {uvc0, uvc3};
        return {uvc0};
    }
    lp::backend_device_group group() const {
        if (setup.command_interface) return {uvc_records(), {usb3}, {}};
        return {uvc_records(), {}, {}};
    }

    // The replies the construction reads: version block twice, then the advanced-mode query.
    void queue_construction() {
        queue(lo::kt::GVD, version_block(setup.firmware));
        queue(lo::kt::GVD, version_block(setup.firmware));
        queue(lo::kt::UAMG, {static_cast<uint8_t>(setup.advanced_mode ? 1 : 0)});
    }

    void queue(uint8_t opcode, const std::vector<uint8_t>& data) {
        if (commands)
            commands->queue_reply(reply(opcode, data));
        else
            depth_pin->queue_xu_reply(1, xu_reply(opcode, data));
    }

    template <class Device>
    std::shared_ptr<Device> make() {
        queue_construction();
        if constexpr (std::is_constructible<Device, std::shared_ptr<lo::context>, lp::backend_device_group, bool>::value)
            return std::make_shared<Device>(ctx, group(), false);
        else
            return std::make_shared<Device>(ctx, group());
    }

    std::vector<sent_command> sent() const {
        std::vector<sent_command> result;
        for (const auto& packet : commands->requests()) result.push_back(parse_command(packet));
        return result;
    }

    camera_setup setup;
    std::shared_ptr<fake_backend> backend = std::make_shared<fake_backend>();
    std::shared_ptr<linked_uvc_device> depth_pin;
    std::shared_ptr<fake_command_transfer> commands;
    lp::uvc_device_info uvc0;
    lp::uvc_device_info uvc3;
    lp::usb_device_info usb3;
    std::shared_ptr<lo::context> ctx;
};

}  // namespace kt7
}  // namespace ox2_test
