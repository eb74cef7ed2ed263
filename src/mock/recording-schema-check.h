// A recording file holds exactly the six tables with their CREATE texts and the sections key
// index, nothing else: no trigger, view or extra column can run or reshape what loading reads.
#pragma once
#include "mock/sql.h"

namespace liborvix {
namespace platform {

// True when the database holds no schema object at all (a new or empty file).
bool schema_is_empty(const sql::connection& db);
// Fails with "Invalid recording, unexpected database schema: <type> <name>" naming the first
// object that differs from the expected schema (or the first expected one that is missing). When
// `missing_config_error` is given, a database without the configuration table fails with that
// text instead, whatever else it holds.
void check_schema(const sql::connection& db, const char* missing_config_error = nullptr);

}  // namespace platform
}  // namespace liborvix
