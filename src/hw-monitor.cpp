/*
 * Builds firmware command packets, sends them one at a time and unpacks the replies. A command is
 * laid out by fill_usb_buffer, carried by execute_usb_command through locked_transfer, split by
 * update_cmd_details into opcode echo and data, and accepted by send once the echo matches. The
 * version helpers take the same path with an added length check, while a raw packet is checked
 * before it goes out and its reply comes back whole. locked_transfer takes the command lock, then
 * powers the sensor, then locks the device; the disconnection mark has a lock of its own.
 */
#include "hw-monitor.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "exceptions.h"
#include "little-endian.h"
#include "uvc-sensor.h"
#include "to-string.h"

namespace liborvix {

namespace {

// The version helpers read fixed-size fields of a HW_MONITOR_BUFFER_SIZE-byte block.
void check_version_offset(size_t offset, size_t field_size) {
    // The offset is compared first because the size_t subtraction would wrap for a larger one.
    // With a field of 8 bytes, offset 1016 just passes and 1020 leaves 4 and throws.
    if (offset > HW_MONITOR_BUFFER_SIZE || HW_MONITOR_BUFFER_SIZE - offset < field_size)
        throw invalid_value_exception(to_string() << "Version block offset " << offset << " leaves no room for "
                                                  << field_size << " bytes in a block of "
                                                  << HW_MONITOR_BUFFER_SIZE);
}

// Room the firmware version and serial fields must have from their offset, and their sizes.
constexpr size_t VERSION_FIELD_ROOM = 8;
constexpr size_t FIRMWARE_VERSION_SIZE = 4;
constexpr size_t MODULE_SERIAL_SIZE = 6;

// A packet built by the caller is checked against the command format before it goes out: the
// camera does not answer a malformed one, and the caller would wait out the whole time-out.
void check_raw_packet(const std::vector<uint8_t>& packet) {
    // Must come before the subtraction below, which would wrap for a short packet, and before the
    // length word is read from its first two bytes.
    if (packet.size() < HW_MONITOR_HEADER_SIZE)
        throw invalid_value_exception(to_string() << "Raw firmware command of " << packet.size()
                                                  << " bytes is shorter than the " << HW_MONITOR_HEADER_SIZE
                                                  << "-byte command header");
    const size_t data_size = packet.size() - HW_MONITOR_HEADER_SIZE;
    if (data_size > HW_MONITOR_BUFFER_SIZE)
        throw invalid_value_exception(to_string() << "Raw firmware command of " << packet.size() << " bytes carries "
                                                  << data_size << " data bytes; at most " << HW_MONITOR_BUFFER_SIZE
                                                  << " may follow the header");
    // The word leaves out itself and the magic: a bare 24-byte header must say 20, and one with 10
    // data bytes 30. The largest value, 1044, fits its 16 bits.
    const uint16_t length_word = read_le16(packet.data());
    if (length_word != packet.size() - 4)
        throw invalid_value_exception(to_string() << "Raw firmware command of " << packet.size()
                                                  << " bytes has the length word " << length_word << "; it must be "
                                                  << packet.size() - 4 << " (the packet's size less 4)");
}

}  // namespace

std::vector<uint8_t> locked_transfer::send_receive(const std::vector<uint8_t>& data, int timeout_ms,
                                                   bool require_response) {
    // Held from power-up to reply, so another thread's command cannot slip in between a request
    // and its answer.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    try {
        auto reply = sensor_.invoke_powered([&](platform::uvc_device& device) {
            std::lock_guard<platform::uvc_device> device_lock(device);
            return command_transfer_->send_receive(data, timeout_ms, require_response);
        });
        // Taken only once the exchange is over, which is why check_connected does not wait for a
        // running command.
        std::lock_guard<std::mutex> mark(disconnection_mutex_);
        disconnection_.clear();  // a camera that answers is there, whatever came before
        return reply;
    } catch (const liborvix_exception& e) {
        // A failure of another type leaves the mark as it was, so an earlier disconnection stays
        // recorded until an exchange succeeds.
        if (e.get_exception_type() == OX2_EXCEPTION_TYPE_CAMERA_DISCONNECTED) {
            std::lock_guard<std::mutex> mark(disconnection_mutex_);
            disconnection_ = e.get_message();
        }
        // A bare throw passes on the original exception object with its own type.
        throw;
    }
}

