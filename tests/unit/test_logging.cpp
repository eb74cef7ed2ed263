// Logging targets, "OVX_LOG_LEVEL" and the line format, each case in a child process with its
// own environment and current directory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exceptions.h"
#include "liborvix2/ox2.h"
#include "log.h"

namespace {

// Checks where log lines go, which severities pass and how failures reach the caller. The cases
// about the environment variable and the starting outputs run a probe program through run_probe
// inside a scratch_dir, then inspect its console text and the files it left with read_file and
// has_line. The others call the library in the test process, where the log outputs are shared by
// the whole process, so each case that sets an output turns it off again before it ends. The
// directory is removed with its contents when the object goes out of scope.
class scratch_dir {
public:
    scratch_dir() {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a literal.
        char pattern[] = "/tmp/ox2-log-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~scratch_dir() { std::system(("rm -rf " + path_).c_str()); }
    const std::string& path() const { return path_; }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(path_.c_str())) {
            while (auto* entry = readdir(d))
                if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
            closedir(d);
        }
        return names;
    }

private:
    std::string path_;
};

// A file that cannot be opened gives an empty string, the same as an empty file; cases that care
// whether it exists must look at the directory list.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Runs the probe in `dir` with OVX_LOG_LEVEL set to `level` (unset when null); returns its output.
std::string run_probe(const scratch_dir& dir, const char* level, const std::string& args = "") {
    // The variable is first removed so that a value from the caller's own environment cannot reach
    // the probe. The change of directory makes a log file with a relative name land in the scratch
    // directory.
    std::string command = "cd " + dir.path() + " && env -u OVX_LOG_LEVEL ";
    // The quotes keep a leading space in the value, which the case with " error" depends on.
    if (level) command += std::string("OVX_LOG_LEVEL='") + level + "' ";
    command += std::string(OX2_LOG_PROBE) + " " + args + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        // The pipe is read to its end before it is closed, so the probe can write everything.
        // Status 0 means that the shell and the probe both succeeded.
        EXPECT_EQ(pclose(pipe), 0);
    }
    return output;
}

// The message must stand at the end of a line, so the time, severity and source before it do not
// matter. A last line without a line break does not count.
bool has_line(const std::string& text, const std::string& message) {
    return text.find(message + "\n") != std::string::npos;
}

}  // namespace

TEST(Logging, SilentWithoutTheVariable) {
    scratch_dir dir;
    EXPECT_EQ(run_probe(dir, nullptr), "");
    EXPECT_TRUE(dir.files().empty());
}

TEST(Logging, VariableNamesTheFileLevelFromLoad) {
    scratch_dir dir;
    EXPECT_EQ(run_probe(dir, "Error"), "");
    auto files = dir.files();
    // Stops the case here when the count is wrong, since the first name is used next.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(\d{4}-\d\d-\d\d-\d\d_\d\d_\d\d\.log)"))) << files[0];
    const auto content = read_file(dir.path() + "/" + files[0]);
    EXPECT_FALSE(has_line(content, "probe-warn"));
    EXPECT_TRUE(has_line(content, "probe-error"));
    EXPECT_TRUE(has_line(content, "probe-fatal"));
    std::istringstream lines(content);
    std::string first;
    // The probe's lower lines are filtered out, so the error line must be the very first in the
    // file. The expression has to match all of it, including the leading space.
    std::getline(lines, first);
    EXPECT_TRUE(std::regex_match(first, std::regex(R"( \d\d/\d\d \d\d:\d\d:\d\d,\d{3} ERROR \[\d+\] \(ox\.cpp:\d+\) probe-error)")))
        << first;
}

// These values may or may not leave a file behind; what counts is that nothing is written to it or
// to the console.
TEST(Logging, VariableValuesThatNameNothingOrNone) {
    for (const char* level : {"warning", " error", "3", "none"}) {
        scratch_dir dir;
        EXPECT_EQ(run_probe(dir, level), "") << level;
        for (const auto& f : dir.files()) EXPECT_EQ(read_file(dir.path() + "/" + f), "") << level;
    }
}

TEST(Logging, VariableOverridesTheFileSeverity) {
    scratch_dir dir;
    const std::string path = dir.path() + "/chosen.log";
    // The call asks for severity 0, which alone would let every probe line through, and the
    // variable raises that to error. The path still comes from the call.
    run_probe(dir, "error", "file 0 " + path);
    const auto content = read_file(path);
    EXPECT_FALSE(has_line(content, "probe-warn"));
    EXPECT_TRUE(has_line(content, "probe-error"));
    EXPECT_TRUE(has_line(content, "probe-fatal"));
}

