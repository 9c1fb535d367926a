#include "sqlite/dao/PrefixQuery.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sqlite/dao/PrefixRange.h"
#include "sqlite/SqlTexts.h"
#include "sqlite/toolkit/Connection.h"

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

// The scope and the schema id at 1 to 4, as every dictionary statement has them.
bool bindScope(Statement& statement, const DaoContext& scope) {
    return statement.bindQuietly(1, scope.appId) == SQLITE_OK &&
           statement.bindQuietly(2, scope.userId) == SQLITE_OK &&
           statement.bindQuietly(3, scope.deviceId) == SQLITE_OK &&
           statement.bindQuietly(4, scope.schemaId) == SQLITE_OK;
}

bool bindText(Statement& statement, int position, const std::string& text) {
    return statement.bindQuietly(position, text) == SQLITE_OK;
}

// A bound of a key range, as a text or as a blob (storageClass).
bool bindBound(Statement& statement, int position, const std::string& bytes, int storageClass) {
    if (storageClass == SQLITE_TEXT) return bindText(statement, position, bytes);
    return statement.bindBlobQuietly(position, bytes) == SQLITE_OK;
}

// The first column of the first row of sql; false when it cannot be read.
bool readText(sqlite3* connection, const char* sql, std::string& text) {
    return firstText(connection, sql, text) == SQLITE_ROW;
}

// Whether two texts are equal when ASCII case is ignored.
bool sameLetters(const std::string& a, const char* b) { return sqlite3_stricmp(a.c_str(), b) == 0; }

// Resets a statement when it goes, so that it holds no read lock afterwards.
class ResetOnExit {
public:
    explicit ResetOnExit(Statement& statement) : statement_(statement) {}
    ~ResetOnExit() { statement_.reset(); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    Statement& statement_;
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
    walk_.finalize();
    transaction_.release();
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
    const auto prepare = [connection](Statement& statement, const char* sql) {
        if (!statement) statement = Statement(connection);
        return statement.prepareQuietly(sql) == SQLITE_OK;
    };
    // Each is tried even when one before it failed, as each has its own slot.
    const bool walk = prepare(walk_, sqltext::kPrefixRangeWalk);
    const bool begin = prepare(transaction_.begin, sqltext::kBeginTransaction);
    const bool commit = prepare(transaction_.commit, sqltext::kCommitTransaction);
    return walk && begin && commit;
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
    Statement plan(connection);
    if (plan.prepareQuietly(explain.c_str()) != SQLITE_OK || !bindScope(plan, scope) ||
        !bindText(plan, kQueryPatternParameter, pattern))
        return Fitness::Unknown;
    std::vector<std::string> lines;
    int result = SQLITE_ROW;
    while ((result = plan.stepQuietly()) == SQLITE_ROW) lines.push_back(plan.text(kPlanDetailColumn));
    if (result != SQLITE_DONE) return Fitness::Unknown;
    return lines.size() == 1 && isKeyIndexSearch(lines.front()) ? Fitness::Fit : Fitness::Unfit;
}

bool PrefixQuery::walk(sqlite3* connection, const DaoContext& scope, const std::string& pattern,
                       const std::string& prefix, std::uint32_t limit, const KeyVisitor& visit,
                       std::size_t& visited) {
    using namespace prefixrange;
    Statement& statement = walk_;
    // One read transaction, so that all the seeks read one state of the file.
    // None is begun when the connection is already in a transaction, whose
    // state the walk then reads.
    Transaction transaction(connection, transaction_);
    if (!inTransaction(connection) && !transaction.beginQuietly()) return false;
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
        statement.reset();
        if (!bindBound(statement, kFromParameter, first, storageClass) ||
            !bindBound(statement, kToParameter, end, storageClass))
            return false;
        for (;;) {
            const int result = statement.stepQuietly();
            if (result == SQLITE_DONE) break;
            if (result != SQLITE_ROW || statement.isNull(0)) return false;
            std::size_t size = 0;
            const char* key = statement.textData(0, size);
            if (statement.integer(1) != 0) {
                lastVisited_.blob = storageClass == SQLITE_BLOB;
                lastVisited_.key.assign(key, size);
                visit(key, size);
                ++visited;
                if (limit != 0 && visited == limit) {
                    statement.reset();
                    return transaction.endQuietly();
                }
                continue;
            }
            // Not a match: a key between two ranges, unless SQLite's LIKE
            // turned down a key inside one. Seek to the next range that can
            // hold keys from here on.
            if (!firstVariantFrom(prefix, key, size, next)) break;
            if (inRange(next, key, size)) continue;
            statement.reset();
            if (!bindBound(statement, kFromParameter, next, storageClass)) return false;
        }
    }
    statement.reset();
    return transaction.endQuietly();
}
