// Seeds of the firmware-reply target: what the simulated cameras answer to each command, over the
// bulk interface and over the extension-unit control, as sent and with the echo kept by the
// target; then the camera's faults (a 3-byte reply, a wrong echo, the echo alone, a cut, long or
// oversized payload, a bad length word) and an error code in the echo's place.
#include <optional>
#include <stdexcept>
#include <string>

#include "camera-model.h"
#include "fuzz/hw_monitor_input.h"
#include "fuzz/seed_driver.h"
#include "usbsim.h"

namespace ox2_fuzz {

namespace {

using ox2_cameras::bytes;
using ox2_cameras::fault;

uint16_t pid_of(camera_family family) {
    switch (family) {
    case camera_family::coded_light:
        return ox2_cameras::coded_light_pid;
    case camera_family::lidar:
        return ox2_cameras::lidar_pid;
    case camera_family::stereo:
        break;
    }
    return ox2_cameras::stereo_pids().front();
}

// The camera's answer to `command` (its first exchange), with `injected` the fault it makes.
bytes reply_to(const firmware_command& command, bool over_xu, std::optional<fault> injected = std::nullopt) {
    ox2_cameras::camera_model camera(pid_of(command.family));
    if (injected) camera.inject_fault(command.opcode, *injected);
    bytes packet = usbsim::build_fw_packet(command.opcode, {command.param1, command.param2, 0, 0});
    if (!over_xu) {
        const auto reply = camera.transfer(packet);
        if (!reply) throw std::logic_error(std::string("no answer to ") + command.name);
        return *reply;
    }
    packet.resize(xu_control_size);
    bytes control(xu_control_size);
    if (!camera.write_command_control(packet.data(), packet.size()) ||
        !camera.read_command_reply(control.data(), control.size()))
        throw std::logic_error(std::string("no control reply to ") + command.name);
    return control;
}

size_t index_of(const std::string& name) {
    for (size_t i = 0; i < firmware_command_count; ++i)
        if (name == firmware_commands[i].name) return i;
    throw std::logic_error("no command " + name);
}

named_seed seed(const std::string& name, size_t command, bool over_xu, bool echo, const bytes& reply) {
    bytes input{reply_selector(command, over_xu, echo)};
    input.insert(input.end(), reply.begin(), reply.end());
    return {name + (over_xu ? "-xu" : "") + (echo ? "-echoed" : ""), input};
}

}  // namespace

std::vector<named_seed> fuzz_seeds() {
    std::vector<named_seed> seeds;
    for (size_t i = 0; i < firmware_command_count; ++i)
        for (bool over_xu : {false, true}) {
            const bytes reply = reply_to(firmware_commands[i], over_xu);
            for (bool echo : {false, true}) seeds.push_back(seed(firmware_commands[i].name, i, over_xu, echo, reply));
        }

    struct faulty {
        const char* command;
        fault kind;
        const char* name;
        bool over_xu;
    };
    const faulty faults[] = {
        {"roi-read", fault::three_bytes, "three-bytes", false},
        {"mems-temperature", fault::wrong_echo, "wrong-echo", false},
        {"depth-units", fault::empty_payload, "echo-alone", false},
        {"advanced-group-8", fault::empty_payload, "echo-alone", true},
        {"motion-firmware-version", fault::cut_payload, "cut", false},
        {"coded-light-calibration", fault::cut_payload, "cut", false},
        {"advanced-group-0", fault::cut_payload, "cut", true},
        {"coefficients-table", fault::long_payload, "long", false},
        {"lidar-serial", fault::oversize, "oversize", false},
        {"stereo-serial", fault::xu_length_word, "length-word", true},
    };
    for (const faulty& f : faults) {
        const size_t command = index_of(f.command);
        seeds.push_back(seed(std::string(f.command) + "-" + f.name, command, f.over_xu, false,
                             reply_to(firmware_commands[command], f.over_xu, f.kind)));
    }

    // The advanced mode's error code -1 where the echo belongs.
    const size_t group = index_of("advanced-group-0");
    bytes error_code = reply_to(firmware_commands[group], false);
    for (size_t i = 0; i < 4; ++i) error_code[i] = 0xFF;
    seeds.push_back(seed("advanced-group-0-error-code", group, false, false, error_code));
    return seeds;
}

}  // namespace ox2_fuzz
