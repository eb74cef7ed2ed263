// The text of the exception a call throws, so tests can compare the messages callers see.
#pragma once
#include <exception>
#include <functional>
#include <string>

namespace ox2_test {

inline std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

}  // namespace ox2_test
