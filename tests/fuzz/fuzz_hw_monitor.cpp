// Fuzz target: a camera's reply of any length to any firmware command the three families send,
// carried by the vendor bulk interface or the stereo depth extension-unit control, through the
// firmware command channel and the reader that takes its fields out: version blocks, calibration
// and EEPROM reads, depth units, the advanced-mode flag, switch and groups, the auto-exposure
// region, temperatures, resets and the raw pass-through. The target works out from the reply
// alone what the library must do: refuse it with the right error (a short reply, a wrong echo, an
// error code in the echo's place, a bad length word), or return values taken from the reply's
// bytes at their places.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bqcam/mq210-commands.h"
#include "exceptions.h"
#include "fake-uvc-device.h"
#include "fuzz/hw_monitor_input.h"
#include "hw-monitor.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "kt7/kt7-firmware.h"
#include "kt7/kt7-motion-calibration.h"
#include "kt7/kt7-options.h"
#include "kt7/kt7-tables.h"
#include "little-endian.h"
#include "timestamp-reader.h"
#include "uvc-options.h"
#include "uvc-sensor.h"

using namespace liborvix;
using ox2_fuzz::firmware_command;
using ox2_fuzz::reply_reader;
using bytes = std::vector<uint8_t>;

namespace {

// --- the camera -----------------------------------------------------------------------------

// Answers every packet with the input's reply; with the echo flag its first four bytes become the
// packet's opcode. Keeps the last packet, to check what the library wrote.
struct camera_side {
    bytes reply;
    bool echo = false;
    bytes last_packet;

    bytes answer_to(const uint8_t* packet, size_t size) {
        last_packet.assign(packet, packet + size);
        bytes answer = reply;
        if (echo && answer.size() >= 4 && size >= 8) std::memcpy(answer.data(), packet + 4, 4);
        return answer;
    }
};

class bulk_interface : public platform::command_transfer {
public:
    explicit bulk_interface(camera_side& camera) : camera_(camera) {}
    bytes send_receive(const bytes& data, int, bool) override { return camera_.answer_to(data.data(), data.size()); }

private:
    camera_side& camera_;
};

// One firmware channel and the family objects that keep it.
struct channel {
    std::shared_ptr<hw_monitor> monitor;
    std::unique_ptr<kt7_advanced_mode_base> advanced;
};

// The depth sensor stays powered for the whole run, so that a command changes no power state.
struct rig {
    rig() {
        ox2_test::fake_uvc_device::control_handlers handlers;
        handlers.set_xu = [this](uint8_t, uint8_t, const uint8_t* data, int length) {
            written = bytes(data, data + length);
            return true;
        };
        handlers.get_xu = [this](uint8_t, uint8_t, uint8_t* data, int length) {
            bytes control = camera.answer_to(written.data(), written.size());
            control.resize(static_cast<size_t>(length));
            std::memcpy(data, control.data(), control.size());
            return true;
        };
        device->set_control_handlers(handlers);
        sensor = std::make_shared<uvc_sensor>("Depth", device, std::unique_ptr<frame_timestamp_reader>(), nullptr);
        powered = std::make_unique<uvc_sensor::power>(sensor);
        bulk = make_channel(std::make_shared<bulk_interface>(camera));
        xu = make_channel(std::make_shared<command_transfer_over_xu>(*sensor, kt::depth_xu, kt::KT7_HWMONITOR));
    }

    channel make_channel(std::shared_ptr<platform::command_transfer> transfer) {
        channel c;
        c.monitor = std::make_shared<hw_monitor>(std::make_shared<locked_transfer>(std::move(transfer), *sensor));
        c.advanced = std::make_unique<kt7_advanced_mode_base>(c.monitor, *sensor);
        c.advanced->replace_pause([](std::chrono::milliseconds) {});
        // The camera is in advanced mode, so that a group write leaves the visual preset custom
        // without asking again.
        camera.reply.assign(ox2_fuzz::xu_control_size, 0);
        camera.reply[4] = 1;
        write_le32(camera.reply.data() + ox2_fuzz::xu_control_size - 4, 1);
        camera.echo = true;
        if (!c.advanced->is_enabled()) __builtin_trap();
        return c;
    }

