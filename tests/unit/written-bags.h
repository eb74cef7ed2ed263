// The directory where tests write recording files for the independent checker
// (tests/bags/check_bag.py); ctest names it in OX2_WRITTEN_BAGS, and without it those tests skip.
#pragma once
#include <cstdlib>
#include <string>

namespace ox2_test {

inline std::string written_bags() {
    const char* dir = std::getenv("OX2_WRITTEN_BAGS");
    return dir ? dir : "";
}

}  // namespace ox2_test

#define OX2_NEEDS_WRITTEN_BAGS() \
    if (ox2_test::written_bags().empty()) GTEST_SKIP() << "OX2_WRITTEN_BAGS names no directory"
