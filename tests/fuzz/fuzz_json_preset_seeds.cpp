// Writes the starting corpus of the JSON preset target: the text of each visual-preset table over
// an all-zero preset with every control present, the texts of groups of random bytes and of 0xFF
// bytes (NaN floats, integers at their top), and a few hand-made presets of other shapes.
//   ox2-fuzz-json-preset-seeds DIR   -> DIR/*.json
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "fuzz/json_preset_inputs.h"
#include "kt7/advanced_mode/advanced-mode-preset-tables.h"

namespace {

void write_file(const std::string& path, const std::string& content) {
    // The stream is a temporary, so it is flushed and closed at the semicolon and the file is
    // complete on return. Binary mode keeps newlines from being translated.
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // The result is ignored so that a run over an existing directory goes on and rewrites its
    // files. Only the last path component is created; its parent must exist.
    mkdir(dir.c_str(), 0755);
    using table_function = void (*)(liborvix::preset&);
    // Each name becomes a file name, so two equal names would leave only the later table's seed.
    const struct {
        const char* name;
        table_function table;
    } tables[] = {
            {"default_700", liborvix::default_700},
            {"default_702", liborvix::default_702},
            {"default_711", liborvix::default_711},
            {"default_722", liborvix::default_722},
            {"default_733", liborvix::default_733},
            {"hand_gesture", liborvix::hand_gesture},
            {"high_res_high_accuracy", liborvix::high_res_high_accuracy},
            {"high_res_high_density", liborvix::high_res_high_density},
            {"high_res_mid_density", liborvix::high_res_mid_density},
            {"mid_res_high_accuracy", liborvix::mid_res_high_accuracy},
            {"mid_res_high_density", liborvix::mid_res_high_density},
            {"mid_res_mid_density", liborvix::mid_res_mid_density},
            {"low_res_high_accuracy", liborvix::low_res_high_accuracy},
            {"low_res_high_density", liborvix::low_res_high_density},
            {"low_res_mid_density", liborvix::low_res_mid_density},
            {"k713_remove_ir", liborvix::k713_remove_ir},
            {"k764_remove_ir", liborvix::k764_remove_ir},
    };
    for (const auto& t : tables) {
        // A fresh preset per table keeps one table's values out of the next one's text. The table
        // runs second, so its values replace the starting ones.
        liborvix::preset p = ox2_fuzz::every_control_present();
        t.table(p);
        const auto text = liborvix::generate_json(p);
        write_file(dir + "/" + t.name + ".json", std::string(text.begin(), text.end()));
    }
    // The fixed seed makes each run write the same bytes. The generator lives outside the loop, as
    // one made anew per pass would give groups-1 to groups-4 the same content.
    std::mt19937 random(28);
    for (int i = 0; i <= 4; ++i) {
        liborvix::preset p = ox2_fuzz::every_control_present();
        auto* groups = reinterpret_cast<uint8_t*>(&p);
        // Stops short of laser_state, so that field and those after it keep what
        // every_control_present set. Pass 0 fills with 0xFF and draws nothing; passes 1 to 4 keep
        // the low 8 bits of each draw.
        for (size_t at = 0; at < offsetof(liborvix::preset, laser_state); ++at)
            groups[at] = i == 0 ? 0xFF : static_cast<uint8_t>(random());
        const auto text = liborvix::generate_json(p);
        write_file(dir + "/groups-" + std::to_string(i) + ".json", std::string(text.begin(), text.end()));
    }
    // Numbers, twins, ignored keys and the other top-level values.
    write_file(dir + "/numbers.json",
               R"({"param-medianthreshold": 16777217, "param-rsmdiffthreshold": 2.5, "param-depthclampmin": "-5.7",)"
               R"( "param-rsmremovethreshold": "1e3", "controls-laserstate": "auto", "stream-fps": 30})");
    write_file(dir + "/twins.json", R"({"param-zunits": "1000", "param-depthunits": "100", "aux-param-depthclampmin": "5",)"
                                    R"( "param-depthclampmin": "7", "param-censususize": "3"})");
    // An object without keys, then two texts that are valid JSON but no objects.
    write_file(dir + "/empty.json", "{}");
    write_file(dir + "/null.json", "null");
    write_file(dir + "/array.json", "[]");
    return 0;
}