    camera_side camera;
    bytes written;  // the last extension-unit write
    std::shared_ptr<ox2_test::fake_uvc_device> device = std::make_shared<ox2_test::fake_uvc_device>();
    std::shared_ptr<uvc_sensor> sensor;
    std::unique_ptr<uvc_sensor::power> powered;
    channel bulk, xu;
};

// --- what the reply allows ------------------------------------------------------------------

enum class refusal { none, invalid_value, runtime };

// Walks the exchanges of one command as the camera's reply allows them; the first refusal is
// the outcome the library must give. An empty message allows any text.
class expectation {
public:
    expectation(const bytes& reply, bool echo, bool over_xu) : reply_(reply), echo_(echo), over_xu_(over_xu) {}

    refusal kind = refusal::none;
    std::string message;

    // What the transport hands the channel for a packet of `opcode`.
    bool carried(uint8_t opcode, bytes& out) {
        bytes answer = reply_;
        if (echo_ && answer.size() >= 4) write_le32(answer.data(), opcode);
        if (!over_xu_) {
            out = answer;
            return true;
        }
        answer.resize(ox2_fuzz::xu_control_size);
        const uint32_t length = read_le32(answer.data() + ox2_fuzz::xu_control_size - 4);
        if (length > ox2_fuzz::xu_control_size - 4)
            return refuse(refusal::invalid_value, "Invalid XU reply: data length " + std::to_string(length) +
                                                          " exceeds 1020 bytes");
        out.assign(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(length + 4));
        return true;
    }

    // The payload `hw_monitor::send(command)` returns: the reply after a matching echo.
    bool payload(uint8_t opcode, bytes& out) {
        bytes reply;
        if (!carried(opcode, reply)) return false;
        if (reply.size() < 4) return refuse(refusal::invalid_value, "Incomplete bulk usb transfer!");
        if (reply.size() > HW_MONITOR_BUFFER_SIZE)
            return refuse(refusal::invalid_value, "Out buffer is greater than max buffer size!");
        const uint32_t echo = read_le32(reply.data());
        if (echo != opcode)
            return refuse(refusal::invalid_value, "OpCodes do not match! Sent " + std::to_string(opcode) +
                                                          " but received " +
                                                          std::to_string(static_cast<int32_t>(echo)) + "!");
        out.assign(reply.begin() + 4, reply.end());
        return true;
    }

    // The advanced mode's raw exchange where only the reply's having bytes counts.
    bool answered(uint8_t opcode) {
        bytes reply;
        return answered(opcode, reply);
    }
    bool answered(uint8_t opcode, bytes& reply) {
        return carried(opcode, reply) && (!reply.empty() || refuse(refusal::runtime, "Advanced mode write failed!"));
    }

    // The advanced mode's raw exchange: any word but the opcode in the echo's place is the
    // camera's error code.
    bool advanced_payload(uint8_t opcode, bytes& out) {
        bytes reply;
        if (!answered(opcode, reply)) return false;
        if (reply.size() < 4) return refuse(refusal::runtime, "Incomplete operation result!");
        const uint32_t word = read_le32(reply.data());
        if (word != opcode)
            return refuse(refusal::runtime,
                          "Operation failed with error code=" + std::to_string(static_cast<int32_t>(word)));
        out.assign(reply.begin() + 4, reply.end());
        return true;
    }

    // A reader that takes fields from the first `needed` bytes of the payload.
    bool holds(const bytes& payload, size_t needed, refusal as, std::string text = {}) {
        return payload.size() >= needed || refuse(as, std::move(text));
    }
    bool holds_fields(uint8_t opcode, const bytes& payload, size_t needed) {
        char text[128];
        std::snprintf(text, sizeof(text), "Firmware command %u (0x%x): reply too short, %zu bytes where %zu are read",
                      opcode, opcode, payload.size(), needed);
        return holds(payload, needed, refusal::invalid_value, text);
    }

private:
    bool refuse(refusal as, std::string text) {
        kind = as;
        message = std::move(text);
        return false;
    }

