/*
 * Decides whether an SQLite database has the layout of a recording, by comparing the objects
 * listed in sqlite_master with the fixed list from expected_schema. check_schema accepts an exact
 * match only: an extra, missing or differently created object raises std::runtime_error.
 * schema_is_empty has to be asked first where a new database is allowed, since check_schema
 * refuses an empty one.
 */
#include "mock/recording-schema-check.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "mock/recording-schema.h"

namespace liborvix {
namespace platform {

namespace {

struct schema_object {
    const char* type;
    const char* name;
    const char* sql;  // null for the automatic index
};

const std::vector<schema_object>& expected_schema() {
    static const std::vector<schema_object> objects = {
            {"table", "ox_sections", SECTIONS_CREATE},   {"index", SECTIONS_KEY_INDEX, nullptr},
            {"table", "ox_config", CONFIG_CREATE},       {"table", "ox_calls", CALLS_CREATE},
            {"table", "ox_device_info", DEVICE_INFO_CREATE}, {"table", "ox_blobs", BLOBS_CREATE},
            {"table", "ox_profile", PROFILES_CREATE},
    };
    return objects;
}

std::string refusal(const std::string& type, const std::string& name) {
    return "Invalid recording, unexpected database schema: " + type + " " + name;
}

}  // namespace

bool schema_is_empty(const sql::connection& db) {
    sql::statement count(db, "SELECT COUNT(*) FROM sqlite_master");
    count.expect_row("sqlite_master");
    return count.get_int(0) == 0;
}

void check_schema(const sql::connection& db, const char* missing_config_error) {
    const auto& expected = expected_schema();
    std::vector<bool> seen(expected.size(), false);
    bool has_config = false;
    std::string first_difference;  // the whole list is read first, for the configuration table
    sql::statement objects(db, "SELECT type, name, sql FROM sqlite_master ORDER BY rowid");
    while (objects.step()) {
        const std::string type = objects.get_string(0), name = objects.get_string(1);
        has_config = has_config || (type == "table" && name == CONFIG_TABLE);
        if (!first_difference.empty()) continue;
        size_t i = 0;
        while (i < expected.size() && !(type == expected[i].type && name == expected[i].name)) ++i;
        // The stored text must equal the constant character for character, and seen keeps one
        // expected entry from matching twice.
        const bool matches = i < expected.size() && !seen[i] &&
                             (expected[i].sql ? !objects.is_null(2) && objects.get_string(2) == expected[i].sql
                                              : objects.is_null(2));
        if (matches)
            seen[i] = true;
        else
            first_difference = refusal(type, name);
    }
    // Comes before the first difference, so a database without the configuration table gets the
    // caller's message; with a null message the difference itself is reported.
    if (missing_config_error && !has_config) throw std::runtime_error(missing_config_error);
    if (!first_difference.empty()) throw std::runtime_error(first_difference);
    // Finds what the loop above can't: a database lacking only ox_blobs shows no difference there
    // and is refused here as "table ox_blobs".
    for (size_t i = 0; i < expected.size(); ++i)
        if (!seen[i]) throw std::runtime_error(refusal(expected[i].type, expected[i].name));
}

}  // namespace platform
}  // namespace liborvix
