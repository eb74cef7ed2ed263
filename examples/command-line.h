// The examples' command line: options taken one by one, numbers read with checked conversions,
// and the usual exits (usage on standard output and 0 for -h/--help; what is wrong, the usage on
// standard error and 2 for a bad command line).
#pragma once
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

// A command line the program cannot run with; its text says what is wrong.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class command_line {
public:
    command_line(int argc, char** argv) : argc_(argc), argv_(argv) {}

    // Moves to the next option; false after the last.
    bool next() {
        option_at_ = ++at_;
        return at_ < argc_;
    }
    // The current option (also while its values are taken).
    std::string option() const { return argv_[option_at_]; }
    bool asks_for_help() const { return option() == "-h" || option() == "--help"; }

    // The text after the current option, consumed.
    std::string value() {
        if (at_ + 1 >= argc_) throw usage_error(option() + " needs a value");
        return argv_[++at_];
    }
    // The text after the current option, consumed, unless it is missing or another option.
    std::string optional_value() {
        if (at_ + 1 < argc_ && argv_[at_ + 1][0] != '-') return argv_[++at_];
        return {};
    }

    // The value after the current option as a whole number of at least `minimum`.
    long whole_number(long minimum) {
        long number = 0;
        const std::string name = option();
        const std::string text = value();
        if (!read_all(text, number) || number < minimum)
            throw usage_error(name + ": \"" + text + "\" is not a whole " + (minimum > 0 ? "positive" : "non-negative") +
                              " number");
        return number;
    }
    long positive_whole_number() { return whole_number(1); }

    double positive_number() {
        double number = 0;
        const std::string name = option();
        const std::string text = value();
        if (!read_all(text, number) || !std::isfinite(number) || number <= 0)
            throw usage_error(name + ": \"" + text + "\" is not a positive number");
        return number;
    }

    [[noreturn]] void unknown() const { throw usage_error("unknown option \"" + option() + "\""); }

private:
    // The whole text is one number in range (no blanks, no sign other than '-').
    template <class Number>
    static bool read_all(const std::string& text, Number& number) {
        const char* end = text.data() + text.size();
        const auto read = std::from_chars(text.data(), end, number);
        return read.ec == std::errc() && read.ptr == end;
    }

    int argc_;
    char** argv_;
    int at_ = 0;  // the last argument taken
    int option_at_ = 0;
};

// Runs `parse(command_line&)`, which returns false for -h/--help. The program's exit status when
// it must not go on (0 after the help, 2 after a bad command line), none when it may.
template <class Parse>
std::optional<int> parse_command_line(int argc, char** argv, const std::string& usage, Parse parse) {
    command_line line(argc, argv);
    try {
        if (parse(line)) return std::nullopt;
        std::printf("usage: %s %s\n", argv[0], usage.c_str());
        return 0;
    } catch (const usage_error& e) {
        std::fprintf(stderr, "%s: %s\nusage: %s %s\n", argv[0], e.what(), argv[0], usage.c_str());
        return 2;
    }
}
