// The options both examples share for backend call recording:
//
//     --record-calls FILE SECTION [size|compressed|raw]   record every call into the library's
//                                                         platform layer (written at exit)
//     --replay-calls FILE SECTION                         replay such a section, no camera needed
//
// A replay works only while the program makes exactly the recorded calls: replay the same
// program with the same arguments.
#pragma once
#include <string>

#include "command-line.h"
#include "liborvix2/ox2.hpp"

struct call_recording_options {
    enum class use { live, record, replay } kind = use::live;
    std::string file, section;
    ox2_recording_mode mode = OX2_RECORDING_MODE_COMPRESSED;

    static constexpr const char* usage = "[--record-calls FILE SECTION [size|compressed|raw] | --replay-calls FILE SECTION]";

    // Takes the current option of `line` with its values; false when it is not one of these.
    bool parse(command_line& line) {
        const std::string option = line.option();
        if (option != "--record-calls" && option != "--replay-calls") return false;
        if (kind != use::live) throw usage_error("--record-calls and --replay-calls cannot go together");
        kind = option == "--record-calls" ? use::record : use::replay;
        file = line.value();
        section = line.value();
        if (kind == use::record) {
            const std::string value = line.optional_value();
            if (value == "size") mode = OX2_RECORDING_MODE_SIZE_ONLY;
            else if (value == "raw") mode = OX2_RECORDING_MODE_RAW;
            else if (!value.empty() && value != "compressed")
                throw usage_error("--record-calls: \"" + value + "\" is not size, compressed or raw");
        }
        return true;
    }

    ox2::context make_context() const {
        switch (kind) {
        case use::record:
            return ox2::recording_context(file, section, mode);
        case use::replay:
            return ox2::mock_context(file, section);
        default:
            return ox2::context();
        }
    }
};
