/*
 * Stores and reads the typed values of one schema within one scope as rows of persistence_values.
 * Reads and change sets follow one path: take the mutex, enter daoErrorsOnly, make sure the
 * connection is open, then run a fixed statement whose first four parameters come from
 * scopeParams. changeSet runs its commands in a single transaction, so they take effect together
 * or not at all. Reads build a new vector and assign it to the caller's only on success, so an
 * exception leaves that one as it was.
 */
#include "PostgresDao.h"

#include <utility>

#include "persistence/dao/DaoExceptions.h"
#include "persistence/serialization/TypedValue.h"

namespace persistence_pg {
namespace {

// Every statement names its values by placeholder; $1 to $4 are always the
// schema id and the three scope ids.
#define PG_SCOPE_WHERE "schema_id = $1 AND app_id = $2 AND user_id = $3 AND device_id = $4"

const char* const kSelectKey =
    "SELECT key, value_text, type_code, version FROM persistence_values WHERE " PG_SCOPE_WHERE
    " AND key = $5 ORDER BY id";
const char* const kSelectAll =
    "SELECT key, value_text, type_code, version FROM persistence_values WHERE " PG_SCOPE_WHERE
    " ORDER BY id";
// GROUP BY gives each key once, placed by its oldest row: rows b, a, b list as b, a. An upsert
// keeps the row's id, so overwriting a value does not move its key.
const char* const kSelectKeys =
    "SELECT key FROM persistence_values WHERE " PG_SCOPE_WHERE " GROUP BY key ORDER BY min(id)";
const char* const kExist =
    "SELECT 1 FROM persistence_values WHERE " PG_SCOPE_WHERE " AND key = $5 LIMIT 1";
// LIMIT NULL means no limit.
const char* const kQueryUnsorted =
    "SELECT key FROM persistence_values WHERE " PG_SCOPE_WHERE
    " AND key_fold LIKE $5 ORDER BY id LIMIT $6";
// value_text is bytea and sorts byte by byte: "10" comes before "9". The id settles ties, which
// keeps the order stable.
const char* const kQueryAscending =
    "SELECT key FROM persistence_values WHERE " PG_SCOPE_WHERE
    " AND key_fold LIKE $5 ORDER BY value_text ASC, id LIMIT $6";
const char* const kQueryDescending =
    "SELECT key FROM persistence_values WHERE " PG_SCOPE_WHERE
    " AND key_fold LIKE $5 ORDER BY value_text DESC, id LIMIT $6";
// The conflict target repeats the columns and predicate of the partial unique index
// persistence_values_single_key; without a matching index the server refuses the statement.
// key_fold is not updated, as the same key folds the same way.
const char* const kUpsert =
    "INSERT INTO persistence_values (schema_id, app_id, user_id, device_id, key, key_fold, "
    "value_text, type_code, version, multivalued) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, "
    "false) ON CONFLICT (schema_id, app_id, user_id, device_id, key) WHERE NOT multivalued "
    "DO UPDATE SET value_text = EXCLUDED.value_text, type_code = EXCLUDED.type_code, "
    "version = EXCLUDED.version";
// Rows marked multivalued lie outside the unique index, so a key can hold several, even equal,
// values.
const char* const kInsertMulti =
    "INSERT INTO persistence_values (schema_id, app_id, user_id, device_id, key, key_fold, "
    "value_text, type_code, version, multivalued) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, "
    "true)";
const char* const kDeleteKey = "DELETE FROM persistence_values WHERE " PG_SCOPE_WHERE " AND key = $5";
const char* const kDeleteAll = "DELETE FROM persistence_values WHERE " PG_SCOPE_WHERE;

#undef PG_SCOPE_WHERE

const char* const kWhatSet = "storing a value";
const char* const kWhatRemove = "removing a key";
const char* const kWhatRemoveAll = "removing every value";
const char* const kWhatGet = "reading a key";
const char* const kWhatGetAll = "reading every value";
const char* const kWhatGetAllKeys = "reading every key";
const char* const kWhatExist = "looking up a key";
const char* const kWhatQuery = "querying keys";
const char* const kUnknownCommand = "Unknown DAO command type: ";
const char* const kChangeSetFailed = "PostgreSQL backend: change set rolled back: ";
const char* const kReadFailed = "PostgreSQL backend: read failed: ";
const char* const kQueryPlaceholder = "0";
const char* const kWildcard = "%";

}  // namespace

// Changes ASCII letters only, byte by byte: "User-ID" becomes "user-id", and the bytes of
// multi-byte UTF-8 characters stay as they are. Stored keys and query texts both pass through
// here, which makes queries ignore case; a different rule would no longer match the key_fold of
// rows already stored.
std::string foldKey(const std::string& key) {
    std::string folded = key;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// "Ab" becomes "ab%" for starts-with, "%ab" for ends-with and "%ab%" for contains. An empty text
// gives a pattern that matches every key.
std::string queryPattern(const std::string& text, std::int32_t kind) {
    std::string literal;
    for (char c : foldKey(text)) {
        // Backslash is LIKE's escape character and is doubled to stand for itself. A single one at
        // the end of the text would otherwise take the wildcard appended after it as a plain
        // character.
        if (c == '\\') literal += '\\';
        literal += c;
    }
    switch (kind) {
        case DAO_QUERY_STARTS_WITH: return literal + kWildcard;
        case DAO_QUERY_ENDS_WITH: return kWildcard + literal;
        default: return kWildcard + literal + kWildcard;
    }
}

PostgresDao::PostgresDao(Session session, ScopeIds scope, std::int32_t schemaId, bool multivalued)
    : session_(std::move(session)),
      scope_(std::move(scope)),
      schemaId_(schemaId),
      multivalued_(multivalued) {}

PostgresDao::~PostgresDao() = default;

// Fills $1 to $4 in the order the statements expect; whatever a caller appends starts at $5. An
// empty scope id is sent as an empty bytea, not as NULL, so the equality tests still match it.
Params PostgresDao::scopeParams() const {
    Params params;
    params.int4(schemaId_).bytes(scope_.appId).bytes(scope_.userId).bytes(scope_.deviceId);
    return params;
}

// Runs within the transaction changeSet has opened, with the mutex held. An exception from here
// undoes the commands before it as well.
void PostgresDao::applyCommand(const DAOCommand& command) {
    switch (command.type) {
        case DAOCommand::SET: {
            const RawValue raw = splitTypedValue(command.value);
            Params params = scopeParams();
            // Appended as $5 to $9, in the column order of both insert statements. With
            // multivalued_ each SET adds a row, so replacing the values of a key takes a REMOVE
            // before the SETs.
            params.bytes(command.key)
                .bytes(foldKey(command.key))
                .bytes(raw.text)
                .int4(raw.type)
                .int4(command.version);
            session_.exec(multivalued_ ? kInsertMulti : kUpsert, params, kWhatSet);
            return;
        }
        case DAOCommand::REMOVE: {
            // A key the server lacks is not an error: the local store has
            // already checked it.
            Params params = scopeParams();
            params.bytes(command.key);
            session_.exec(kDeleteKey, params, kWhatRemove);
            return;
        }
        case DAOCommand::REMOVE_ALL:
            session_.exec(kDeleteAll, scopeParams(), kWhatRemoveAll);
            return;
    }
    // Each case above returns, so only a type outside the three gets here.
    const std::string message = kUnknownCommand + std::to_string(static_cast<std::int32_t>(command.type));
    throw _UnknownDAOCommandException(message.c_str());
}

void PostgresDao::changeSet(const std::vector<DAOCommand>& commands) {
    // An empty set costs neither the lock nor a round trip.
    if (commands.empty()) return;
    std::lock_guard<std::mutex> guard(mutex_);
    daoErrorsOnly(kChangeSetFailed, [&] {
        // Has to come before BEGIN, since reconnecting would discard an open transaction. Nothing
        // is sent a second time: if the connection breaks later, the set fails and the caller
        // decides.
        session_.ensureOpen();
        Transaction transaction(session_);
        // In the order given, so a later command sees the effect of the earlier ones.
        for (const DAOCommand& command : commands) applyCommand(command);
        transaction.commit();
    });
}

// The caller holds the mutex. Columns are read by position, so sql must select key, value_text,
// type_code and version in that order; the text and its type code are joined again into one typed
// value.
std::vector<DaoRecord> PostgresDao::readRecords(const char* sql, const Params& params,
                                                const char* what) {
    session_.ensureOpen();
    ResultPtr result = session_.exec(sql, params, what);
    std::vector<DaoRecord> records;
    const int rows = PQntuples(result.get());
    records.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        DaoRecord record;
        record.key = columnBytes(result.get(), row, 0);
        record.value =
            joinTypedValue(columnBytes(result.get(), row, 1), columnInt4(result.get(), row, 2));
        record.version = columnInt4(result.get(), row, 3);
        records.push_back(std::move(record));
    }
    return records;
}

// For statements that select the key alone. Each record receives the same value, and its version
// is left as DaoRecord sets it.
std::vector<DaoRecord> PostgresDao::readKeys(const char* sql, const Params& params,
                                             const char* what, const std::string& value) {
    session_.ensureOpen();
    ResultPtr result = session_.exec(sql, params, what);
    std::vector<DaoRecord> records(static_cast<std::size_t>(PQntuples(result.get())));
    for (std::size_t row = 0; row < records.size(); ++row) {
        records[row].key = columnBytes(result.get(), static_cast<int>(row), 0);
        records[row].value = value;
    }
    return records;
}

// A key without rows is no failure: records becomes empty and the result is still true. A
// multivalued key gives one record per value, in the order they were stored.
bool PostgresDao::get(const std::string& key, std::vector<DaoRecord>& records) {
    std::lock_guard<std::mutex> guard(mutex_);
    records = daoErrorsOnly(kReadFailed, [&] {
        Params params = scopeParams();
        params.bytes(key);
        return readRecords(kSelectKey, params, kWhatGet);
    });
    return true;
}

bool PostgresDao::getAll(std::vector<DaoRecord>& records) {
    std::lock_guard<std::mutex> guard(mutex_);
    records = daoErrorsOnly(kReadFailed, [&] { return readRecords(kSelectAll, scopeParams(), kWhatGetAll); });
    return true;
}

bool PostgresDao::getAllKeys(std::vector<DaoRecord>& records) {
    std::lock_guard<std::mutex> guard(mutex_);
    records = daoErrorsOnly(kReadFailed, [&] {
        return readKeys(kSelectKeys, scopeParams(), kWhatGetAllKeys, std::string());
    });
    return true;
}

bool PostgresDao::query(std::vector<DaoRecord>& records, const std::string& text, std::int32_t kind,
                        std::int32_t sortOrder, std::uint32_t limit) {
    // An unknown kind is turned down before the lock, with records left alone. An unknown
    // sortOrder, in contrast, falls back to the order of the ids.
    if (kind != DAO_QUERY_CONTAINS && kind != DAO_QUERY_STARTS_WITH && kind != DAO_QUERY_ENDS_WITH)
        return false;
    const char* sql = sortOrder == DAO_SORT_ASCENDING    ? kQueryAscending
                      : sortOrder == DAO_SORT_DESCENDING ? kQueryDescending
                                                         : kQueryUnsorted;
    std::lock_guard<std::mutex> guard(mutex_);
    records = daoErrorsOnly(kReadFailed, [&] {
        Params params = scopeParams();
        params.bytes(queryPattern(text, kind));
        // Zero means no limit and is sent as NULL. Other limits go as int8, because an unsigned
        // 32-bit value such as 4000000000 does not fit int4.
        if (limit == 0)
            params.null();
        else
            params.int8(limit);
        // A query reports keys only; each record carries the placeholder as a string value in
        // place of the stored one.
        return readKeys(sql, params, kWhatQuery,
                        joinTypedValue(kQueryPlaceholder,
                                       static_cast<std::int32_t>(ValueType::STRING)));
    });
    return true;
}

bool PostgresDao::exist(const std::string& key, bool& exists) {
    std::lock_guard<std::mutex> guard(mutex_);
    exists = daoErrorsOnly(kReadFailed, [&] {
        Params params = scopeParams();
        params.bytes(key);
        session_.ensureOpen();
        // The temporary result lives until the end of the full expression, so PQntuples reads it
        // before it is cleared.
        return PQntuples(session_.exec(kExist, params, kWhatExist).get()) > 0;
    });
    return true;
}

// Nothing is buffered here: a change set is committed before changeSet returns, and reads go to
// the server.
bool PostgresDao::sync() { return true; }

}  // namespace persistence_pg