    const bytes& reply_;
    bool echo_, over_xu_;
};

// Runs `call`: it must be refused as expected, or return a value `check` accepts.
template <class Call, class Check>
void expect(const expectation& expected, Call call, Check check) {
    auto refused = [&](refusal as, const char* text) {
        if (expected.kind != as || (!expected.message.empty() && expected.message != text)) __builtin_trap();
    };
    try {
        const auto value = call();
        if (expected.kind != refusal::none) __builtin_trap();
        check(value);
    } catch (const invalid_value_exception& e) {
        if (e.get_exception_type() != OX2_EXCEPTION_TYPE_INVALID_VALUE) __builtin_trap();
        refused(refusal::invalid_value, e.what());
    } catch (const liborvix_exception&) {
        __builtin_trap();  // no other error of the library's family belongs to a bad reply
    } catch (const std::runtime_error& e) {
        refused(refusal::runtime, e.what());
    }
}

template <class Call>
void expect_done(const expectation& expected, Call call) {
    expect(expected, [&] { return (call(), 0); }, [](int) {});
}

void expect_bytes(const bytes& got, const uint8_t* from, size_t size) {
    if (got.size() != size || (size && std::memcmp(got.data(), from, size) != 0)) __builtin_trap();
}

std::string version_text(const bytes& p, size_t at) {
    return std::to_string(p[at + 3]) + "." + std::to_string(p[at + 2]) + "." + std::to_string(p[at + 1]) + "." +
           std::to_string(p[at]);
}

std::string serial_text(const bytes& p, size_t at) {
    char text[13];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x%02x%02x", p[at], p[at + 1], p[at + 2], p[at + 3], p[at + 4],
                  p[at + 5]);
    return text;
}

// --- the commands ---------------------------------------------------------------------------

constexpr size_t depth_table_size = 20;

template <class Record>
void group_read(uint8_t opcode, const channel& c, expectation& e,
                void (kt7_advanced_mode_interface::*getter)(Record*, int) const) {
    bytes p;
    if (e.advanced_payload(opcode, p))
        e.holds(p, sizeof(Record), refusal::runtime, "The camera returned invalid sized result!");
    expect(
            e,
            [&] {
                Record record;
                (c.advanced.get()->*getter)(&record, 0);
                return record;
            },
            [&](const Record& record) {
                // Bytes after the record are the camera's own business.
                expect_bytes(bytes(p.begin(), p.begin() + sizeof(Record)), reinterpret_cast<const uint8_t*>(&record),
                             sizeof(Record));
            });
}

