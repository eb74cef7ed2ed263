// Lists every connected device: its camera information, its sensors with their options (value and
// range) and their stream profiles.
//
//     ox2-enumerate                 all devices
//     ox2-enumerate --short         one line per device
//     ox2-enumerate --file FILE     the recorded file's device listed with the others
//     ox2-enumerate ... --record-calls FILE SECTION [size|compressed|raw]
//     ox2-enumerate ... --replay-calls FILE SECTION
//     ox2-enumerate -h | --help     the usage
#include <cstdio>
#include <memory>
#include <string>

#include "../call-recording-options.h"
#include "liborvix2/ox2.hpp"

namespace {

// Walks the whole enumeration and asks for a value only after the device says it supports it.
void print_info(const ox2::device& dev) {
    for (int i = 0; i < OX2_CAMERA_INFO_COUNT; ++i) {
        const auto info = static_cast<ox2_camera_info>(i);
        if (dev.supports(info)) std::printf("  %-28s %s\n", ox2_camera_info_to_string(info), dev.get_info(info));
    }
}

// The header waits for the first supported option, so a sensor without options gets a single line
// instead of an empty table.
void print_options(const ox2::sensor& s) {
    bool header = false;
    for (int i = 0; i < OX2_OPTION_COUNT; ++i) {
        const auto option = static_cast<ox2_option>(i);
        if (!s.supports(option)) continue;
        if (!header) {
            std::printf("    %-32s %10s %10s %10s %8s %10s  %s\n", "Option", "Value", "Min", "Max", "Step", "Default",
                        "Description");
            header = true;
        }
        // Two levels of failure: the inner try confines a failed read to the value column, so the
        // range is still printed, while the outer one replaces the option's row with the error
        // text. Either way the loop goes on to the next option.
        try {
            const auto range = s.get_option_range(option);
            std::string value = "-";
            try {
                // The value is turned into text first because its column holds either a number or
                // "n/a".
                char text[32];
                std::snprintf(text, sizeof text, "%g", s.get_option(option));
                value = text;
            } catch (const ox2::error&) {
                value = "n/a";  // some options can only be read while streaming
            }
            // A null description is printed as an empty string, since passing null to %s is
            // undefined.
            const char* description = s.get_option_description(option);
            std::printf("    %-32s %10s %10g %10g %8g %10g  %s%s\n", ox2_option_to_string(option), value.c_str(),
                        range.min, range.max, range.step, range.def, description ? description : "",
                        s.is_option_read_only(option) ? " (read-only)" : "");
        } catch (const ox2::error& e) {
            std::printf("    %-32s %s\n", ox2_option_to_string(option), e.what());
        }
    }
    if (!header) std::printf("    (no options)\n");
}

void print_profiles(const ox2::sensor& s) {
    const auto profiles = s.get_stream_profiles();
    if (profiles.empty()) {
        std::printf("    (no stream profiles)\n");
        return;
    }
    std::printf("    %-12s %5s %-14s %11s %5s  %s\n", "Stream", "Index", "Format", "Resolution", "FPS", "Default");
    for (const auto& p : profiles) {
        // The conversion is tested before width and height are asked for; a profile that does not
        // convert keeps "-" as its resolution, others show text such as 1280x720.
        ox2::video_stream_profile video(p);
        char resolution[32] = "-";
        if (video) std::snprintf(resolution, sizeof resolution, "%dx%d", video.width(), video.height());
        std::printf("    %-12s %5d %-14s %11s %5d  %s\n", p.stream_name().c_str(), p.stream_index(),
                    ox2_format_to_string(p.format()), resolution, p.fps(), p.is_default() ? "yes" : "");
    }
}

}  // namespace

// The function try block catches library errors from the whole body, including the calls inside
// the device loop that have no handler of their own, and turns them into exit status 1.
int main(int argc, char** argv) try {
    bool brief = false;
    std::string file;
    call_recording_options calls;
    // Returning false leads to the usage text and status 0. An option that neither this chain nor
    // calls.parse takes ends in unknown, which throws the usage_error that parse_command_line
    // turns into status 2.
    const auto parse = [&](command_line& line) {
        while (line.next()) {
            const std::string option = line.option();
            if (line.asks_for_help()) return false;
            if (option == "--short") brief = true;
            else if (option == "--file") file = line.value();
            else if (!calls.parse(line)) line.unknown();
        }
        return true;
    };
    const std::string usage = std::string("[--short] [--file FILE] ") + call_recording_options::usage;
    // This tests whether a status is present, not its value, so the 0 returned after the help also
    // ends the program here.
    if (const auto status = parse_command_line(argc, argv, usage, parse)) return *status;
    ox2::context ctx = calls.make_context();
    std::unique_ptr<ox2::playback> played;  // listed while it lives
    // Has to come before query_devices for the recorded device to be in the list; the pointer
    // belongs to main's scope so that the playback outlives the loop below.
    if (!file.empty()) played = std::make_unique<ox2::playback>(ctx, file);
    const auto devices = ctx.query_devices();
    if (devices.size() == 0) {
        std::printf("No device connected\n");
        return 0;
    }
    std::printf("%zu device(s) connected\n", devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        ox2::device dev;
        // Taking a device out of the list can throw. Catching it here lets the remaining devices
        // be listed, and the failed one keeps its index in the output. The variable is declared
        // outside the try so that the rest of the loop body can use it.
        try {
            dev = devices[i];
        } catch (const ox2::error& e) {
            std::printf("\nDevice %zu cannot be opened: %s\n", i, e.what());
            continue;
        }
        // Name and serial number are optional: a missing name gets a placeholder, a missing serial
        // number stays blank.
        const char* name = dev.supports(OX2_CAMERA_INFO_NAME) ? dev.get_info(OX2_CAMERA_INFO_NAME) : "(no name)";
        const char* serial = dev.supports(OX2_CAMERA_INFO_SERIAL_NUMBER) ? dev.get_info(OX2_CAMERA_INFO_SERIAL_NUMBER) : "";
        // The short form stops here, before the sensors are queried.
        if (brief) {
            std::printf("%zu  %-30s %s\n", i, name, serial);
            continue;
        }
        std::printf("\nDevice %zu: %s\n", i, name);
        print_info(dev);
        const auto sensors = dev.query_sensors();
        for (size_t j = 0; j < sensors.size(); ++j) {
            const auto& s = sensors[j];
            std::printf("\n  Sensor %zu: %s\n", j,
                        s.supports(OX2_CAMERA_INFO_NAME) ? s.get_info(OX2_CAMERA_INFO_NAME) : "(no name)");
            print_options(s);
            std::printf("\n");
            print_profiles(s);
        }
    }
    return 0;
} catch (const ox2::error& e) {
    std::fprintf(stderr, "%s(%s) failed: %s\n", e.get_failed_function().c_str(), e.get_failed_args().c_str(), e.what());
    return 1;
}
