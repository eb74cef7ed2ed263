// A thin owner of SQLite handles that turns every failure into std::runtime_error. Every value is
// bound (never spliced into SQL text) and copied by SQLite, and every connection is hardened:
// defensive mode, no trusted schema, no triggers, no views, no URI file names.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace liborvix {
namespace sql {

enum class open_mode { read_only, read_write_create };

class connection {
public:
    connection(const std::string& filename, open_mode mode);
    // A read-only database held in memory: `image` is the content of a database file, read in
    // place (never written), so it must outlive the connection.
    explicit connection(const std::vector<uint8_t>& image);
    ~connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    void execute(const std::string& command) const;
    bool table_exists(const std::string& name) const;
    // BEGIN, the body, COMMIT; a failing body or COMMIT rolls the transaction back and rethrows.
    void transaction(const std::function<void()>& body) const;

    sqlite3* handle() const { return handle_; }
    std::string last_error() const;

private:
    void open(const std::string& name, int flags);
    // Closes the handle and throws `message`: for a failure after opening, which the destructor
    // of a connection still being built does not see.
    [[noreturn]] void fail_open(const std::string& message);

    sqlite3* handle_ = nullptr;
};

class statement {
public:
    statement(const connection& db, const std::string& command);
    ~statement();
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    // 1-based parameter index; text and bytes are copied.
    void bind(int index, const std::string& value);
    void bind(int index, int value);
    void bind(int index, double value);
    void bind(int index, const std::vector<uint8_t>& value);
    void bind(int index, const uint8_t* data, size_t size);

    // True while a row is ready.
    bool step();
    // Makes the statement ready to be bound and stepped again.
    void reset();

    // 0-based column index; NULL reads as 0, 0.0, an empty text or no bytes.
    int get_int(int column) const;
    double get_double(int column) const;
    std::string get_string(int column) const;
    std::vector<uint8_t> get_blob(int column) const;
    bool is_null(int column) const;

    // Steps once; no row fails as a damaged recording: "Invalid recording, no <table> row" and,
    // when given, " for section <section>".
    void expect_row(const std::string& table, const std::string& section = {});

private:
    const connection& db_;
    sqlite3_stmt* handle_ = nullptr;
};

}  // namespace sql
}  // namespace liborvix
