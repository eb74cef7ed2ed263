/*
 * Reads and writes a stereo camera's parameter groups over the firmware channel and combines them
 * with the sensor controls into one preset. A command is built by encode_command, exchanged by
 * send_receive and checked by assert_no_error, and the get and set templates wrap these steps
 * around a typed record. get_all collects every group and control, and set_all sends them back in
 * an order that respects their dependencies. The group accessors generated at the end use the same
 * templates, but their setters also switch the visual preset to custom. The enabled flag and the
 * colour sensor are looked up on first use.
 */
#include "kt7/advanced_mode/advanced-mode-base.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

#include "kt7/kt7-firmware.h"
#include "little-endian.h"

namespace liborvix {

namespace {
// The depth engine settles for this long after each group write.
constexpr std::chrono::milliseconds group_write_pause{20};
}  // namespace

// The lambdas capture this and run later, so the object must stay at the address where it was
// built.
kt7_advanced_mode_base::kt7_advanced_mode_base(std::shared_ptr<hw_monitor> hwm, uvc_sensor& depth_sensor)
    : hw_monitor_(std::move(hwm)),
      depth_sensor_(depth_sensor),
      color_sensor_([this] { return find_color_sensor(); }),
      enabled_([this] { return query_advanced_mode(); }),
      preset_option_(std::make_shared<advanced_mode_preset_option>(*this, depth_sensor, option_range{0, 6, 1, 0})),
      pause_([](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }) {
    depth_sensor_.register_option(OX2_OPTION_VISUAL_PRESET, preset_option_);
}

kt7_advanced_mode_base::~kt7_advanced_mode_base() { depth_sensor_.open_hook = nullptr; }

std::vector<uint8_t> kt7_advanced_mode_base::send_receive(const std::vector<uint8_t>& packet) const {
    auto reply = hw_monitor_->send(packet);
    // An empty reply is a failure for every command, so callers get at least one byte back.
    if (reply.empty()) throw std::runtime_error("Advanced mode write failed!");
    return reply;
}

std::vector<uint8_t> kt7_advanced_mode_base::encode_command(uint32_t opcode, uint32_t p1, uint32_t p2, uint32_t p3,
                                                            uint32_t p4, const std::vector<uint8_t>& payload) const {
    // The header must have room for at least 24 bytes: two of length, two of magic and five
    // four-byte words. The payload is appended after it, within the capacity reserved here.
    std::vector<uint8_t> packet(HW_MONITOR_HEADER_SIZE);
    packet.reserve(HW_MONITOR_HEADER_SIZE + payload.size());
    // The length leaves out the four bytes that hold the length and the magic. It travels in 16
    // bits, which bounds the payload a packet can describe.
    write_le16(packet.data(), static_cast<uint16_t>(HW_MONITOR_HEADER_SIZE + payload.size() - 4));
    write_le16(packet.data() + 2, HW_MONITOR_MAGIC);
    const uint32_t words[] = {opcode, p1, p2, p3, p4};
    // The opcode lands at offset 4 and the parameters at 8, 12, 16 and 20, each little-endian.
    for (size_t i = 0; i < 5; ++i) write_le32(packet.data() + 4 + 4 * i, words[i]);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

// The first argument becomes the most significant byte: pack(1, 2, 3, 4) is 0x01020304.
uint32_t kt7_advanced_mode_base::pack(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return static_cast<uint32_t>(b0) << 24 | static_cast<uint32_t>(b1) << 16 | static_cast<uint32_t>(b2) << 8 | b3;
}

std::vector<uint8_t> kt7_advanced_mode_base::assert_no_error(uint32_t opcode, const std::vector<uint8_t>& reply) {
    // The echo takes four bytes, so a shorter reply can't be read as a success or as an error
    // code.
    if (reply.size() < 4) throw std::runtime_error("Incomplete operation result!");
    // The echo arrives least significant byte first, hence the reversed arguments: bytes 10 00 00
    // 00 (hex) give 0x10.
    const uint32_t echo = pack(reply[3], reply[2], reply[1], reply[0]);
    // A word other than the opcode sent is reported as a signed error code, so FF FF FF FF reads
    // as -1.
    if (echo != opcode)
        throw std::runtime_error("Operation failed with error code=" + std::to_string(static_cast<int32_t>(echo)));
    return std::vector<uint8_t>(reply.begin() + 4, reply.end());
}

template <class T>
T kt7_advanced_mode_base::get(EtAdvancedModeRegGroup id, int mode) const {
    static_assert(std::is_trivially_copyable<T>::value, "a group record travels as its bytes");
    const auto payload = assert_no_error(
            kt::GET_ADV, send_receive(encode_command(kt::GET_ADV, id, static_cast<uint32_t>(mode))));
    // A longer payload is accepted and its tail ignored; a shorter one would make the copy below
    // read past its end.
    if (payload.size() < sizeof(T)) throw std::runtime_error("The camera returned invalid sized result!");
    T record;
    // The bytes are copied as they came, so the record's layout, padding included, must match what
    // the camera sends.
    std::memcpy(&record, payload.data(), sizeof(T));
    return record;
}

template <class T>
void kt7_advanced_mode_base::set(const T& in, EtAdvancedModeRegGroup id) const {
    static_assert(std::is_trivially_copyable<T>::value, "a group record travels as its bytes");
    const auto* bytes = reinterpret_cast<const uint8_t*>(&in);
    // The group id goes as the first parameter, the other three stay zero, and the record's bytes
    // form the payload.
    assert_no_error(kt::SET_ADV,
                    send_receive(encode_command(kt::SET_ADV, id, 0, 0, 0, std::vector<uint8_t>(bytes, bytes + sizeof(T)))));
    // Reached only once the echo has been checked; a refused write throws without pausing.
    pause_(group_write_pause);
}

bool kt7_advanced_mode_base::query_advanced_mode() const {
    const auto payload = assert_no_error(kt::UAMG, send_receive(encode_command(kt::UAMG)));
    // An echo with no answer behind it is no answer: not cached, the next call asks again.
    if (payload.empty()) throw std::runtime_error("Incomplete operation result!");
    // Any non-zero first byte means that advanced mode is on.
    return payload[0] != 0;
}

// The answer is kept from the first query, but not handed out for a camera found gone since.
bool kt7_advanced_mode_base::is_enabled() const {
    hw_monitor_->check_connected();
    return *enabled_;
}

void kt7_advanced_mode_base::toggle_advanced_mode(bool enable) {
    // The mode is switched before HWRST is sent. An empty reply to the first command throws, so
    // the second is then not sent.
    send_receive(encode_command(kt::EN_ADV, enable ? 1 : 0));
    send_receive(encode_command(kt::HWRST));
}

preset kt7_advanced_mode_base::get_all() const {
    preset p;
#define OX2_READ_GROUP(name, record, id) p.name = get<record>(advanced_mode_group_##name, 0);
    // Expands to one exchange per group, each with mode 0. The first failure throws, and no partly
    // filled preset is returned.
    OX2_ADVANCED_MODE_GROUPS(OX2_READ_GROUP)
#undef OX2_READ_GROUP
    get_laser_power(&p.laser_power);
    get_laser_state(&p.laser_state);
    get_depth_exposure(&p.depth_exposure);
    get_depth_auto_exposure(&p.depth_auto_exposure);
    get_depth_gain(&p.depth_gain);
    get_depth_auto_white_balance(&p.depth_auto_white_balance);
// A control that its sensor doesn't offer keeps the state `preset` gave it, and set_all later goes
// by was_set to decide whether to write it.
#define OX2_READ_CONTROL(name, record, option) get_##name(&p.name);
    OX2_PRESET_COLOR_CONTROLS(OX2_READ_CONTROL)
#undef OX2_READ_CONTROL
    return p;
}

namespace {
// A control that was not set matches no value, neither on nor off, so whatever depends on it is
// skipped.
template <class Control>
bool set_with(const Control& control, int32_t value) {
    return control.was_set && control.value == value;
}
}  // namespace

// Controls that depend on another go after it, and only when that one allows them: laser power
// with the projector on, manual exposure and gain with auto exposure off, manual white balance
// with auto white balance off.
void kt7_advanced_mode_base::set_all(const preset& p) {
    set(p.depth_control_group, advanced_mode_group_depth_control_group);
    set(p.rsm, advanced_mode_group_rsm);
    set(p.rau_support_vector_control, advanced_mode_group_rau_support_vector_control);
    set(p.color_control, advanced_mode_group_color_control);
    set(p.rau_color_thresholds_control, advanced_mode_group_rau_color_thresholds_control);
    set(p.slo_color_thresholds_control, advanced_mode_group_slo_color_thresholds_control);
    set(p.slo_penalty_control, advanced_mode_group_slo_penalty_control);
    set(p.hdad, advanced_mode_group_hdad);
    set_depth_auto_white_balance(p.depth_auto_white_balance);
    set(p.color_correction, advanced_mode_group_color_correction);
    set(p.depth_table_control, advanced_mode_group_depth_table_control);
    set(p.ae_control, advanced_mode_group_ae_control);
    set(p.census_radius, advanced_mode_group_census_radius);

    set_laser_state(p.laser_state);
    // Only state 1, on, lets the power through; with 0 (off) or 2 (auto) it is not written.
    if (p.laser_power.was_set && set_with(p.laser_state, 1)) set_laser_power(p.laser_power);

    set_depth_auto_exposure(p.depth_auto_exposure);
    // Auto exposure has to be known to be off. When the record was not set, gain and exposure are
    // left alone, just as when it is on.
    if (set_with(p.depth_auto_exposure, 0)) {
        set_depth_gain(p.depth_gain);
        set_depth_exposure(p.depth_exposure);
    }

    // The colour setters throw without a colour sensor, but only for a record that was set. A
    // preset read by get_all from a camera without one has none set by a getter, so these calls
    // return early.
    set_color_auto_exposure(p.color_auto_exposure);
    if (set_with(p.color_auto_exposure, 0)) set_color_exposure(p.color_exposure);

    set_color_backlight_compensation(p.color_backlight_compensation);
    set_color_brightness(p.color_brightness);
    set_color_contrast(p.color_contrast);
    set_color_gain(p.color_gain);
    set_color_gamma(p.color_gamma);
    set_color_hue(p.color_hue);
    set_color_saturation(p.color_saturation);
    set_color_sharpness(p.color_sharpness);

    set_color_auto_white_balance(p.color_auto_white_balance);
    if (set_with(p.color_auto_white_balance, 0)) set_color_white_balance(p.color_white_balance);

    set_color_power_line_frequency(p.color_power_line_frequency);
}

// The getter assigns *out after the exchange has succeeded, so a failure leaves the caller's
// record as it was. The setter marks the visual preset custom after the write, so a refused write
// leaves the preset option unchanged.
#define OX2_ADVANCED_MODE_ACCESSORS(name, record, id)                                    \
    void kt7_advanced_mode_base::get_##name(record* out, int mode) const {               \
        *out = get<record>(advanced_mode_group_##name, mode);                           \
    }                                                                                    \
    void kt7_advanced_mode_base::set_##name(const record& in) {                          \
        set(in, advanced_mode_group_##name);                                            \
        preset_option_->set(OX2_OX700_VISUAL_PRESET_CUSTOM);                            \
    }
OX2_ADVANCED_MODE_GROUPS(OX2_ADVANCED_MODE_ACCESSORS)
#undef OX2_ADVANCED_MODE_ACCESSORS

}  // namespace liborvix
