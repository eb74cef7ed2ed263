#include "log.h"

#include <easylogging++.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "datetime.h"
#include "enum-names.h"
#include "exceptions.h"
#include "to-string.h"

INITIALIZE_EASYLOGGINGPP

namespace liborvix {

std::atomic<int> lowest_logged_severity{OX2_LOG_SEVERITY_NONE};

namespace {

constexpr const char* logger_id = "liborvix";
constexpr const char* line_format = " %datetime{%d/%M %H:%m:%s,%g} %level [%thread] (%fbase:%line) %msg";

// Held while a line is written and while the logger is reconfigured: the logging library reads a
// logger's configuration without its own lock while it writes a line. One plain mutex: the logging
// library writes one line at a time anyway, and a reader-preferring lock would let busy writers
// starve a reconfiguration. Built on first use, so that a line logged while other libraries load
// finds it ready.
std::mutex& configuration_lock() {
    static std::mutex lock;
    return lock;
}

// Whether lines can be appended to `path` (the file is created when missing, as logging would).
bool can_append(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (!file) return false;
    std::fclose(file);
    return true;
}

el::Level to_level(ox2_log_severity severity) {
    switch (severity) {
    case OX2_LOG_SEVERITY_DEBUG: return el::Level::Debug;
    case OX2_LOG_SEVERITY_INFO: return el::Level::Info;
    case OX2_LOG_SEVERITY_WARN: return el::Level::Warning;
    case OX2_LOG_SEVERITY_ERROR: return el::Level::Error;
    default: return el::Level::Fatal;
    }
}

class logger_type {
public:
    logger_type() : filename_(datetime_string() + ".log") {
        // A FATAL line is only a line: a library must never abort its host process.
        el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
        el::Loggers::getLogger(logger_id);
        ox2_log_severity severity;
        if (try_get_log_severity(severity)) {
            try {
                log_to_file(severity, nullptr);
                return;
            } catch (const io_exception&) {
                // A folder it cannot write to leaves the logger off, as without the variable.
            }
        }
        open_def();
    }

    // "OVX_LOG_LEVEL" names a severity (any letter case), read afresh at every call.
    static bool try_get_log_severity(ox2_log_severity& severity) {
        const char* value = std::getenv("OVX_LOG_LEVEL");
        if (!value) return false;
        std::string wanted(value);
        for (auto& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (int i = OX2_LOG_SEVERITY_DEBUG; i < OX2_LOG_SEVERITY_COUNT; ++i) {
            std::string name = get_string(static_cast<ox2_log_severity>(i));
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name == wanted) {
                severity = static_cast<ox2_log_severity>(i);
                return true;
            }
        }
        return false;
    }

    void log_to_console(ox2_log_severity min_severity) {
        std::lock_guard<std::mutex> lock(configuration_lock());
        console_min_ = min_severity;
        open();
    }

    // A file that cannot be opened changes nothing and fails with io_exception.
    void log_to_file(ox2_log_severity min_severity, const char* file_path) {
        std::unique_lock<std::mutex> lock(configuration_lock());
        ox2_log_severity from_environment;
        const auto file_min = try_get_log_severity(from_environment) ? from_environment : min_severity;
        std::string filename = file_path ? std::string(file_path) : filename_;
        if (file_min <= OX2_LOG_SEVERITY_FATAL && !can_append(filename)) {
            const int error = errno;
            lock.unlock();  // the exception logs its message
            throw io_exception(to_string() << "Cannot open the log file \"" << filename
                                           << "\": " << std::strerror(error));
        }
        file_min_ = file_min;
        filename_ = std::move(filename);
        open();
    }

private:
    static el::Configurations base_configuration() {
        el::Configurations configuration;
        configuration.setToDefault();
        configuration.setGlobally(el::ConfigurationType::ToFile, "false");
        configuration.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
        return configuration;
    }

    void open() {
        auto configuration = base_configuration();
        configuration.setGlobally(el::ConfigurationType::MaxLogFileSize, "2097152");
        configuration.setGlobally(el::ConfigurationType::LogFlushThreshold, "10");
        configuration.setGlobally(el::ConfigurationType::Format, line_format);
        int lowest = OX2_LOG_SEVERITY_NONE;
        for (int s = OX2_LOG_SEVERITY_DEBUG; s <= OX2_LOG_SEVERITY_FATAL; ++s) {
            if (static_cast<int>(console_min_) <= s) {
                configuration.set(to_level(static_cast<ox2_log_severity>(s)),
                                  el::ConfigurationType::ToStandardOutput, "true");
                lowest = std::min(lowest, s);
            }
        }
        for (int s = OX2_LOG_SEVERITY_DEBUG; s <= OX2_LOG_SEVERITY_FATAL; ++s) {
            if (static_cast<int>(file_min_) <= s) {
                configuration.setGlobally(el::ConfigurationType::Filename, filename_);
                configuration.set(to_level(static_cast<ox2_log_severity>(s)), el::ConfigurationType::ToFile,
                                  "true");
                lowest = std::min(lowest, s);
            }
        }
        el::Loggers::reconfigureLogger(logger_id, configuration);
        lowest_logged_severity.store(lowest);
    }

    void open_def() {
        el::Loggers::reconfigureLogger(logger_id, base_configuration());
        lowest_logged_severity.store(OX2_LOG_SEVERITY_NONE);
    }

    ox2_log_severity console_min_ = OX2_LOG_SEVERITY_NONE;
    ox2_log_severity file_min_ = OX2_LOG_SEVERITY_NONE;
    std::string filename_;
};

logger_type& the_logger() {
    static logger_type instance;
    return instance;
}

// Loading the library builds the logger, so "OVX_LOG_LEVEL" takes effect from load on.
const bool logger_built_at_load = (the_logger(), true);

}  // namespace

void write_log(ox2_log_severity severity, const char* file, int line, const char* function,
               const std::string& message) {
    if (severity < OX2_LOG_SEVERITY_DEBUG || severity > OX2_LOG_SEVERITY_FATAL) return;
    std::lock_guard<std::mutex> lock(configuration_lock());
    el::base::Writer(to_level(severity), file, static_cast<el::base::type::LineNumber>(line), function)
            .construct(1, logger_id)
        << message;
}

// Through the logger's own lock, which every writer holds while it writes: flushAll() flushes the
// streams under another lock and so races with a line being written on another thread.
void flush_log() {
    std::lock_guard<std::mutex> lock(configuration_lock());
    if (auto* logger = el::Loggers::getLogger(logger_id, false)) logger->flush();
}

void log_to_console(ox2_log_severity min_severity) { the_logger().log_to_console(min_severity); }

void log_to_file(ox2_log_severity min_severity, const char* file_path) {
    the_logger().log_to_file(min_severity, file_path);
}

}  // namespace liborvix
