/*
 * Wraps SQLite connections and prepared statements so that failures surface as exceptions. A
 * connection is opened, then hardened before any SQL runs on it; a statement is prepared on it,
 * bound, stepped, and read column by column while a row is current. Opening, executing, preparing
 * and stepping share one retry loop that waits out locks held by other users of the file. A
 * statement keeps a reference to its connection, which must outlive it.
 */
#include "mock/sql.h"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace liborvix {
namespace sql {

namespace {

// With the pause below, a lock that never clears is waited on for about 100 seconds (1000 x 100
// ms) before the call fails.
constexpr int busy_attempts = 1000;
constexpr std::chrono::milliseconds busy_pause{100};

// Runs `attempt` until it answers something other than SQLITE_BUSY, at most busy_attempts times.
template <class Attempt>
int retry_while_busy(Attempt attempt) {
    int rc = SQLITE_BUSY;
    for (int i = 0; i < busy_attempts; ++i) {
        rc = attempt();
        if (rc != SQLITE_BUSY) return rc;
        std::this_thread::sleep_for(busy_pause);
    }
    return rc;
}

// Throws unless SQLite confirms the settings. `applied` receives the value now in effect and
// starts at -1, which matches neither 0 nor 1, so a setting that was accepted but not changed is
// noticed too.
void harden(sqlite3* db) {
    const int settings[][2] = {{SQLITE_DBCONFIG_DEFENSIVE, 1},
                               {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                               {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
                               {SQLITE_DBCONFIG_ENABLE_VIEW, 0}};
    for (const auto& setting : settings) {
        int applied = -1;
        if (sqlite3_db_config(db, setting[0], setting[1], &applied) != SQLITE_OK || applied != setting[1])
            throw std::runtime_error("cannot configure the database connection");
    }
}

// This SQLite reads names that begin with "file:" as URIs even without SQLITE_OPEN_URI (it is built
// with SQLITE_USE_URI), whose parameters would change how the file is opened; such a name is a
// plain file in the current folder.
std::string plain_path(const std::string& filename) {
    // "file:a.db" becomes "./file:a.db"; a name shorter than the prefix simply compares unequal.
    return filename.compare(0, 5, "file:") == 0 ? "./" + filename : filename;
}

}  // namespace

connection::connection(const std::string& filename, open_mode mode) {
    // Read-only mode does not create a missing file, so opening one fails.
    open(plain_path(filename), mode == open_mode::read_only ? SQLITE_OPEN_READONLY
                                                            : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

connection::connection(const std::vector<uint8_t>& image) {
    // Opened writable only as an empty holder; the deserialize call below replaces its main
    // database with the image.
    open(":memory:", SQLITE_OPEN_READWRITE);
    if (image.empty()) return;  // an empty file is an empty database too
    // Read only, so SQLite neither writes the bytes nor frees them.
    auto* bytes = const_cast<unsigned char*>(image.data());
    const auto size = static_cast<sqlite3_int64>(image.size());
    if (sqlite3_deserialize(handle_, "main", bytes, size, size, SQLITE_DESERIALIZE_READONLY) != SQLITE_OK)
        fail_open(last_error());
}

void connection::open(const std::string& name, int flags) {
    const int rc = retry_while_busy([&] {
        // SQLite can hand back a handle even when opening fails, so the one from a busy attempt is
        // closed before the next try.
        if (handle_) sqlite3_close_v2(handle_);
        handle_ = nullptr;
        return sqlite3_open_v2(name.c_str(), &handle_, flags, nullptr);
    });
    // The handle is null when SQLite could not allocate one; the text then comes from the result
    // code alone.
    if (rc != SQLITE_OK) fail_open(handle_ ? sqlite3_errmsg(handle_) : sqlite3_errstr(rc));
    try {
        harden(handle_);
    } catch (const std::exception& e) {
        fail_open(e.what());
    }
}

// `message` is already a std::string copy here, which matters because the text from sqlite3_errmsg
// belongs to the handle being closed.
void connection::fail_open(const std::string& message) {
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
    throw std::runtime_error(message);
}

// Every statement is finalized before its connection goes; close_v2 never waits for one that is not.
connection::~connection() { sqlite3_close_v2(handle_); }

std::string connection::last_error() const { return sqlite3_errmsg(handle_); }

void connection::execute(const std::string& command) const {
    // A retry runs the whole text again from its start, so pass a single statement.
    const int rc = retry_while_busy([&] { return sqlite3_exec(handle_, command.c_str(), nullptr, nullptr, nullptr); });
    if (rc != SQLITE_OK) throw std::runtime_error(last_error());
}

bool connection::table_exists(const std::string& name) const {
    statement query(*this, "SELECT COUNT(name) FROM sqlite_master WHERE type=? AND name=?");
    query.bind(1, std::string("table"));
    query.bind(2, name);
    // COUNT yields a row even when nothing matches, so a missing table reads as 0 here and does
    // not throw.
    query.expect_row("sqlite_master");
    return query.get_int(0) != 0;
}

// Cannot be nested: SQLite refuses a BEGIN inside an open transaction. BEGIN stays outside the try
// because, if it fails, there is nothing of ours to roll back.
void connection::transaction(const std::function<void()>& body) const {
    execute("BEGIN TRANSACTION");
    try {
        body();
        execute("COMMIT TRANSACTION");
    } catch (...) {
        // Called directly and its result ignored, so a failing rollback cannot replace the
        // exception being rethrown.
        sqlite3_exec(handle_, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
        throw;
    }
}

statement::statement(const connection& db, const std::string& command) : db_(db) {
    const int rc = retry_while_busy([&] {
        // The length counts the terminating zero. Only the first statement in the text is
        // compiled, as the tail pointer is not asked for.
        return sqlite3_prepare_v2(db.handle(), command.c_str(), static_cast<int>(command.size() + 1), &handle_,
                                  nullptr);
    });
    if (rc != SQLITE_OK) throw std::runtime_error(db.last_error());
}

statement::~statement() { sqlite3_finalize(handle_); }

namespace {
void check_bind(int rc, const connection& db) {
    if (rc != SQLITE_OK) throw std::runtime_error(db.last_error());
}
}  // namespace

void statement::bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary may be passed; the
    // explicit length keeps embedded zero bytes.
    check_bind(sqlite3_bind_text(handle_, index, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT),
               db_);
}
void statement::bind(int index, int value) { check_bind(sqlite3_bind_int(handle_, index, value), db_); }
void statement::bind(int index, double value) { check_bind(sqlite3_bind_double(handle_, index, value), db_); }
void statement::bind(int index, const std::vector<uint8_t>& value) { bind(index, value.data(), value.size()); }
void statement::bind(int index, const uint8_t* data, size_t size) {
    // A zero-length blob still binds as a blob, not as NULL.
    static const uint8_t nothing = 0;
    // An empty vector may give a null pointer, which SQLite would bind as NULL.
    check_bind(sqlite3_bind_blob64(handle_, index, size ? data : &nothing, size, SQLITE_TRANSIENT), db_);
}

bool statement::step() {
    const int rc = retry_while_busy([&] { return sqlite3_step(handle_); });
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(db_.last_error());
}

// sqlite3_reset repeats the error of the last step, which step() has already thrown, so its result
// is ignored. It keeps bound values, hence the second call: a parameter left unbound next time is
// NULL, not the previous row's value.
void statement::reset() {
    sqlite3_reset(handle_);
    sqlite3_clear_bindings(handle_);
}

void statement::expect_row(const std::string& table, const std::string& section) {
    if (!step())
        throw std::runtime_error("Invalid recording, no " + table + " row" +
                                 (section.empty() ? std::string() : " for section " + section));
}

int statement::get_int(int column) const { return sqlite3_column_int(handle_, column); }
double statement::get_double(int column) const { return sqlite3_column_double(handle_, column); }
// Ask this before reading the same column with another getter: SQLite leaves the type undefined
// after a conversion.
bool statement::is_null(int column) const { return sqlite3_column_type(handle_, column) == SQLITE_NULL; }

std::string statement::get_string(int column) const {
    const auto* text = sqlite3_column_text(handle_, column);
    if (!text) return {};
    // The length is asked after the text, so it counts the bytes of the converted UTF-8 form.
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(handle_, column)));
}

std::vector<uint8_t> statement::get_blob(int column) const {
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(handle_, column));
    const int size = sqlite3_column_bytes(handle_, column);
    // SQLite gives a null pointer for a zero-length blob, so NULL and an empty blob look alike
    // here; is_null() tells them apart.
    if (!data || size <= 0) return {};
    // Copied because SQLite's pointer is valid only until the statement is stepped, reset or
    // finalized.
    return std::vector<uint8_t>(data, data + size);
}

}  // namespace sql
}  // namespace liborvix