// Adding the console must neither replace the file nor change its level: the file keeps all five
// lines from severity 0 up, while the console starts at 2, the warning.
TEST(Logging, ConsoleAfterFileKeepsBoth) {
    scratch_dir dir;
    const std::string path = dir.path() + "/both.log";
    const auto console = run_probe(dir, nullptr, "file 0 " + path + " console 2");
    const auto file = read_file(path);
    for (const char* m : {"probe-debug", "probe-info", "probe-warn", "probe-error", "probe-fatal"})
        EXPECT_TRUE(has_line(file, m)) << m;
    EXPECT_FALSE(has_line(console, "probe-info"));
    EXPECT_TRUE(has_line(console, "probe-warn"));
    EXPECT_TRUE(has_line(console, "probe-fatal"));
}

// With warning at 2, fatal is 4, so 5 is the first number that silences everything; the larger 9
// acts the same.
TEST(Logging, ConsoleOffAboveFatal) {
    scratch_dir dir;
    EXPECT_EQ(run_probe(dir, nullptr, "console 5"), "");
    EXPECT_EQ(run_probe(dir, nullptr, "console 9"), "");
}

// Library threads log at any time, so the output may change while lines are being written.
TEST(LoggingConcurrency, OutputsChangeWhileFourThreadsLog) {
    scratch_dir dir;
    const std::string files[] = {dir.path() + "/a.log", dir.path() + "/b.log"};
    constexpr int writer_count = 4;
    std::atomic<bool> done{false};
    // Shared by all writers and raised after a line has been logged, so the switching loop can
    // tell when logging has moved on.
    std::atomic<long> lines_logged{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < writer_count; ++t)
        writers.emplace_back([&, t] {
            for (int n = 0; !done; ++n) {
                LOG_INFO("writer " << t << " line " << n);
                ++lines_logged;
            }
        });
    for (int i = 0; i < 300; ++i) {
        // The console takes only FATAL lines: it is switched, but the test's output stays clean.
        liborvix::log_to_console(i % 2 ? OX2_LOG_SEVERITY_FATAL : OX2_LOG_SEVERITY_NONE);
        liborvix::log_to_file(OX2_LOG_SEVERITY_INFO, files[i % 2].c_str());
        // On a loaded machine the writers may not run between two switches. Each writer has at
        // most one line begun before the switch, so one more than that many lines logged means
        // at least one went to the new output.
        const long before = lines_logged;
        while (lines_logged <= before + writer_count) std::this_thread::yield();
    }
    // Must come before the joins, as the writers loop until they see it.
    done = true;
    for (auto& writer : writers) writer.join();
    liborvix::log_to_file(OX2_LOG_SEVERITY_NONE, nullptr);
    liborvix::log_to_console(OX2_LOG_SEVERITY_NONE);
    // The files are read after the writers have ended and the output is off. Even passes of the
    // loop choose a.log and odd ones b.log, so both must hold lines.
    for (const auto& file : files) EXPECT_NE(read_file(file).find(" line "), std::string::npos) << file;
}

// A log file that cannot be opened is an io error, and the file logging before it goes on.
TEST(Logging, AFileThatCannotBeOpenedIsAnIoErrorAndChangesNothing) {
    scratch_dir dir;
    const std::string kept = dir.path() + "/kept.log";
    liborvix::log_to_file(OX2_LOG_SEVERITY_INFO, kept.c_str());
    // Two ways to fail: a file in a directory that does not exist, and a path that is itself a
    // directory.
    for (const std::string& bad : {dir.path() + "/missing/x.log", dir.path()}) {
        // Starts as null on every pass, so a non-null pointer afterwards can only come from this
        // call.
        ox2_error* e = nullptr;
        ox2_log_to_file(OX2_LOG_SEVERITY_DEBUG, bad.c_str(), &e);
        ASSERT_NE(e, nullptr) << bad;
        EXPECT_EQ(ox2_get_liborvix_exception_type(e), OX2_EXCEPTION_TYPE_IO) << bad;
        EXPECT_NE(std::string(ox2_get_error_message(e)).find(bad), std::string::npos) << ox2_get_error_message(e);
        ox2_free_error(e);
    }
    // The failed calls asked for debug, so this line would show up if one of them had changed the
    // level before failing.
    LOG_DEBUG("below the kept level");
    LOG_INFO("still logged");
    // The file is still open for logging, so buffered lines must be written out before it is read.
    liborvix::flush_log();
    const auto content = read_file(kept);
    liborvix::log_to_file(OX2_LOG_SEVERITY_NONE, nullptr);
    EXPECT_TRUE(has_line(content, "still logged")) << content;
    EXPECT_FALSE(has_line(content, "below the kept level"));
}