void locked_transfer::check_connected() const {
    std::lock_guard<std::mutex> mark(disconnection_mutex_);
    // The text doubles as the flag. The new exception repeats the recorded message and type, so
    // callers can handle it like the first one.
    if (!disconnection_.empty()) throw backend_exception(disconnection_, OX2_EXCEPTION_TYPE_CAMERA_DISCONNECTED);
}

void hw_monitor::fill_usb_buffer(uint32_t opcode, int32_t p1, int32_t p2, int32_t p3, int32_t p4,
                                 const uint8_t* data, size_t data_size, uint8_t* buffer, size_t& length) {
    // Keeps the copy within a buffer sized for the largest packet; send refuses larger data
    // beforehand, so nothing is cut on that path. For 10 data bytes the length word is 30 and
    // `length` becomes 34.
    const size_t n = std::min(data_size, HW_MONITOR_BUFFER_SIZE);
    // The length field counts the packet after itself and the magic.
    write_le16(buffer, static_cast<uint16_t>(HW_MONITOR_HEADER_SIZE - 4 + n));
    write_le16(buffer + 2, HW_MONITOR_MAGIC);
    write_le32(buffer + 4, opcode);
    // The cast keeps the bit pattern of a negative parameter: -1 goes out as FF FF FF FF.
    write_le32(buffer + 8, static_cast<uint32_t>(p1));
    write_le32(buffer + 12, static_cast<uint32_t>(p2));
    write_le32(buffer + 16, static_cast<uint32_t>(p3));
    write_le32(buffer + 20, static_cast<uint32_t>(p4));
    // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes.
    if (n) std::memcpy(buffer + HW_MONITOR_HEADER_SIZE, data, n);
    length = HW_MONITOR_HEADER_SIZE + n;
}

void hw_monitor::execute_usb_command(const uint8_t* packet, size_t size, int timeout_ms, bool require_response,
                                     uint32_t& opcode, uint8_t* reply, size_t& reply_size) const {
    const std::vector<uint8_t> out(packet, packet + size);
    const auto in = transfer_->send_receive(out, timeout_ms, require_response);
    // Whatever came back is dropped and `opcode` keeps the caller's value.
    if (!require_response) {
        reply_size = 0;
        return;
    }
    // A caller without room for a reply gets no checks either: the exchange has been made and that
    // is enough.
    if (!reply || reply_size == 0) return;
    // The opcode echo takes four bytes, so a shorter reply could not be read below.
    if (in.size() < 4) throw invalid_value_exception("Incomplete bulk usb transfer!");
    if (in.size() > HW_MONITOR_BUFFER_SIZE) throw invalid_value_exception("Out buffer is greater than max buffer size!");
    opcode = read_le32(in.data());
    // `reply_size` still holds the buffer's capacity here and becomes the reply's length on the
    // next line. The buffer of send_hw_monitor_command has the maximum size, so this check matters
    // only for smaller ones.
    if (in.size() > reply_size) throw invalid_value_exception("bulk transfer failed - user buffer too small");
    reply_size = in.size();
    std::memcpy(reply, in.data(), in.size());
}

void hw_monitor::update_cmd_details(hwmon_cmd_details& details, size_t reply_size, const uint8_t* reply) {
    details.received_command_data_length = reply_size;
    if (details.one_direction) return;
    // Guards the subtraction below against wrapping. A reply of exactly four bytes is valid and
    // means no data.
    if (reply_size < 4) throw invalid_value_exception("received incomplete response to usb command");
    std::memcpy(details.received_opcode, reply, 4);
    // Replaces the total set above with the data length alone: a 12-byte reply leaves 8.
    details.received_command_data_length = reply_size - 4;
    std::memcpy(details.received_command_data, reply + 4, details.received_command_data_length);
}

// The reply buffer starts uninitialised, and only its first `reply_size` bytes are read
// afterwards. The local `opcode` is dropped; send checks the copy kept in `details`.
void hw_monitor::send_hw_monitor_command(hwmon_cmd_details& details) const {
    uint8_t reply[HW_MONITOR_BUFFER_SIZE];
    size_t reply_size = sizeof(reply);
    uint32_t opcode = 0;
    execute_usb_command(details.send_buffer, details.size_of_send_buffer, details.timeout_ms,
                        !details.one_direction, opcode, reply, reply_size);
    update_cmd_details(details, reply_size, reply);
}

