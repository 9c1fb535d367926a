#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "persistence/dao/DaoTypes.h"
#include "sqlite/toolkit/Statement.h"
#include "sqlite/toolkit/Transaction.h"

// The starts-with key query of a single-valued schema without sort order,
// answered along the dictionary's index (schema_id, key_col, ...) instead of
// by a walk over every key of the schema.
//
// The query it stands in for ("... AND d.key_col LIKE ? [LIMIT n]" with the
// pattern prefix + "%") is planned by SQLite as a search of that index on
// schema_id alone, so its rows come in key order (bytes compared), text keys
// before blob keys. PrefixQuery visits the same rows in the same order: the
// key ranges of the prefix's ASCII case variants (PrefixRange.h), first as
// texts and then as blobs, in one read transaction, skipping an empty range
// with one seek, and stopping at the limit. SQLite's own LIKE, with the very
// same pattern, decides for every key it reads whether the key matches.
//
// It answers only where that reasoning holds, and says so by its result:
// prefixes made of ASCII bytes 0x01 to 0x7F without '%' and '_', whose
// pattern SQLite's LIKE takes (no longer than the connection's
// SQLITE_LIMIT_LIKE_PATTERN_LENGTH: a longer one is the statement's error as
// soon as it meets a row, which a walk of empty ranges would not); a database
// in UTF-8 whose key column is declared "text" (so every key is a text or a
// blob); an SQLite without ICU's LIKE; and a connection on which SQLite plans
// the query as said (checked once per object, with EXPLAIN QUERY PLAN). It writes
// no log line and throws nothing of its own: any failure of SQLite ends the
// walk with false, after the keys visited so far, which are the first keys of
// the query's own answer, so that a caller can let the query itself give the
// rest and report as it does: the keys after resumePoint(), the last key
// visited, in a read of its own (so that a commit in between neither repeats
// nor drops a key).
//
// One per connection, used by the connection's owner alone (not
// thread-safe); release() finalizes its statements before the connection is
// closed.
// A place in the order of the dictionary's key index within one schema and
// scope: every text key before every blob key, each kind by its bytes.
struct KeyPosition {
    bool blob = false;
    std::string key;

    // Whether the key of that kind and bytes comes after this place.
    bool isBefore(bool keyIsBlob, const char* bytes, std::size_t size) const;
};

class PrefixQuery {
public:
    using KeyVisitor = std::function<void(const char* key, std::size_t size)>;

    // Whether a prefix is one the walk can answer for.
    static bool applies(const std::string& prefix);

    // Visits the keys of scope that begin with prefix (ASCII case ignored),
    // in the query's order, at most limit of them (0: all). True when the
    // walk completed; false when it cannot answer for this connection or an
    // SQLite call failed, visited then counts the keys already handed to
    // visit. An exception of visit propagates, the connection left as it was.
    bool run(sqlite3* connection, const DaoContext& scope, const std::string& prefix,
             std::uint32_t limit, const KeyVisitor& visit, std::size_t& visited);

    void release() noexcept;

    // The last key that the latest run visited (meaningful when it visited one).
    const KeyPosition& resumePoint() const { return lastVisited_; }

    // Whether one line of EXPLAIN QUERY PLAN says that the dictionary is
    // searched along its key index on schema_id alone.
    static bool isKeyIndexSearch(const std::string& detail);

private:
    enum class Fitness { Unknown, Fit, Unfit };

    bool prepared(sqlite3* connection);
    Fitness checkConnection(sqlite3* connection, const DaoContext& scope,
                            const std::string& pattern);
    bool walk(sqlite3* connection, const DaoContext& scope, const std::string& pattern,
              const std::string& prefix, std::uint32_t limit, const KeyVisitor& visit,
              std::size_t& visited);

    Fitness fitness_ = Fitness::Unknown;
    Statement walk_;
    PreparedTransaction transaction_;
    KeyPosition lastVisited_;
};
