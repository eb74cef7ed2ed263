// The wrapper every recorded operation runs in: a failure is stored as a call of the operation's
// key with its text, then passed on unchanged.
#pragma once
#include <exception>

#include "mock/recording.h"

namespace liborvix {
namespace platform {

template <class Operation>
auto run_recorded(recording& store, lookup_key key, Operation&& operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const std::exception& e) {
        store.add_call(key, [&](call& c) {
            c.had_errors = true;
            c.txt = e.what();
        });
        throw;
    } catch (...) {
        store.add_call(key, [](call& c) {
            c.had_errors = true;
            c.txt = "Unknown exception has occurred!";
        });
        throw;
    }
}

}  // namespace platform
}  // namespace liborvix
