#include "sqlite/PrefixQuery.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sqlite/PrefixRange.h"
#include "sqlite/SqlTexts.h"

namespace {

// The plan lines of a search of dictionary_v2 along one of its two indexes on
// (schema_id, key_col, app_id, device_id, user_id), on schema_id alone, as
// SQLite words them (before 3.36 with "TABLE").
constexpr const char* kKeyIndexSearches[] = {
    "SEARCH d USING COVERING INDEX idx_dictionary_v2_01 (schema_id=?)",
    "SEARCH d USING COVERING INDEX sqlite_autoindex_dictionary_v2_1 (schema_id=?)",
    "SEARCH TABLE d USING COVERING INDEX idx_dictionary_v2_01 (schema_id=?)",
    "SEARCH TABLE d USING COVERING INDEX sqlite_autoindex_dictionary_v2_1 (schema_id=?)",
};
constexpr int kPlanDetailColumn = 3;
constexpr char kUtf8[] = "UTF-8";
// The declared type of the key column in the tables the store creates.
constexpr char kKeyColumnType[] = "text";
// A build with ICU's LIKE folds the case of every letter, not only ASCII.
constexpr char kIcuOption[] = "ENABLE_ICU";

// The pattern's position in the query's statement and in the walk.
constexpr int kQueryPatternParameter = 5;
constexpr int kPatternParameter = 7;
constexpr int kFromParameter = 5;
constexpr int kToParameter = 6;

bool bindText(sqlite3_stmt* statement, int position, const std::string& text) {
    return sqlite3_bind_text(statement, position, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
}

// The scope and the schema id at 1 to 4, as every dictionary statement has them.
bool bindScope(sqlite3_stmt* statement, const DaoContext& scope) {
    return bindText(statement, 1, scope.appId) && bindText(statement, 2, scope.userId) &&
           bindText(statement, 3, scope.deviceId) &&
           sqlite3_bind_int(statement, 4, scope.schemaId) == SQLITE_OK;
}

// A bound of a key range, as a text or as a blob (storageClass).
bool bindBound(sqlite3_stmt* statement, int position, const std::string& bytes, int storageClass) {
    if (storageClass == SQLITE_TEXT) return bindText(statement, position, bytes);
    return sqlite3_bind_blob(statement, position, bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
}

// The first column of the first row of sql; false when it cannot be read.
bool readText(sqlite3* connection, const char* sql, std::string& text) {
    const SQLiteStatement statement = prepareQuietly(connection, sql);
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return false;
    const unsigned char* value = sqlite3_column_text(statement.get(), 0);
    if (value == nullptr) return false;
    text = reinterpret_cast<const char*>(value);
    return true;
}

// Whether two texts are equal when ASCII case is ignored.
bool sameLetters(const std::string& a, const char* b) { return sqlite3_stricmp(a.c_str(), b) == 0; }

// Resets a statement when it goes, so that it holds no read lock afterwards.
class ResetOnExit {
public:
    explicit ResetOnExit(sqlite3_stmt* statement) : statement_(statement) {}
    ~ResetOnExit() { sqlite3_reset(statement_); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    sqlite3_stmt* statement_;
};

// One read transaction around the walk, so that all its seeks read one state
// of the file. None is begun when the connection is already in a transaction,
// whose state the walk then reads.
class ReadTransaction {
public:
    ReadTransaction(sqlite3* connection, sqlite3_stmt* begin, sqlite3_stmt* commit)
        : connection_(connection), begin_(begin), commit_(commit) {}
    ~ReadTransaction() { end(); }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

    bool begin() {
        if (sqlite3_get_autocommit(connection_) == 0) return true;
        const int result = sqlite3_step(begin_);
        sqlite3_reset(begin_);
        active_ = result == SQLITE_DONE;
        return active_;
    }

    // Ends the transaction begun here; false when that failed (it is then
    // rolled back, so the connection is back in autocommit mode).
    bool end() noexcept {
        if (!active_) return true;
        active_ = false;
        const int result = sqlite3_step(commit_);
        sqlite3_reset(commit_);
        if (result == SQLITE_DONE) return true;
        if (sqlite3_get_autocommit(connection_) == 0)
            sqlite3_exec(connection_, sqltext::kRollbackTransaction, nullptr, nullptr, nullptr);
        return false;
    }

private:
    sqlite3* connection_;
    sqlite3_stmt* begin_;
    sqlite3_stmt* commit_;
    bool active_ = false;
};

}  // namespace

bool KeyPosition::isBefore(bool keyIsBlob, const char* bytes, std::size_t size) const {
    if (blob != keyIsBlob) return keyIsBlob;
    const std::size_t common = std::min(size, key.size());
    const int order = common == 0 ? 0 : std::memcmp(key.data(), bytes, common);
    return order < 0 || (order == 0 && key.size() < size);
}

bool PrefixQuery::applies(const std::string& prefix) { return prefixrange::isPlainPrefix(prefix); }

bool PrefixQuery::isKeyIndexSearch(const std::string& detail) {
    for (const char* search : kKeyIndexSearches)
        if (detail == search) return true;
    return false;
}

void PrefixQuery::release() noexcept {
    walk_.reset();
    begin_.reset();
    commit_.reset();
    fitness_ = Fitness::Unknown;
}

bool PrefixQuery::run(sqlite3* connection, const DaoContext& scope, const std::string& prefix,
                      std::uint32_t limit, const KeyVisitor& visit, std::size_t& visited) {
    visited = 0;
    if (!applies(prefix)) return false;
    const std::string pattern = prefix + sqltext::kWildcard;
    if (pattern.size() > static_cast<std::size_t>(sqlite3_limit(connection, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)))
        return false;
    if (fitness_ == Fitness::Unknown) fitness_ = checkConnection(connection, scope, pattern);
    if (fitness_ != Fitness::Fit || !prepared(connection)) return false;
    return walk(connection, scope, pattern, prefix, limit, visit, visited);
}

bool PrefixQuery::prepared(sqlite3* connection) {
    if (!walk_) walk_ = prepareQuietly(connection, sqltext::kPrefixRangeWalk);
    if (!begin_) begin_ = prepareQuietly(connection, sqltext::kBeginTransaction);
    if (!commit_) commit_ = prepareQuietly(connection, sqltext::kCommitTransaction);
    return walk_ && begin_ && commit_;
}

PrefixQuery::Fitness PrefixQuery::checkConnection(sqlite3* connection, const DaoContext& scope,
                                                  const std::string& pattern) {
    if (sqlite3_compileoption_used(kIcuOption) != 0) return Fitness::Unfit;

    // Keys compare as their UTF-8 bytes only in a UTF-8 file, and only a key
    // column of TEXT affinity keeps every key a text or a blob (a number
    // written into it is stored as its text).
    std::string encoding;
    std::string keyType;
    if (!readText(connection, sqltext::kReadEncoding, encoding) ||
        !readText(connection, sqltext::kReadKeyColumnType, keyType))
        return Fitness::Unknown;
    if (encoding != kUtf8 || !sameLetters(keyType, kKeyColumnType)) return Fitness::Unfit;

    // The plan of the query itself, for this scope and pattern.
    const std::string explain =
        std::string(sqltext::kExplainQueryPlan) + sqltext::kQueryPrefix + sqltext::kMatchClause;
    const SQLiteStatement plan = prepareQuietly(connection, explain.c_str());
    if (!plan || !bindScope(plan.get(), scope) ||
        !bindText(plan.get(), kQueryPatternParameter, pattern))
        return Fitness::Unknown;
    std::vector<std::string> lines;
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(plan.get())) == SQLITE_ROW) {
        const unsigned char* detail = sqlite3_column_text(plan.get(), kPlanDetailColumn);
        lines.emplace_back(detail != nullptr ? reinterpret_cast<const char*>(detail) : "");
    }
    if (result != SQLITE_DONE) return Fitness::Unknown;
    return lines.size() == 1 && isKeyIndexSearch(lines.front()) ? Fitness::Fit : Fitness::Unfit;
}

bool PrefixQuery::walk(sqlite3* connection, const DaoContext& scope, const std::string& pattern,
                       const std::string& prefix, std::uint32_t limit, const KeyVisitor& visit,
                       std::size_t& visited) {
    using namespace prefixrange;
    sqlite3_stmt* statement = walk_.get();
    ReadTransaction transaction(connection, begin_.get(), commit_.get());
    if (!transaction.begin()) return false;
    // Declared after the transaction, so the statement is reset before the
    // transaction ends.
    const ResetOnExit resetOnExit(statement);
    if (!bindScope(statement, scope) || !bindText(statement, kPatternParameter, pattern))
        return false;

    const std::string first = lowestVariant(prefix);
    const std::string end = rangeEnd(highestVariant(prefix));
    std::string next;
    // Text keys sort before blob keys: the ranges as texts, then as blobs.
    for (const int storageClass : {SQLITE_TEXT, SQLITE_BLOB}) {
        sqlite3_reset(statement);
        if (!bindBound(statement, kFromParameter, first, storageClass) ||
            !bindBound(statement, kToParameter, end, storageClass))
            return false;
        for (;;) {
            const int result = sqlite3_step(statement);
            if (result == SQLITE_DONE) break;
            if (result != SQLITE_ROW) return false;
            const char* key = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            if (key == nullptr) return false;
            const std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(statement, 0));
            if (sqlite3_column_int(statement, 1) != 0) {
                lastVisited_.blob = storageClass == SQLITE_BLOB;
                lastVisited_.key.assign(key, size);
                visit(key, size);
                ++visited;
                if (limit != 0 && visited == limit) {
                    sqlite3_reset(statement);
                    return transaction.end();
                }
                continue;
            }
            // Not a match: a key between two ranges, unless SQLite's LIKE
            // turned down a key inside one. Seek to the next range that can
            // hold keys from here on.
            if (!firstVariantFrom(prefix, key, size, next)) break;
            if (inRange(next, key, size)) continue;
            sqlite3_reset(statement);
            if (!bindBound(statement, kFromParameter, next, storageClass)) return false;
        }
    }
    sqlite3_reset(statement);
    return transaction.end();
}
