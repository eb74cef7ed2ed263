// The library's one logger ("liborvix"). Statements are `LOG_WARNING("a " << b);`.
// A statement composes its message only when some output target takes its level, so per-frame
// debug lines cost one atomic load when logging is off.
#pragma once
#include <atomic>
#include <sstream>
#include <string>

#include "liborvix2/h/ox2_types.h"

namespace liborvix {

// Lowest severity any target currently receives (NONE when all output is off).
extern std::atomic<int> lowest_logged_severity;

inline bool is_logged(ox2_log_severity severity) {
    return static_cast<int>(severity) >= lowest_logged_severity.load(std::memory_order_relaxed);
}

// Writes one line at `severity` with the given call site.
void write_log(ox2_log_severity severity, const char* file, int line, const char* function,
               const std::string& message);

void log_to_console(ox2_log_severity min_severity);
// Writes out lines still buffered for the log file.
void flush_log();
void log_to_file(ox2_log_severity min_severity, const char* file_path);

}  // namespace liborvix

#define OX2_LOG_AT(SEVERITY, EXPRESSION)                                                                  \
    do {                                                                                                  \
        if (::liborvix::is_logged(SEVERITY)) {                                                            \
            std::ostringstream ox2_log_stream_;                                                           \
            ox2_log_stream_ << EXPRESSION;                                                                \
            ::liborvix::write_log(SEVERITY, __FILE__, __LINE__, __PRETTY_FUNCTION__, ox2_log_stream_.str()); \
        }                                                                                                 \
    } while (false)

#define LOG_DEBUG(EXPRESSION) OX2_LOG_AT(OX2_LOG_SEVERITY_DEBUG, EXPRESSION)
#define LOG_INFO(EXPRESSION) OX2_LOG_AT(OX2_LOG_SEVERITY_INFO, EXPRESSION)
#define LOG_WARNING(EXPRESSION) OX2_LOG_AT(OX2_LOG_SEVERITY_WARN, EXPRESSION)
#define LOG_ERROR(EXPRESSION) OX2_LOG_AT(OX2_LOG_SEVERITY_ERROR, EXPRESSION)
#define LOG_FATAL(EXPRESSION) OX2_LOG_AT(OX2_LOG_SEVERITY_FATAL, EXPRESSION)
