// Runs the README's recipes (its C++ blocks other than the first example, gathered into
// readme-recipes.h) on a recording: app FILE.bag FILTERED.ply
#include <liborvix2/ox2.hpp>

#include <cstdio>
#include <string>

#include "readme-recipes.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    {
        ox2::config config;
        config.enable_device_from_file(argv[1]);
        ox2::pipeline pipe;
        pipe.start(config);
        write_filtered_cloud(pipe.wait_for_frames(), argv[2]);
        pipe.stop();
    }
    const int sets = play_once_with_a_seek(argv[1]);
    std::printf("%d frame sets played once with a pause and a seek\n", sets);
    return sets > 1 ? 0 : 1;
}