std::vector<uint8_t> hw_monitor::send(const command& cmd) const {
    // Has to happen here, since fill_usb_buffer would shorten the data without a word.
    if (cmd.data.size() > HW_MONITOR_BUFFER_SIZE)
        throw invalid_value_exception(to_string() << "Firmware command data size " << cmd.data.size()
                                                  << " exceeds permitted limit " << HW_MONITOR_BUFFER_SIZE);
    hwmon_cmd_details details;
    details.one_direction = !cmd.require_response;
    details.timeout_ms = cmd.timeout_ms;
    fill_usb_buffer(cmd.cmd, cmd.param1, cmd.param2, cmd.param3, cmd.param4, cmd.data.data(), cmd.data.size(),
                    details.send_buffer, details.size_of_send_buffer);
    send_hw_monitor_command(details);
    if (details.one_direction) return {};

    const uint32_t received = read_le32(details.received_opcode);
    // All 32 bits are compared, so opcode 0x10 needs the echo 10 00 00 00. The received word is
    // printed as signed: FF FF FF FF shows as -1.
    if (received != cmd.cmd)
        throw invalid_value_exception(to_string() << "OpCodes do not match! Sent " << static_cast<uint32_t>(cmd.cmd)
                                                  << " but received " << static_cast<int32_t>(received) << "!");
    return {details.received_command_data, details.received_command_data + details.received_command_data_length};
}

// A command that wants no response yields an empty reply, so it throws here for any `fields_end`
// above 0.
std::vector<uint8_t> hw_monitor::send(const command& cmd, size_t fields_end) const {
    auto reply = send(cmd);
    check_reply_fields(cmd.cmd, reply.size(), fields_end);
    return reply;
}

void hw_monitor::check_reply_fields(uint8_t opcode, size_t reply_size, size_t fields_end) {
    if (reply_size >= fields_end) return;
    // The opcode is widened because a uint8_t would print as a character; std::dec keeps the sizes
    // after it out of hex. Opcode 16 reads "16 (0x10)".
    throw invalid_value_exception(to_string() << "Firmware command " << static_cast<unsigned>(opcode) << " (0x"
                                              << std::hex << static_cast<unsigned>(opcode) << std::dec
                                              << "): reply too short, " << reply_size << " bytes where "
                                              << fields_end << " are read");
}

std::vector<uint8_t> hw_monitor::send(const std::vector<uint8_t>& packet) const {
    check_raw_packet(packet);
    return transfer_->send_receive(packet, HW_MONITOR_DEFAULT_TIMEOUT_MS, true);
}

void hw_monitor::get_gvd(size_t size, uint8_t* buffer, uint8_t gvd_cmd) const {
    const auto data = send(command(gvd_cmd));
    // A reply shorter than `size` leaves the rest of the buffer untouched, and the caller is not
    // told how much was written.
    const size_t n = std::min(size, data.size());
    if (n) std::memcpy(buffer, data.data(), n);
}

std::vector<uint8_t> hw_monitor::read_version_block(uint8_t gvd_cmd, size_t offset, size_t field_room,
                                                    size_t field_size) const {
    check_version_offset(offset, field_room);
    // The offset counts from the data after the opcode echo: offset 12 with a 4-byte field needs
    // 16 data bytes. The sum cannot overflow, as the offset was limited just above.
    return send(command(gvd_cmd), offset + field_size);
}

std::string hw_monitor::get_firmware_version_string(uint8_t gvd_cmd, size_t offset) const {
    // The offset must leave 8 bytes in the block, yet the reply need hold only the 4 that are
    // read.
    const auto block = read_version_block(gvd_cmd, offset, VERSION_FIELD_ROOM, FIRMWARE_VERSION_SIZE);
    std::ostringstream text;
    // The index is signed so that the loop can end below zero.
    for (int i = 3; i >= 0; --i) {
        text << static_cast<unsigned>(block[offset + static_cast<size_t>(i)]);
        if (i) text << '.';
    }
    return text.str();
}

std::string hw_monitor::get_module_serial_string(uint8_t gvd_cmd, size_t offset) const {
    const auto block = read_version_block(gvd_cmd, offset, VERSION_FIELD_ROOM, MODULE_SERIAL_SIZE);
    std::ostringstream text;
    text << std::hex << std::setfill('0');
    // setw applies to one output only and is repeated per byte, while hex and the fill stay set;
    // without them 0C would lose its leading zero.
    for (size_t i = 0; i < MODULE_SERIAL_SIZE; ++i) text << std::setw(2) << static_cast<unsigned>(block[offset + i]);
    return text.str();
}

bool hw_monitor::is_camera_locked(uint8_t gvd_cmd, size_t offset) const {
    // Any nonzero byte counts as locked.
    return read_version_block(gvd_cmd, offset, 1, 1)[offset] != 0;
}

}  // namespace liborvix
