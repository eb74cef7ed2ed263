// The options both examples share for backend call recording:
//
//     --record-calls FILE SECTION [size|compressed|raw]   record every call into the library's
//                                                         platform layer (written at exit)
//     --replay-calls FILE SECTION                         replay such a section, no camera needed
//
// A replay works only while the program makes exactly the recorded calls: replay the same
// program with the same arguments.
#pragma once
#include <cstring>
#include <string>

#include "liborvix2/ox2.hpp"

struct call_recording_options {
    enum class use { live, record, replay } kind = use::live;
    std::string file, section;
    ox2_recording_mode mode = OX2_RECORDING_MODE_COMPRESSED;

    static constexpr const char* usage = "[--record-calls FILE SECTION [size|compressed|raw] | --replay-calls FILE SECTION]";

    // Consumes the option at argv[i] (advancing i past its values); false when it is not one of
    // these or its values are missing.
    bool parse(int argc, char** argv, int& i) {
        const std::string arg = argv[i];
        if ((arg != "--record-calls" && arg != "--replay-calls") || i + 2 >= argc) return false;
        kind = arg == "--record-calls" ? use::record : use::replay;
        file = argv[++i];
        section = argv[++i];
        if (kind == use::record && i + 1 < argc) {
            const std::string value = argv[i + 1];
            if (value == "size") mode = OX2_RECORDING_MODE_SIZE_ONLY;
            else if (value == "compressed") mode = OX2_RECORDING_MODE_COMPRESSED;
            else if (value == "raw") mode = OX2_RECORDING_MODE_RAW;
            else return true;
            ++i;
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
