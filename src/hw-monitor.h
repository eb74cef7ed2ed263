// The firmware command channel: vendor command packets (opcode, four parameters, data) sent
// through a command transfer, with the replies checked for length and opcode echo.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend.h"

namespace liborvix {

class uvc_sensor;

// Largest data block of a command and largest reply.
constexpr size_t HW_MONITOR_BUFFER_SIZE = 1024;
// Length, magic, opcode and four parameters.
constexpr size_t HW_MONITOR_HEADER_SIZE = 24;
constexpr uint16_t HW_MONITOR_MAGIC = 0xCDAB;
constexpr int HW_MONITOR_DEFAULT_TIMEOUT_MS = 5000;

// One firmware command; the opcodes belong to the camera families.
struct command {
    uint8_t cmd;
    int32_t param1;
    int32_t param2;
    int32_t param3;
    int32_t param4;
    std::vector<uint8_t> data;
    int timeout_ms = HW_MONITOR_DEFAULT_TIMEOUT_MS;
    bool require_response = true;

    explicit command(uint8_t opcode, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0, int32_t p4 = 0,
                     int timeout = HW_MONITOR_DEFAULT_TIMEOUT_MS, bool response = true)
        : cmd(opcode), param1(p1), param2(p2), param3(p3), param4(p4), timeout_ms(timeout),
          require_response(response) {}
};

// Serialises the commands of one device and keeps the UVC interface that carries its streams
// powered while a command runs. Shared by the device and its channels.
class locked_transfer {
public:
    locked_transfer(std::shared_ptr<platform::command_transfer> command_transfer, uvc_sensor& sensor)
        : command_transfer_(std::move(command_transfer)), sensor_(sensor) {}

    // The same thread may nest commands (the mutex is recursive).
    std::vector<uint8_t> send_receive(const std::vector<uint8_t>& data,
                                      int timeout_ms = HW_MONITOR_DEFAULT_TIMEOUT_MS,
                                      bool require_response = true);

    // Fails as the last exchange did when that one found the camera disconnected: for answers a
    // device keeps from earlier exchanges. Does not wait for a command in progress.
    void check_connected() const;

private:
    std::shared_ptr<platform::command_transfer> command_transfer_;
    uvc_sensor& sensor_;
    std::recursive_mutex mutex_;
    // The message of the disconnection the last exchange met; empty after one that went through.
    mutable std::mutex disconnection_mutex_;
    std::string disconnection_;
};

class hw_monitor {
public:
    explicit hw_monitor(std::shared_ptr<locked_transfer> transfer) : transfer_(std::move(transfer)) {}

    // Sends the command and returns the reply's data after the opcode echo (empty when the command
    // wants no response). Data over HW_MONITOR_BUFFER_SIZE bytes is refused, never truncated.
    std::vector<uint8_t> send(const command& cmd) const;
    // The same for a reader that takes fields from the first `fields_end` bytes of the data: a
    // shorter reply is refused ("reply too short", naming the command), never read as zeros.
    std::vector<uint8_t> send(const command& cmd, size_t fields_end) const;
    // The check itself, for a reply already at hand.
    static void check_reply_fields(uint8_t opcode, size_t reply_size, size_t fields_end);
    // Throws CAMERA_DISCONNECTED when the last command found the camera gone (locked_transfer).
    void check_connected() const { transfer_->check_connected(); }

    // Sends a packet the caller built and returns the raw reply, opcode echo included, unchecked.
    // A packet shorter than the header, with more than HW_MONITOR_BUFFER_SIZE data bytes or whose
    // length word is not its size less 4 is refused with invalid_value_exception, unsent.
    std::vector<uint8_t> send(const std::vector<uint8_t>& packet) const;

    // Reads the version block of opcode `gvd_cmd` into `buffer` (at most `size` bytes).
    void get_gvd(size_t size, uint8_t* buffer, uint8_t gvd_cmd) const;
    // Four bytes at `offset`, most significant first: 0F 00 05 05 reads "5.5.0.15".
    std::string get_firmware_version_string(uint8_t gvd_cmd, size_t offset) const;
    // Six bytes at `offset` as lower-case hex: 12 AB 0C 34 56 78 reads "12ab0c345678".
    std::string get_module_serial_string(uint8_t gvd_cmd, size_t offset) const;
    bool is_camera_locked(uint8_t gvd_cmd, size_t offset) const;

    // Writes the packet (header and `data_size` data bytes) into `buffer`, which holds at least
    // HW_MONITOR_HEADER_SIZE + data_size bytes; `length` receives the packet's length.
    static void fill_usb_buffer(uint32_t opcode, int32_t p1, int32_t p2, int32_t p3, int32_t p4,
                                const uint8_t* data, size_t data_size, uint8_t* buffer, size_t& length);

private:
    // One command's packet and its reply, split into opcode echo and data.
    struct hwmon_cmd_details {
        bool one_direction = false;
        uint8_t send_buffer[HW_MONITOR_HEADER_SIZE + HW_MONITOR_BUFFER_SIZE] = {};
        size_t size_of_send_buffer = 0;
        int timeout_ms = HW_MONITOR_DEFAULT_TIMEOUT_MS;
        uint8_t received_opcode[4] = {};
        uint8_t received_command_data[HW_MONITOR_BUFFER_SIZE] = {};
        size_t received_command_data_length = 0;
    };

    // One exchange; the reply (at most `reply_size` bytes) goes to `reply`, and `reply_size`
    // becomes its length. A command that wants no reply leaves `reply_size` 0.
    void execute_usb_command(const uint8_t* packet, size_t size, int timeout_ms, bool require_response,
                             uint32_t& opcode, uint8_t* reply, size_t& reply_size) const;
    void send_hw_monitor_command(hwmon_cmd_details& details) const;
    static void update_cmd_details(hwmon_cmd_details& details, size_t reply_size, const uint8_t* reply);
    // The version block, after checking that `field_room` bytes fit from `offset` in a block of
    // HW_MONITOR_BUFFER_SIZE bytes and that the reply holds the `field_size` bytes read there.
    std::vector<uint8_t> read_version_block(uint8_t gvd_cmd, size_t offset, size_t field_room,
                                            size_t field_size) const;

    std::shared_ptr<locked_transfer> transfer_;
};

}  // namespace liborvix
