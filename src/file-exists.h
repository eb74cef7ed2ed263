#pragma once

namespace liborvix {

// True when the file can be opened for reading; never creates it. A null path is false.
bool file_exists(const char* path);

}  // namespace liborvix
