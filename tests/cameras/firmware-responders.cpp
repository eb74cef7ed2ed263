/*
 * Plays the device side of the command protocol: a command's opcode and parameters select a reply,
 * built from the shared firmware_state or used to change it. make_responder picks the class for a
 * camera family, and the caller then sends commands through reply. State persists between
 * commands, so a write, a mode choice or a region set by one opcode shows up in the answers to
 * later ones. Opcodes without a case still get an empty echo rather than an error.
 */
#include "firmware-responders.h"

#include <algorithm>
#include <sstream>

namespace ox2_cameras {

namespace {

using usbsim::fw_command;
using usbsim::fw_reply;

// Lays fields over a zero-filled block at their byte offsets. Offset plus length must stay within
// size, since the copy does not check it.
bytes block_with(size_t size, std::initializer_list<std::pair<size_t, bytes>> fields) {
    bytes block(size);
    for (const auto& field : fields) std::copy(field.second.begin(), field.second.end(), block.begin() + field.first);
    return block;
}

bytes as_bytes(const std::array<uint8_t, 4>& a) { return bytes(a.begin(), a.end()); }

bytes u32_bytes(uint32_t v) {
    bytes out(4);
    put_u32(out.data(), v);
    return out;
}

class stereo_responder : public firmware_responder {
public:
    stereo_responder() {
        state.version = version_bytes("5.9.9.2");
        state.motion_version = version_bytes("2.0.1.0");
        state.depth_table = bytes(20);
        // The first four bytes hold the depth unit, 1000 µm at start; the other sixteen stay zero.
        put_u32(state.depth_table.data(), 1000);
        // Records need their full length from the start, because 0x2B accepts only a payload as
        // long as the stored record.
        for (size_t id = 0; id < advanced_group_sizes.size(); ++id) state.advanced_groups[id] = bytes(advanced_group_sizes[id]);
    }
    uint32_t reset_opcode() const override { return 0x20; }

    fw_reply reply(const fw_command& c) override {
        switch (c.opcode) {
        case 0x10:
            return fw_reply::echo(block_with(
                256, {{12, as_bytes(state.version)}, {48, state.serial}, {212, as_bytes(state.motion_version)}}));
        case 0x15:
            if (c.params[0] == 25) return fw_reply::echo(state.coefficients);
            if (c.params[0] == 32) return fw_reply::echo(state.colour);
            return fw_reply::echo();
        case 0x2B:
            // An unknown group or a payload of the wrong length leaves the state alone, yet the
            // command is still acknowledged. Group 0, for example, takes exactly 40 bytes.
            if (bytes* group = advanced_group(c.params[0]); group && c.data.size() == group->size()) *group = c.data;
            return fw_reply::echo();
        case 0x2C:
            // Group 9 has to be tested before the general lookup, which would also find it but
            // ignore the query mode in params[1].
            if (c.params[0] == 9) return fw_reply::echo(depth_table_for(c.params[1]));
            if (const bytes* group = advanced_group(c.params[0])) return fw_reply::echo(*group);
            return fw_reply::echo();
        case 0x2D:
            // The choice is only parked here; 0x30 goes on reporting the old mode until 0x20
            // arrives.
            state.advanced_after_reset = c.params[0] != 0;
            return fw_reply::echo();
        case 0x20:
            if (state.advanced_after_reset) state.advanced = *state.advanced_after_reset;
            // Clearing the choice makes it apply once, so a later reset keeps whatever mode is
            // then in force.
            state.advanced_after_reset.reset();
            return fw_reply::echo();
        case 0x30:
            return fw_reply::echo({static_cast<uint8_t>(state.advanced ? 1 : 0)});
        case 0x44:
            // Values are cut to 16 bits, so 65541 is stored as 5.
            for (size_t i = 0; i < 4; ++i) state.roi[i] = static_cast<uint16_t>(c.params[i]);
            return fw_reply::echo();
        case 0x45: {
            bytes out(8);
            for (size_t i = 0; i < 4; ++i) put_u16(&out[2 * i], state.roi[i]);
            return fw_reply::echo(out);
        }
        case 0x4F:
            if (c.params[0] == 0 && c.params[1] == 520) return fw_reply::echo(state.eeprom);
            return fw_reply::echo();
        default:
            return fw_reply::echo();
        }
    }

private:
    // The stored record of group `id` (group 9 is the depth-units register), or null.
    bytes* advanced_group(int32_t id) {
        // The pointer leads into state itself, so what 0x2B writes through it is what 0x2C reads
        // back.
        if (id == 9) return &state.depth_table;
        if (id < 0 || static_cast<size_t>(id) >= state.advanced_groups.size()) return nullptr;
        return &state.advanced_groups[static_cast<size_t>(id)];
    }

    // Group 9's query mode 0: the values last written; 1: the minimum; 2: the maximum (depth unit 1 and
    // 100000 µm, the other fields as written).
    bytes depth_table_for(int32_t mode) const {
        // Works on a copy, so asking for the limits leaves the written table unchanged.
        bytes table = state.depth_table;
        if (mode == 1) put_u32(table.data(), 1);
        if (mode == 2) put_u32(table.data(), 100000);
        return table;
    }
};

class coded_light_responder : public firmware_responder {
public:
    coded_light_responder() { state.version = version_bytes("1.2.3.4"); }
    uint32_t reset_opcode() const override { return 0x28; }

    fw_reply reply(const fw_command& c) override {
        switch (c.opcode) {
        case 0x3B:
            return fw_reply::echo(block_with(256, {{0, as_bytes(state.version)}, {132, state.serial}}));
        case 0x0C:
            state.timestamp_flags.push_back({c.params[0], c.params[1]});
            return fw_reply::echo();
        case 0x3D:
            // The reply is built from the record at query time, so a changed record shows in the
            // next answer.
            return c.params[0] == 2 ? fw_reply::echo(coded_light_calibration_reply(state.coded_light)) : fw_reply::echo();
        case 0x0A:
            return fw_reply::echo(u32_bytes(3550));
        case 0x52:
            return fw_reply::echo({40});
        default:
            return fw_reply::echo();  // 0x28 and 0xA6 among them
        }
    }
};

class lidar_responder : public firmware_responder {
public:
    lidar_responder() {
        // Stored last number first, this is version 4.3.2.1.
        state.version = {1, 2, 3, 4};
    }
    uint32_t reset_opcode() const override { return 0x20; }

    fw_reply reply(const fw_command& c) override {
        if (c.opcode == 0x10) return fw_reply::echo(block_with(256, {{12, as_bytes(state.version)}, {64, state.serial}}));
        return fw_reply::echo();
    }
};

}  // namespace

// Numbers that are missing stay zero, so "1.2" gives 00 00 02 01. Each number is cut to one byte,
// so it has to be below 256 to survive.
std::array<uint8_t, 4> version_bytes(const std::string& text) {
    std::array<int, 4> parts{};
    char dot = 0;
    std::istringstream in(text);
    in >> parts[0] >> dot >> parts[1] >> dot >> parts[2] >> dot >> parts[3];
    return {static_cast<uint8_t>(parts[3]), static_cast<uint8_t>(parts[2]), static_cast<uint8_t>(parts[1]),
            static_cast<uint8_t>(parts[0])};
}

std::unique_ptr<firmware_responder> make_responder(family kind) {
    switch (kind) {
    case family::coded_light:
        return std::make_unique<coded_light_responder>();
    case family::lidar:
        return std::make_unique<lidar_responder>();
    case family::stereo:
        break;
    }
    return std::make_unique<stereo_responder>();
}

}  // namespace ox2_cameras
