// The SQL of the backend recording file. Six tables; every table but ox_sections carries the
// section key, so one file holds several recordings. The texts are part of the file format: the
// schema check compares a file's CREATE texts with these byte for byte.
#pragma once

namespace liborvix {
namespace platform {

constexpr const char* SECTIONS_CREATE = "CREATE TABLE ox_sections(key NUMBER PRIMARY KEY, name TEXT)";
constexpr const char* CONFIG_CREATE = "CREATE TABLE ox_config(section NUMBER, key TEXT, value TEXT)";
constexpr const char* CALLS_CREATE =
        "CREATE TABLE ox_calls(section NUMBER, type NUMBER, timestamp NUMBER, entity_id NUMBER, txt TEXT, "
        "param1 NUMBER, param2 NUMBER, param3 NUMBER, param4 NUMBER, param5 NUMBER, param6 NUMBER, "
        "had_errors NUMBER, param7 NUMBER, param8 NUMBER, param9 NUMBER, param10 NUMBER, param11 NUMBER, "
        "param12 NUMBER)";
constexpr const char* DEVICE_INFO_CREATE =
        "CREATE TABLE ox_device_info(section NUMBER, type NUMBER, id TEXT, uid TEXT, pid NUMBER, vid NUMBER, "
        "mi NUMBER)";
constexpr const char* BLOBS_CREATE = "CREATE TABLE ox_blobs(section NUMBER, data BLOB)";
constexpr const char* PROFILES_CREATE =
        "CREATE TABLE ox_profile(section NUMBER, width NUMBER, height NUMBER, fps NUMBER, fourcc NUMBER)";

constexpr const char* CONFIG_TABLE = "ox_config";
constexpr const char* CONFIG_QUERY = "SELECT value FROM ox_config WHERE section = ? AND key = ?";
constexpr const char* CONFIG_INSERT = "INSERT OR REPLACE INTO ox_config(section, key, value) VALUES(?, ?, ?)";
constexpr const char* API_VERSION_KEY = "api_version";
constexpr const char* CREATED_AT_KEY = "created_at";

constexpr const char* SECTIONS_TABLE = "ox_sections";
constexpr const char* SECTIONS_SELECT_MAX_ID = "SELECT max(key) from ox_sections";
constexpr const char* SECTIONS_INSERT = "INSERT INTO ox_sections(key, name) VALUES (?, ?)";
constexpr const char* SECTIONS_COUNT_BY_NAME = "SELECT COUNT(*) FROM ox_sections WHERE name = ?";
constexpr const char* SECTIONS_COUNT_ALL = "SELECT COUNT(*) FROM ox_sections";
constexpr const char* SECTIONS_FIND_BY_NAME = "SELECT key FROM ox_sections WHERE name = ?";

constexpr const char* CALLS_INSERT =
        "INSERT INTO ox_calls(section, type, timestamp, entity_id, txt, param1, param2, param3, param4, param5, "
        "param6, had_errors, param7, param8, param9, param10, param11, param12) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,?, ?, ?, ?, ?, ?,?)";
// Rows come back in insertion order: calls name list elements by their index.
constexpr const char* CALLS_SELECT_ALL = "SELECT * FROM ox_calls WHERE section = ? ORDER BY rowid";
constexpr const char* DEVICE_INFO_INSERT =
        "INSERT INTO ox_device_info(section, type, id, uid, pid, vid, mi) VALUES(?, ?, ?, ?, ?, ?, ?)";
constexpr const char* DEVICE_INFO_SELECT_ALL = "SELECT * FROM ox_device_info WHERE section = ? ORDER BY rowid";
constexpr const char* BLOBS_INSERT = "INSERT INTO ox_blobs(section, data) VALUES(?, ?)";
constexpr const char* BLOBS_SELECT_ALL = "SELECT * FROM ox_blobs WHERE section = ? ORDER BY rowid";
constexpr const char* PROFILES_INSERT = "INSERT INTO ox_profile(section, width, height, fps, fourcc) VALUES(?, ? ,? ,? ,?)";
constexpr const char* PROFILES_SELECT_ALL = "SELECT * FROM ox_profile WHERE section = ? ORDER BY rowid";

// The index SQLite makes for the sections table's primary key (its key column is not an INTEGER
// PRIMARY KEY, so it gets one).
constexpr const char* SECTIONS_KEY_INDEX = "sqlite_autoindex_ox_sections_1";

}  // namespace platform
}  // namespace liborvix
