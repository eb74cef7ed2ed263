/*
 * Tests a path by trying to open it for reading.
 */
#include "file-exists.h"

#include <fstream>

namespace liborvix {

bool file_exists(const char* path) {
    if (!path) return false;
    std::ifstream file(path);
    return file.good();
}

}  // namespace liborvix
