/*
 * Builds firmware commands, sends them through the given monitor and decodes the replies, keeping
 * nothing between calls. Temperature replies are checked for length here before their bytes are
 * read, while the calibration reply is checked by parse_calibration.
 */
#include "bqcam/mq210-commands.h"

#include "exceptions.h"
#include "little-endian.h"

namespace liborvix {
namespace bqcam {

namespace {

constexpr int32_t calibration_table = 2;

void append_le16(std::vector<uint8_t>& data, int32_t word) {
    const auto at = data.size();
    // Resizing can move the buffer, so the position is held as an index and data() is taken
    // afterwards.
    data.resize(at + 2);
    write_le16(data.data() + at, static_cast<uint16_t>(word));
}

}  // namespace

command make_auto_range_command(const cam_auto_range_request& request) {
    command cmd(fw_cmd::auto_range, request.words[0], request.words[1]);
    for (int i = 2; i < 8; ++i) append_le16(cmd.data, request.words[i]);
    // For the last two words -1 means absent: with both absent 12 data bytes are appended, with
    // both present 16.
    for (int i = 8; i < 10; ++i)
        if (request.words[i] != -1) append_le16(cmd.data, request.words[i]);
    return cmd;
}

camera_calib_params read_calibration(const hw_monitor& monitor) {
    return parse_calibration(monitor.send(command(fw_cmd::calibration_read, calibration_table)));
}

float read_mems_temp(const hw_monitor& monitor) {
    const auto payload = monitor.send(command(fw_cmd::mems_temperature));
    if (payload.size() < 4) throw invalid_value_exception("Temperature reply too short");
    // The value is signed and counts hundredths: 4250 gives 42.5 and -250 gives -2.5.
    return static_cast<float>(static_cast<int32_t>(read_le32(payload.data()))) / 100.f;
}

int read_ir_temp(const hw_monitor& monitor) {
    const auto payload = monitor.send(command(fw_cmd::ir_temperature));
    if (payload.empty()) throw invalid_value_exception("Temperature reply too short");
    // The byte is signed, so 0xF6 reads as -10.
    return static_cast<int8_t>(payload[0]);
}

void force_hardware_reset(const hw_monitor& monitor) {
    command reset(fw_cmd::hardware_reset);
    reset.require_response = false;
    monitor.send(reset);
}

void enable_timestamp(const hw_monitor& monitor, bool first_flag, bool second_flag) {
    // The flags are sent in reverse order: first_flag true with second_flag false sends 0, then 1.
    monitor.send(command(fw_cmd::timestamp_enable, second_flag ? 1 : 0, first_flag ? 1 : 0));
}

void set_auto_range(const hw_monitor& monitor, const cam_auto_range_request& request) {
    monitor.send(make_auto_range_command(request));
}

}  // namespace bqcam
}  // namespace liborvix
