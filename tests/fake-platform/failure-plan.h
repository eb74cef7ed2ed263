// Failure injection shared by the fakes: "the n-th next call of `operation` fails".
#pragma once
#include <map>
#include <mutex>
#include <string>

#include "exceptions.h"

namespace ox2_test {

class failure_plan {
public:
    // The `nth` next call (1 = the very next) of `operation` fails.
    void inject(const std::string& operation, int nth = 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        countdown_[operation] = nth;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        countdown_.clear();
    }
    // Counts one call of `operation`; true when this is the call that must fail.
    bool should_fail(const std::string& operation) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = countdown_.find(operation);
        if (it == countdown_.end()) return false;
        if (--it->second > 0) return false;
        countdown_.erase(it);
        return true;
    }
    // Throws the backend error a real device would raise, when this call must fail.
    void throw_if_planned(const std::string& operation) {
        if (should_fail(operation))
            throw liborvix::backend_exception("fake " + operation + " failure", OX2_EXCEPTION_TYPE_BACKEND);
    }

private:
    std::mutex mutex_;
    std::map<std::string, int> countdown_;
};

}  // namespace ox2_test
