#pragma once

// Every SQL text that the store runs, character for character as the file
// format fixes it (irregular spacing included). The benchmark's baseline
// includes this header too, so both sides run the very same texts.
namespace sqltext {

// Settings of a new file, before any table exists.
inline constexpr char kPageSizePragma[] = "PRAGMA page_size = 2048";
inline constexpr char kCacheSizePragma[] = "PRAGMA default_cache_size = 10000;";

// Every connection of the store commits durably in the rollback journal: the
// commit there is the deletion of data.bin-journal, and EXTRA syncs the folder
// after it, so that a power cut cannot bring the journal back and roll the
// acknowledged transaction back. A setting of the connection, not of the file.
inline constexpr char kSyncExtra[] = "PRAGMA synchronous=EXTRA";
// Opt-in settings of a connection (StoreSettings): the write-ahead log, its
// durability, and the size a log is cut back to after a checkpoint reset it.
inline constexpr char kSwitchToWal[] = "PRAGMA journal_mode=WAL";
inline constexpr char kSyncFull[] = "PRAGMA synchronous=FULL";
inline constexpr char kSyncNormal[] = "PRAGMA synchronous=NORMAL";
inline constexpr char kLogSizeLimit[] = "PRAGMA journal_size_limit=4194304";
inline constexpr char kReadJournalMode[] = "PRAGMA journal_mode";
inline constexpr char kReadPageSize[] = "PRAGMA page_size";
// Changes whenever another connection commits (the read cache's check).
inline constexpr char kDataVersion[] = "PRAGMA data_version";
// The watcher's first read of a look, which takes the file's read lock.
inline constexpr char kTakeReadLock[] = "SELECT count(*) FROM sqlite_master;";

// Tables, then indexes, in the order they are created.
inline constexpr const char* kCreationStatements[] = {
    "CREATE TABLE IF NOT EXISTS schemas_v2 (id INTEGER PRIMARY KEY AUTOINCREMENT, domain_id "
    "INTEGER NOT NULL, name text NOT NULL,scope_type INTEGER NOT NULL,app_id text NOT NULL, "
    "user_id text NOT NULL, device_id text NOT NULL, scope_element_type INTEGER NOT NULL, "
    "UNIQUE(domain_id,name));",
    "CREATE TABLE IF NOT EXISTS schema_metadata_v2 (schema_id INTEGER NOT NULL, key_col text NOT "
    "NULL, value_col text, type text, PRIMARY KEY(schema_id,key_col) ,FOREIGN KEY(schema_id) "
    "REFERENCES schemas(id) );",
    "CREATE TABLE IF NOT EXISTS dictionary_v2 (id INTEGER PRIMARY KEY AUTOINCREMENT,schema_id "
    "INTEGER NOT NULL,app_id NOT NULL, user_id NOT NULL, device_id NOT NULL,ext_filters text "
    "NULL, key_col text NOT NULL, value_col blob, type INTEGER NOT NULL, version INTEGER NOT "
    "NULL,FOREIGN KEY(schema_id) REFERENCES schemas(id), "
    "UNIQUE(schema_id,key_col,app_id,device_id,user_id));",
    "CREATE TABLE IF NOT EXISTS dictionary_multivalued_v2 (id INTEGER PRIMARY KEY "
    "AUTOINCREMENT,schema_id INTEGER NOT NULL,app_id text NOT NULL, user_id text NOT NULL, "
    "device_id text NOT NULL,ext_filters text NULL, key_col text NOT NULL, value_col blob, type "
    "INTEGER NOT NULL, version INTEGER NOT NULL,FOREIGN KEY(schema_id) REFERENCES schemas(id));",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_schemas_v2_domain_name ON schemas_v2 "
    "(domain_id,name);",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_dictionary_v2_01 ON dictionary_v2 "
    "(schema_id,key_col,app_id,device_id,user_id);",
    "CREATE INDEX IF NOT EXISTS idx_dictionary_multivalued_v2_01 ON dictionary_multivalued_v2 "
    "(schema_id,key_col,app_id,device_id,user_id);",
};

// Schema registration.
inline constexpr char kSelectSchema[] =
    "SELECT s.id,s.scope_type,s.app_id,s.user_id,s.device_id,s.domain_id from schemas_v2 s WHERE "
    "s.domain_id=? AND s.name = ?;";
inline constexpr char kSelectMetadata[] =
    "SELECT smd.key_col,smd.value_col,smd.type from schema_metadata_v2 smd WHERE smd.schema_id = ?;";
inline constexpr char kInsertSchema[] =
    "INSERT INTO schemas_v2 (app_id, user_id, device_id,domain_id,name,scope_type,"
    "scope_element_type) values(?,?,?,?,?,?,?);";
inline constexpr char kInsertMetadata[] =
    "INSERT INTO schema_metadata_v2 (schema_id, key_col, value_col, type) VALUES (?,?,?,?);";
inline constexpr char kSelectSchemaId[] =
    "SELECT id FROM schemas_v2 s WHERE s.domain_id=? AND s.name = ?";

// A dictionary statement: the text on dictionary_v2 (single-valued schemas)
// and the one on dictionary_multivalued_v2.
struct DictionarySql {
    const char* single;
    const char* multi;

