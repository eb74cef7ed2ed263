// The files the playback devices of this process read, so that no recording replaces one of them.
#pragma once
#include <string>

namespace liborvix {

// Marks a file as played for the object's life.
class played_file_claim {
public:
    explicit played_file_claim(const std::string& file);
    ~played_file_claim();
    played_file_claim(const played_file_claim&) = delete;
    played_file_claim& operator=(const played_file_claim&) = delete;

private:
    std::string key_;
};

bool is_played_file(const std::string& file);

}  // namespace liborvix
