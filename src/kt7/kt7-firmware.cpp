/*
 * Wraps firmware commands sent over the hardware monitor channel and decodes what comes back. The
 * free functions and the exposure region class build a command, send it and interpret or return
 * the reply, while the notification decoder works on a value it is handed and sends nothing.
 */
#include "kt7/kt7-firmware.h"

#include <stdexcept>
#include <utility>

#include "api.h"
#include "exceptions.h"
#include "kt7/kt7-tables.h"
#include "little-endian.h"
#include "to-string.h"

namespace liborvix {
namespace kt {

bool is_camera_in_advanced_mode(const hw_monitor& channel) {
    const auto reply = channel.send(command{UAMG});
    // Must precede the read of reply[0], which an empty reply does not have.
    if (reply.empty()) throw invalid_value_exception("command result is empty!");
    return reply[0] != 0;
}

std::vector<uint8_t> get_raw_calibration_table(const hw_monitor& channel, calibration_table_id id) {
    return channel.send(command{GETINTCAL, static_cast<int32_t>(id)});
}

}  // namespace kt

notification kt7_notification_decoder::decode(int value) {
    // The low byte alone selects the report, so 0x0105 looks up 5. The notification still carries
    // the full value.
    const auto entry = kt::kt7_fw_error_report.find(static_cast<uint8_t>(value & 0xFF));
    if (entry != kt::kt7_fw_error_report.end())
        return {OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR, value, OX2_LOG_SEVERITY_ERROR, entry->second};
    return {OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR, value, OX2_LOG_SEVERITY_WARN,
            to_string() << "K700 HW report - unresolved type " << value};
}

namespace {
// The camera keeps each bound in 16 bits: a larger one would read back cut to its low bits.
constexpr int largest_region_bound = 0xFFFF;
}  // namespace

void kt7_auto_exposure_roi_method::set(const region_of_interest& roi) {
    const std::pair<const char*, int> bounds[] = {
            {"min_x", roi.min_x}, {"min_y", roi.min_y}, {"max_x", roi.max_x}, {"max_y", roi.max_y}};
    // All four bounds are checked before anything is sent, so a rejected region leaves the
    // camera's setting as it was.
    for (const auto& [name, value] : bounds)
        if (value > largest_region_bound) throw_plain_out_of_range(name);
    // The command takes the y bounds before the x bounds, unlike the list above; get() reads the
    // reply in this same order.
    channel_->send(command{kt::SETAEROI, roi.min_y, roi.max_y, roi.min_x, roi.max_x});
}

region_of_interest kt7_auto_exposure_roi_method::get() const {
    const auto reply = channel_->send(command{kt::GETAEROI});
    // Four bounds of two bytes each make 8 bytes, and the reads below reach up to the last of
    // them.
    if (reply.size() < 8) throw std::runtime_error("Invalid result size!");
    region_of_interest roi;
    roi.min_y = read_le16(reply.data());
    roi.max_y = read_le16(reply.data() + 2);
    roi.min_x = read_le16(reply.data() + 4);
    roi.max_x = read_le16(reply.data() + 6);
    return roi;
}

}  // namespace liborvix