    constexpr const char* of(bool multiValued) const { return multiValued ? multi : single; }
};

inline constexpr DictionarySql kInsert = {
    "INSERT INTO dictionary_v2 (app_id, user_id, device_id, schema_id, key_col, value_col, type, "
    "version, ext_filters) VALUES (?,?,?,?,?,?,?,?,?);",
    "INSERT INTO dictionary_multivalued_v2 (app_id, user_id, device_id, schema_id, key_col, "
    "value_col, type, version, ext_filters) VALUES (?,?,?,?,?,?,?,?,?);"};
inline constexpr DictionarySql kUpdate = {
    "UPDATE dictionary_v2 SET value_col = ?, type = ?, version = ? WHERE app_id = ? AND user_id = "
    "? AND device_id = ? AND schema_id = ? AND key_col = ?;",
    "UPDATE dictionary_multivalued_v2 SET value_col = ?, type = ?, version = ? WHERE app_id = ? "
    "AND user_id = ? AND device_id = ? AND schema_id = ? AND key_col = ?;"};
inline constexpr DictionarySql kDeleteKey = {
    "DELETE FROM dictionary_v2 WHERE app_id = ? AND user_id = ? AND device_id = ? AND schema_id = "
    "? AND key_col = ?;",
    "DELETE FROM dictionary_multivalued_v2 WHERE app_id = ? AND user_id = ? AND device_id = ? AND "
    "schema_id = ? AND key_col = ?;"};
inline constexpr DictionarySql kDeleteAll = {
    "DELETE FROM dictionary_v2 WHERE app_id = ? AND user_id = ? AND device_id = ? AND schema_id = "
    "?;",
    "DELETE FROM dictionary_multivalued_v2 WHERE app_id = ? AND user_id = ? AND device_id = ? AND "
    "schema_id = ?;"};
inline constexpr DictionarySql kSelectKey = {
    "SELECT d.key_col,d.value_col,d.type,d.version FROM dictionary_v2 d WHERE app_id = ? AND "
    "user_id = ? AND device_id = ? AND d.schema_id = ? AND d.key_col = ? order by d.rowid",
    "SELECT d.key_col,d.value_col,d.type,d.version FROM dictionary_multivalued_v2 d WHERE app_id = "
    "? AND user_id = ? AND device_id = ? AND d.schema_id = ? AND d.key_col = ? order by d.rowid;"};
inline constexpr DictionarySql kSelectAll = {
    "SELECT d.key_col,d.value_col,d.type,d.version FROM dictionary_v2 d WHERE app_id = ? AND "
    "user_id = ? AND device_id = ? AND d.schema_id = ? order by d.rowid;",
    "SELECT d.key_col,d.value_col,d.type,d.version FROM dictionary_multivalued_v2 d WHERE app_id = "
    "? AND user_id = ? AND device_id = ? AND d.schema_id = ? order by d.rowid;"};
// The visit of every row of the schema in the order they were added, by one
// pass over the table in row order (no index, no sort, constant memory),
// taken when the schema's rows are a large share of the table's, as a sample
// tells (kSampleSchemaRows).
inline constexpr DictionarySql kScanAllInRowOrder = {
    "SELECT d.key_col,d.value_col,d.type,d.version FROM dictionary_v2 d NOT INDEXED WHERE app_id = ? AND "
    "user_id = ? AND device_id = ? AND d.schema_id = ? ORDER BY d.rowid",
    "SELECT d.key_col,d.value_col,d.type,d.version FROM dictionary_multivalued_v2 d NOT INDEXED WHERE "
    "app_id = ? AND user_id = ? AND device_id = ? AND d.schema_id = ? ORDER BY d.rowid"};
// A sample of the table: about 128 row ids evenly spread between its lowest
// and its highest, each looked up by id in one read: how many of them are
// rows, how many of those rows are the schema's (parameters 1-3 scope, 4
// schema id), how many ids were looked up, and the span of ids they cover
// (0, 0, 0 and NULL for an empty table).
inline constexpr DictionarySql kSampleSchemaRows = {
    "WITH RECURSIVE ends(low, high) AS (SELECT (SELECT min(rowid) FROM dictionary_v2), (SELECT "
    "max(rowid) FROM dictionary_v2)), probe(r, high, step) AS (SELECT low, high, max(1, (high - "
    "low) / 127) FROM ends WHERE low IS NOT NULL UNION ALL SELECT r + step, high, step FROM probe "
    "WHERE r + step <= high) SELECT count(d.rowid), coalesce(sum(d.app_id = ? AND d.user_id = ? "
    "AND d.device_id = ? AND d.schema_id = ?), 0), count(*), max(probe.high) - min(probe.r) + 1 "
    "FROM probe LEFT JOIN dictionary_v2 d ON d.rowid = probe.r",
    "WITH RECURSIVE ends(low, high) AS (SELECT (SELECT min(rowid) FROM "
    "dictionary_multivalued_v2), (SELECT max(rowid) FROM dictionary_multivalued_v2)), probe(r, "
    "high, step) AS (SELECT low, high, max(1, (high - low) / 127) FROM ends WHERE low IS NOT NULL "
    "UNION ALL SELECT r + step, high, step FROM probe WHERE r + step <= high) SELECT "
    "count(d.rowid), coalesce(sum(d.app_id = ? AND d.user_id = ? AND d.device_id = ? AND "
    "d.schema_id = ?), 0), count(*), max(probe.high) - min(probe.r) + 1 FROM probe LEFT JOIN "
    "dictionary_multivalued_v2 d ON d.rowid = probe.r"};
// Every row of the schema in key order, a key's rows in the order they were
// added: the order of the dictionary's index, so the rows are read along it
// without a sort and in constant memory (what a watch reads).
inline constexpr DictionarySql kSelectAllByKey = {
    "SELECT d.key_col,d.value_col,d.type,d.version FROM dictionary_v2 d WHERE app_id = ? AND "
    "user_id = ? AND device_id = ? AND d.schema_id = ? ORDER BY d.schema_id, d.key_col;",
    "SELECT d.key_col,d.value_col,d.type,d.version FROM dictionary_multivalued_v2 d WHERE app_id = "
    "? AND user_id = ? AND device_id = ? AND d.schema_id = ? ORDER BY d.schema_id, d.key_col, "
    "d.rowid;"};
inline constexpr DictionarySql kSelectKeys = {
    "SELECT d.key_col,'0',5 FROM dictionary_v2 d WHERE app_id = ? AND user_id = ? AND device_id = "
    "? AND d.schema_id = ? order by d.rowid",
    "SELECT DISTINCT d.key_col,'0',5 FROM dictionary_multivalued_v2 d WHERE app_id = ? AND "
    "user_id = ? AND device_id = ? AND d.schema_id = ? order by d.rowid;"};

// Key queries: prefix, match clause, optional order and limit.
inline constexpr char kQueryPrefix[] =
    "SELECT d.key_col,'0',5 FROM dictionary_v2 d WHERE app_id = ? AND user_id = ? AND device_id = "
    "? AND d.schema_id = ? AND d.key_col";
inline constexpr char kMatchClause[] = " LIKE ? ";
inline constexpr char kOrderAscending[] = " ORDER BY value_col ASC";
inline constexpr char kOrderDescending[] = " ORDER BY value_col DESC";
inline constexpr char kLimitClause[] = " LIMIT ";
inline constexpr char kWildcard[] = "%";
// The starts-with query without sort order, answered along the dictionary's
// index (PrefixQuery): the scope's keys in [?5, ?6) in key order, each with
// whether it matches the query's own pattern ?7. The parameters are numbered
// so that the scope and the schema id keep the positions 1 to 4 of every
// dictionary statement; the pattern stays out of the WHERE clause, where
// every new binding of it would make SQLite prepare the statement again.
inline constexpr char kPrefixRangeWalk[] =
    "SELECT d.key_col,d.key_col LIKE ?7 FROM dictionary_v2 d WHERE app_id = ?1 AND user_id = ?2 "
    "AND device_id = ?3 AND d.schema_id = ?4 AND d.key_col >= ?5 AND d.key_col < ?6 ORDER BY "
    "d.schema_id,d.key_col";
// What PrefixQuery looks at before it answers for a connection: the file's
// text encoding, the declared type of the key column, and the plan SQLite
// makes for the query it stands in for.
inline constexpr char kReadEncoding[] = "PRAGMA encoding";
inline constexpr char kReadKeyColumnType[] =
    "SELECT type FROM pragma_table_info('dictionary_v2') WHERE name = 'key_col'";
inline constexpr char kExplainQueryPlan[] = "EXPLAIN QUERY PLAN ";
// A multi-valued schema is searched in its own table, each key once. Keys are
// ordered by their first stored value without a sort order, by their smallest
// value ascending, by their largest value descending.
inline constexpr char kMultiQueryPrefix[] =
    "SELECT d.key_col,'0',5 FROM dictionary_multivalued_v2 d WHERE app_id = ? AND user_id = ? AND "
    "device_id = ? AND d.schema_id = ? AND d.key_col";
inline constexpr char kMultiGroupClause[] = "GROUP BY d.key_col";
inline constexpr char kMultiOrderNone[] = " ORDER BY MIN(d.rowid)";
inline constexpr char kMultiOrderAscending[] = " ORDER BY MIN(d.value_col) ASC";
inline constexpr char kMultiOrderDescending[] = " ORDER BY MAX(d.value_col) DESC";

// Transactions of a change set.
inline constexpr char kBeginTransaction[] = "BEGIN TRANSACTION;";
inline constexpr char kCommitTransaction[] = "COMMIT TRANSACTION;";
inline constexpr char kRollbackTransaction[] = "ROLLBACK TRANSACTION;";
// A transaction that takes the write lock at once: registration, so that two
// registrations of one schema are ordered and the second sees the first's
// row; the reservation of a write-ahead log's space, so that no other
// connection appends to the log meanwhile (LogReservation.h).
inline constexpr char kBeginImmediateTransaction[] = "BEGIN IMMEDIATE TRANSACTION;";

// The read-only look at a file from outside a schema (StoreFile): its health,
// and every registered schema with its stored properties.
inline constexpr char kQuickCheck[] = "PRAGMA quick_check(1);";
inline constexpr char kListSchemas[] =
    "SELECT id, domain_id, name, scope_type FROM schemas_v2 ORDER BY id;";
// Rows whose type column is not an integer of 32 bits, with the table's name,
// the row id, the schema's name and the key: the candidates for a type that
// is no whole number (readTypeCode), which no read of the store can take.
inline constexpr const char* kOddTypeRows[] = {
    "SELECT 'dictionary_v2', d.rowid, s.name, d.key_col, d.type FROM dictionary_v2 d LEFT JOIN "
    "schemas_v2 s ON s.id = d.schema_id WHERE typeof(d.type) <> 'integer' OR d.type < -2147483648 "
    "OR d.type > 2147483647;",
    "SELECT 'dictionary_multivalued_v2', d.rowid, s.name, d.key_col, d.type FROM "
    "dictionary_multivalued_v2 d LEFT JOIN schemas_v2 s ON s.id = d.schema_id WHERE "
    "typeof(d.type) <> 'integer' OR d.type < -2147483648 OR d.type > 2147483647;",
    "SELECT 'schema_metadata_v2', m.rowid, s.name, m.key_col, m.type FROM schema_metadata_v2 m "
    "LEFT JOIN schemas_v2 s ON s.id = m.schema_id WHERE typeof(m.type) <> 'integer' OR m.type < "
    "-2147483648 OR m.type > 2147483647;",
};
inline constexpr char kListProperties[] =
    "SELECT schema_id, key_col, value_col FROM schema_metadata_v2 ORDER BY schema_id, key_col;";

}  // namespace sqltext
