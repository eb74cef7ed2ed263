// The advanced mode of every stereo model, built last with the device's firmware channel and
// depth sensor: each parameter group travels as the payload of one firmware command.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/advanced_mode.h"
#include "hw-monitor.h"
#include "kt7/advanced_mode/advanced-mode-preset-option.h"
#include "kt7/advanced_mode/advanced-mode-preset.h"
#include "lazy.h"
#include "uvc-sensor.h"

namespace liborvix {

class kt7_color_sensor;

enum EtAdvancedModeRegGroup : uint32_t {
#define OX2_ADVANCED_MODE_GROUP_ID(name, record, id) advanced_mode_group_##name = id,
    OX2_ADVANCED_MODE_GROUPS(OX2_ADVANCED_MODE_GROUP_ID)
#undef OX2_ADVANCED_MODE_GROUP_ID
};

class kt7_advanced_mode_base : public kt7_advanced_mode_interface {
public:
    using pause_function = std::function<void(std::chrono::milliseconds)>;
    // Nothing is sent to the camera here.
    kt7_advanced_mode_base(std::shared_ptr<hw_monitor> hwm, uvc_sensor& depth_sensor);
    // Takes the preset option's hook off the depth sensor, which the device may outlive.
    ~kt7_advanced_mode_base() override;

    void create_snapshot(std::shared_ptr<kt7_advanced_mode_interface>&) const override {}
    void enable_recording(std::function<void(const kt7_advanced_mode_interface&)>) override {}

    bool is_enabled() const override;
    void toggle_advanced_mode(bool enable) override;
    void apply_preset(const std::vector<platform::stream_profile>& profiles, ox2_ox700_visual_preset preset,
                      uint16_t product_id, const firmware_version& fw) override;
    // Refuses as `apply_preset` does a preset that the product or its firmware cannot take; the
    // presets whose table follows the stream resolution pass, whatever will stream.
    static void check_preset_supported(ox2_ox700_visual_preset preset, uint16_t product_id,
                                       const firmware_version& fw);

#define OX2_ADVANCED_MODE_GETTER(name, record, id) void get_##name(record* out, int mode) const override;
    OX2_ADVANCED_MODE_GROUPS(OX2_ADVANCED_MODE_GETTER)
#undef OX2_ADVANCED_MODE_GETTER
#define OX2_ADVANCED_MODE_SETTER(name, record, id) void set_##name(const record& in) override;
    OX2_ADVANCED_MODE_GROUPS(OX2_ADVANCED_MODE_SETTER)
#undef OX2_ADVANCED_MODE_SETTER

    // Outside advanced mode both refuse with wrong_api_call_sequence_exception; a loaded preset
    // makes the visual preset read custom.
    std::vector<uint8_t> serialize_json() const override;
    void load_json(const std::string& content) override;

    // One group's exchange; `set` ends with the camera's settling pause.
    template <class T>
    T get(EtAdvancedModeRegGroup id, int mode) const;
    template <class T>
    void set(const T& in, EtAdvancedModeRegGroup id) const;

    // The whole state; `set_all` leaves the visual preset alone and stops at the first failure.
    preset get_all() const;
    void set_all(const preset& p);

    // One sensor control each: a getter fills the record only from a supported option, a setter
    // applies only a record that was set.
#define OX2_PRESET_CONTROL_ACCESSORS(name, record, option) \
    void get_##name(record* out) const;                     \
    void set_##name(const record& in);
    OX2_PRESET_DEPTH_CONTROLS(OX2_PRESET_CONTROL_ACCESSORS)
    OX2_PRESET_COLOR_CONTROLS(OX2_PRESET_CONTROL_ACCESSORS)
#undef OX2_PRESET_CONTROL_ACCESSORS

    // Replaces the pause after each group write (tests count pauses instead of waiting).
    void replace_pause(pause_function pause) { pause_ = std::move(pause); }

    std::vector<uint8_t> send_receive(const std::vector<uint8_t>& packet) const;
    std::vector<uint8_t> encode_command(uint32_t opcode, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0,
                                        uint32_t p4 = 0, const std::vector<uint8_t>& payload = {}) const;
    // The reply's payload after its opcode echo, once the echo is checked.
    static std::vector<uint8_t> assert_no_error(uint32_t opcode, const std::vector<uint8_t>& reply);
    static uint32_t pack(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);

protected:
    std::shared_ptr<hw_monitor> hw_monitor_;
    uvc_sensor& depth_sensor_;

private:
    bool query_advanced_mode() const;
    kt7_color_sensor* find_color_sensor() const;

    lazy<kt7_color_sensor*> color_sensor_;
    lazy<bool> enabled_;
    std::shared_ptr<advanced_mode_preset_option> preset_option_;
    pause_function pause_;
};

}  // namespace liborvix
