// A saved JSON preset as text, and how many members it holds (one a line between the braces).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ox2_test {

inline std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline size_t members_in(const std::string& text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines - 1;
}

}  // namespace ox2_test