TEST(Exceptions, BuildingOneLeavesItsLine) {
    scratch_dir dir;
    const std::string path = dir.path() + "/exceptions.log";
    liborvix::log_to_file(OX2_LOG_SEVERITY_DEBUG, path.c_str());
    try {
        throw liborvix::invalid_value_exception("bad");
    } catch (const liborvix::liborvix_exception& e) {
        EXPECT_EQ(e.get_exception_type(), OX2_EXCEPTION_TYPE_INVALID_VALUE);
    }
    // Never thrown: the line is logged by the constructor. Its severity depends on the type, a
    // warning for the invalid value above and an error here.
    liborvix::io_exception io("disk gone");
    liborvix::flush_log();
    const auto content = read_file(path);
    EXPECT_TRUE(std::regex_search(content, std::regex(R"(WARNING \[\d+\] \(exceptions\.cpp:\d+\) bad\n)"))) << content;
    EXPECT_TRUE(std::regex_search(content, std::regex(R"(ERROR \[\d+\] \(exceptions\.cpp:\d+\) disk gone\n)"))) << content;
    liborvix::log_to_file(OX2_LOG_SEVERITY_NONE, nullptr);
}

TEST(Exceptions, MessagesAndTypes) {
    // The exception adds the text for the current errno to its message, so nothing that could
    // change errno may come between this line and its construction.
    errno = ENOENT;
    liborvix::linux_backend_exception backend("fail to start streaming.");
    EXPECT_EQ(backend.get_message(), std::string("fail to start streaming. Last Error: ") + std::strerror(ENOENT));
    EXPECT_EQ(backend.get_exception_type(), OX2_EXCEPTION_TYPE_BACKEND);

    liborvix::platform::playback_backend_exception replay("Recording history mismatch!", 19, 2);
    EXPECT_STREQ(replay.what(), "Recording history mismatch! call type: 19 entity 2");
    EXPECT_EQ(replay.get_exception_type(), OX2_EXCEPTION_TYPE_BACKEND);

    // The references are bound to temporaries inside braces, which keeps those objects alive as
    // long as the array. Asking through the base type shows that the type survives there; the
    // unrecoverable one reports the type it was given.
    struct row {
        const liborvix::liborvix_exception& e;
        ox2_exception_type type;
    } rows[] = {
        {liborvix::wrong_api_call_sequence_exception("x"), OX2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE},
        {liborvix::not_implemented_exception("x"), OX2_EXCEPTION_TYPE_NOT_IMPLEMENTED},
        {liborvix::io_exception("x"), OX2_EXCEPTION_TYPE_IO},
        {liborvix::unrecoverable_exception("x", OX2_EXCEPTION_TYPE_DEVICE_IN_RECOVERY_MODE),
         OX2_EXCEPTION_TYPE_DEVICE_IN_RECOVERY_MODE},
    };
    for (const auto& r : rows) EXPECT_EQ(r.e.get_exception_type(), r.type);
}

TEST(LogApi, ArgumentErrors) {
    ox2_error* e = nullptr;
    // 6 lies outside the enum. The failed arguments then show the bare number, while a valid
    // severity is shown by name, as in the Info case below.
    ox2_log(static_cast<ox2_log_severity>(6), "m", &e);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ox2_get_error_message(e), "invalid enum value for argument \"severity\"");
    EXPECT_STREQ(ox2_get_failed_function(e), "ox2_log");
    EXPECT_EQ(ox2_get_liborvix_exception_type(e), OX2_EXCEPTION_TYPE_INVALID_VALUE);
    EXPECT_STREQ(ox2_get_failed_args(e), "severity:6, message:m");
    ox2_free_error(e);
    // Freeing does not clear the caller's pointer; without this the next check for an error would
    // pass on the old value.
    e = nullptr;

    ox2_log(OX2_LOG_SEVERITY_INFO, nullptr, &e);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ox2_get_error_message(e), "null pointer passed for argument \"message\"");
    EXPECT_EQ(ox2_get_liborvix_exception_type(e), OX2_EXCEPTION_TYPE_UNKNOWN);
    EXPECT_STREQ(ox2_get_failed_args(e), "severity:Info, message:nullptr");
    ox2_free_error(e);
    e = nullptr;

    // None is a valid severity to pass, so the call succeeds.
    ox2_log(OX2_LOG_SEVERITY_NONE, "nothing", &e);
    EXPECT_EQ(e, nullptr);
}
