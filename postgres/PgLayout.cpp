/*
 * Sets up the tables and indexes in which the PostgreSQL backend keeps schemas and values.
 * ensureLayout first asks, with one query and no lock, whether all of them exist, so a store
 * already set up costs one round trip. Otherwise it opens a transaction, waits for the advisory
 * lock and runs the creation statements in order; an exception on the way rolls back whatever was
 * added.
 */
#include "PgLayout.h"

namespace persistence_pg {
namespace {

// Texts of callers (domains, names, ids, keys, values, properties) are kept as
// bytea: any byte, zero bytes and invalid UTF-8 included, is stored exactly.
const char* const kLayoutPresent =
    "SELECT to_regclass('persistence_schemas') IS NOT NULL"
    " AND to_regclass('persistence_schema_properties') IS NOT NULL"
    " AND to_regclass('persistence_values') IS NOT NULL"
    " AND to_regclass('persistence_values_single_key') IS NOT NULL"
    " AND to_regclass('persistence_values_scope_key') IS NOT NULL";

const char* const kLayoutLock = "SELECT pg_advisory_xact_lock($1)";
// Any fixed number; only this library takes it.
constexpr long long kLayoutLockKey = 0x7065727369737401LL;

// The order matters: both later tables reference persistence_schemas, and the indexes need
// persistence_values. Each entry is one statement, because PQexecParams takes no more than one.
// The columns and predicate of persistence_values_single_key must stay in step with the ON
// CONFLICT clause in PostgresDao.cpp, or the server rejects that upsert.
const char* const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS persistence_schemas ("
    " id serial PRIMARY KEY,"
    " domain_id bytea NOT NULL,"
    " name bytea NOT NULL,"
    " scope_type integer NOT NULL,"
    " UNIQUE (domain_id, name))",
    "CREATE TABLE IF NOT EXISTS persistence_schema_properties ("
    " schema_id integer NOT NULL REFERENCES persistence_schemas (id),"
    " key bytea NOT NULL,"
    " value bytea NOT NULL,"
    " PRIMARY KEY (schema_id, key))",
    "CREATE TABLE IF NOT EXISTS persistence_values ("
    " id bigserial PRIMARY KEY,"
    " schema_id integer NOT NULL REFERENCES persistence_schemas (id),"
    " app_id bytea NOT NULL,"
    " user_id bytea NOT NULL,"
    " device_id bytea NOT NULL,"
    " key bytea NOT NULL,"
    " key_fold bytea NOT NULL,"
    " value_text bytea NOT NULL,"
    " type_code integer NOT NULL,"
    " version integer NOT NULL,"
    " multivalued boolean NOT NULL)",
    // One value per key and scope for single-valued schemas.
    "CREATE UNIQUE INDEX IF NOT EXISTS persistence_values_single_key ON persistence_values"
    " (schema_id, app_id, user_id, device_id, key) WHERE NOT multivalued",
    "CREATE INDEX IF NOT EXISTS persistence_values_scope_key ON persistence_values"
    " (schema_id, app_id, user_id, device_id, key)",
};

const char* const kWhatCheckLayout = "checking the backend tables";
const char* const kWhatLockLayout = "locking the backend tables for creation";
const char* const kWhatCreateLayout = "creating the backend tables";

// to_regclass gives NULL for a missing relation instead of an error. Results arrive in binary
// form, where a boolean is one byte, 1 or 0, and not the text "t".
bool layoutPresent(Session& session) {
    ResultPtr result = session.exec(kLayoutPresent, kWhatCheckLayout);
    return PQntuples(result.get()) == 1 && PQgetlength(result.get(), 0, 0) == 1 &&
           *PQgetvalue(result.get(), 0, 0) == 1;
}

}  // namespace

void ensureLayout(Session& session) {
    if (layoutPresent(session)) return;
    Transaction transaction(session);
    // A second creator waits here until the first one's transaction ends; IF NOT EXISTS then skips
    // what is already there, so no second check is needed.
    session.exec(kLayoutLock, Params().int8(kLayoutLockKey), kWhatLockLayout);
    for (const char* statement : kCreateStatements) session.exec(statement, kWhatCreateLayout);
    transaction.commit();
}

}  // namespace persistence_pg
