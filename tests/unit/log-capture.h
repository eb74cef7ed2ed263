// Sends every log line of this process to a scratch file for the life of the object, so a test
// can read what the library wrote.
#pragma once
#include <fstream>
#include <string>
#include <vector>

#include "log.h"
#include "unit/scratch-file.h"

namespace ox2_test {

class log_capture {
public:
    log_capture() { liborvix::log_to_file(OX2_LOG_SEVERITY_DEBUG, file_.path().c_str()); }
    ~log_capture() { liborvix::log_to_file(OX2_LOG_SEVERITY_NONE, nullptr); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::vector<std::string> lines() const {
        liborvix::flush_log();
        std::vector<std::string> result;
        std::ifstream in(file_.path());
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }

    // Lines whose message is exactly `message` at the given level name ("ERROR", "WARNING", ...).
    size_t count(const std::string& level, const std::string& message) const {
        size_t n = 0;
        for (const auto& line : lines()) {
            const bool has_level = line.find(" " + level + " ") != std::string::npos;
            const bool ends_with_message = line.size() >= message.size() + 1 &&
                                           line.compare(line.size() - message.size() - 1, std::string::npos,
                                                        " " + message) == 0;
            if (has_level && ends_with_message) ++n;
        }
        return n;
    }

private:
    scratch_file file_{"ox2-log-capture"};
};

}  // namespace ox2_test