void advanced_group(const firmware_command& fw, const channel& c, expectation& e) {
    switch (fw.param1) {
#define OX2_FUZZ_GROUP(name, record, id)                             \
    case id:                                                         \
        return group_read<record>(fw.opcode, c, e, &kt7_advanced_mode_interface::get_##name);
        OX2_ADVANCED_MODE_GROUPS(OX2_FUZZ_GROUP)
#undef OX2_FUZZ_GROUP
    default:
        __builtin_trap();
    }
}

void depth_units(const firmware_command& fw, rig& r, const channel& c, expectation& e) {
    depth_scale_option units(c.monitor);
    bytes p;
    const bool table = e.payload(fw.opcode, p) &&
                       e.holds(p, depth_table_size, refusal::runtime, "Not enough bytes returned from the firmware!");
    const uint32_t unit = table ? read_le32(p.data()) : 0;
    switch (fw.reader) {
    case reply_reader::depth_units:
        return expect(e, [&] { return units.query(); }, [&](float value) {
            if (value != static_cast<float>(static_cast<double>(static_cast<float>(unit)) * 1e-6)) __builtin_trap();
        });
    case reply_reader::depth_units_range:
        // Minimum and maximum come from the same reply here.
        if (table && e.payload(fw.then, p)) e.holds(p, depth_table_size, refusal::runtime);
        return expect(e, [&] { return units.get_range(); }, [&](const option_range& range) {
            const auto bound = static_cast<float>(unit * 1e-6);
            if (range.min != bound || range.max != bound) __builtin_trap();
        });
    default: {
        bytes ignored;
        if (table) e.payload(fw.then, ignored);
        expect_done(e, [&] { units.set(0.001f); });
        // The table goes back with the new unit and the reply's other fields.
        if (!table) return;
        bytes expected(p.begin(), p.begin() + depth_table_size);
        write_le32(expected.data(), 1000);
        const bytes& sent = r.camera.last_packet;
        if (sent.size() < HW_MONITOR_HEADER_SIZE + depth_table_size || read_le32(sent.data() + 4) != fw.then)
            __builtin_trap();
        expect_bytes(expected, sent.data() + HW_MONITOR_HEADER_SIZE, depth_table_size);
    }
    }
}

void stereo(const firmware_command& fw, rig& r, const channel& c, expectation& e) {
    const hw_monitor& monitor = *c.monitor;
    bytes p;
    switch (fw.reader) {
    case reply_reader::calibration_table:
        e.payload(fw.opcode, p);
        return expect(e, [&] {
            return kt::get_raw_calibration_table(monitor, static_cast<kt::calibration_table_id>(fw.param1));
        }, [&](const bytes& table) { expect_bytes(table, p.data(), p.size()); });
    case reply_reader::motion_eeprom:
        e.payload(fw.opcode, p);
        return expect(e, [&] { return kt::get_tq8_eeprom_raw(monitor); },
                      [&](const bytes& eeprom) { expect_bytes(eeprom, p.data(), p.size()); });
    case reply_reader::stereo_reset:
        e.payload(fw.opcode, p);
        return expect_done(e, [&] { monitor.send(command(kt::HWRST)); });
    case reply_reader::advanced_mode_flag:
        if (e.payload(fw.opcode, p)) e.holds(p, 1, refusal::invalid_value, "command result is empty!");
        return expect(e, [&] { return kt::is_camera_in_advanced_mode(monitor); },
                      [&](bool on) { if (on != (p[0] != 0)) __builtin_trap(); });
    case reply_reader::advanced_mode_query: {
        // A new advanced mode each time: the first answer it gets is kept.
        kt7_advanced_mode_base advanced(c.monitor, *r.sensor);
        if (e.advanced_payload(fw.opcode, p)) e.holds(p, 1, refusal::runtime, "Incomplete operation result!");
        return expect(e, [&] { return advanced.is_enabled(); },
                      [&](bool on) { if (on != (p[0] != 0)) __builtin_trap(); });
    }
    case reply_reader::advanced_mode_switch:
        if (e.answered(fw.opcode)) e.answered(fw.then);
        return expect_done(e, [&] { c.advanced->toggle_advanced_mode(true); });
    case reply_reader::advanced_group_read:
        return advanced_group(fw, c, e);
    case reply_reader::advanced_group_write:
        e.advanced_payload(fw.opcode, p);
        return expect_done(e, [&] { c.advanced->set_depth_control_group({}); });
    case reply_reader::roi_write:
        e.payload(fw.opcode, p);
        return expect_done(e, [&] { kt7_auto_exposure_roi_method(c.monitor).set({1, 2, 3, 4}); });
    case reply_reader::roi_read:
        if (e.payload(fw.opcode, p)) e.holds(p, 8, refusal::runtime, "Invalid result size!");
        return expect(e, [&] { return kt7_auto_exposure_roi_method(c.monitor).get(); },
                      [&](const region_of_interest& roi) {
                          if (roi.min_y != read_le16(p.data()) || roi.max_y != read_le16(p.data() + 2) ||
                              roi.min_x != read_le16(p.data() + 4) || roi.max_x != read_le16(p.data() + 6))
                              __builtin_trap();
                      });
    case reply_reader::raw_packet: {
        uint8_t packet[HW_MONITOR_HEADER_SIZE];
        size_t length = 0;
        hw_monitor::fill_usb_buffer(fw.opcode, 0, 0, 0, 0, nullptr, 0, packet, length);
        e.carried(fw.opcode, p);
        return expect(e, [&] { return monitor.send(bytes(packet, packet + length)); },
                      [&](const bytes& reply) { expect_bytes(reply, p.data(), p.size()); });
    }
    default:
        return depth_units(fw, r, c, e);
    }
}

void coded_light(const firmware_command& fw, const hw_monitor& monitor, expectation& e) {
    bytes p;
    const bool got = e.payload(fw.opcode, p);
    switch (fw.reader) {
    case reply_reader::timestamp_enable:
        return expect_done(e, [&] { bqcam::enable_timestamp(monitor, true, true); });
    case reply_reader::auto_range:
        return expect_done(e, [&] { bqcam::set_auto_range(monitor, {{0, 1, 2, 3, 4, 5, 6, 7, -1, -1}}); });
    case reply_reader::coded_light_calibration: {
        constexpr size_t record_end = bqcam::calibration_record_offset + sizeof(bqcam::camera_calib_params);
        if (got) e.holds(p, record_end, refusal::invalid_value);
        return expect(e, [&] { return bqcam::read_calibration(monitor); },
                      [&](const bqcam::camera_calib_params& record) {
                          expect_bytes(bytes(p.begin() + bqcam::calibration_record_offset, p.begin() + record_end),
                                       reinterpret_cast<const uint8_t*>(&record), sizeof(record));
                      });
    }
    case reply_reader::mems_temperature:
        if (got) e.holds(p, 4, refusal::invalid_value);
        return expect(e, [&] { return bqcam::read_mems_temp(monitor); }, [&](float degrees) {
            if (degrees != static_cast<float>(static_cast<int32_t>(read_le32(p.data()))) / 100.f) __builtin_trap();
        });
    case reply_reader::ir_temperature:
        if (got) e.holds(p, 1, refusal::invalid_value);
        return expect(e, [&] { return bqcam::read_ir_temp(monitor); },
                      [&](int degrees) { if (degrees != static_cast<int8_t>(p[0])) __builtin_trap(); });
    default:
        __builtin_trap();
    }
}

void run(const firmware_command& fw, rig& r, const channel& c, expectation& e) {
    const hw_monitor& monitor = *c.monitor;
    bytes p;
    switch (fw.reader) {
    case reply_reader::version:
        if (e.payload(fw.opcode, p)) e.holds_fields(fw.opcode, p, fw.at + 4);
        return expect(e, [&] { return monitor.get_firmware_version_string(fw.opcode, fw.at); },
                      [&](const std::string& text) { if (text != version_text(p, fw.at)) __builtin_trap(); });
    case reply_reader::serial:
        if (e.payload(fw.opcode, p)) e.holds_fields(fw.opcode, p, fw.at + 6);
        return expect(e, [&] { return monitor.get_module_serial_string(fw.opcode, fw.at); },
                      [&](const std::string& text) { if (text != serial_text(p, fw.at)) __builtin_trap(); });
    case reply_reader::reset_without_reply: {
        // Nothing is read back, whatever the camera sends.
        if (fw.family == ox2_fuzz::camera_family::coded_light)
            return expect_done(e, [&] { bqcam::force_hardware_reset(monitor); });
        command reset(fw.opcode);
        reset.require_response = false;
        return expect(e, [&] { return monitor.send(reset); },
                      [](const bytes& none) { if (!none.empty()) __builtin_trap(); });
    }
    default:
        if (fw.family == ox2_fuzz::camera_family::coded_light) return coded_light(fw, monitor, e);
        return stereo(fw, r, c, e);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static rig r;
    const firmware_command& fw = ox2_fuzz::firmware_commands[(data[0] & 0x3F) % ox2_fuzz::firmware_command_count];
    const bool over_xu = data[0] & ox2_fuzz::over_xu_flag;
    r.camera.reply.assign(data + 1, data + size);
    r.camera.echo = data[0] & ox2_fuzz::echo_flag;
    r.device->clear_journal();
    expectation expected(r.camera.reply, r.camera.echo, over_xu);
    run(fw, r, over_xu ? r.xu : r.bulk, expected);
    return 0;
}
