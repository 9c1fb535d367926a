#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "SQLiteTestSupport.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/serialization/TypedValue.h"
#include "sqlite/dao/PrefixQuery.h"
#include "sqlite/SqlTexts.h"

namespace {

using namespace sqlitetest;
using testsupport::StoreTest;

std::string bytes(const char* text, std::size_t size) { return std::string(text, size); }

// Keys that meet the edges of ASCII case folding, of LIKE's wildcards and of
// byte order: letters in every case, the neighbours of letters ('@', '[',
// '`', '{'), wildcards inside keys, zero bytes, non-ASCII characters that
// other case rules fold to ASCII letters (the Kelvin sign, the long s),
// invalid and overlong UTF-8, keys shorter and longer than the prefixes.
std::vector<std::string> trickyKeys() {
    std::vector<std::string> keys = {
        "a",
        "A",
        "ab",
        "AB",
        "aB",
        "Ab",
        "abc",
        "ABC",
        "abC",
        "aBc",
        "ab%",
        "ab_",
        "a%b",
        "a_b",
        "ab\x7f",
        "ab\x80",
        "ab\xc3\xa9",
        "ab\xff",
        "ab\xc3",
        "\xc3\xa1"
        "b",
        "\x80"
        "ab",
        "ab\x01",
        "AB1",
        "ab1",
        "ab12",
        "ab2",
        "Ab1",
        "key",
        "ke",
        "k",
        "kf",
        "KF",
        "key-",
        "key_",
        "key%",
        "key-1",
        "KEY-1",
        "Key-2",
        "kEy-3",
        "key-10",
        "KEY-10",
        "[ab",
        "`ab",
        "@ab",
        "{ab",
        "^",
        "Z",
        "z",
        "zz",
        "ZZ",
        "~",
        "\x7f",
        "\x01",
        "\xe2\x84\xaa",
        "ab\xe2\x84\xaa",
        "\xc5\xbf",
        "s",
        "S",
        "\xc1\x81",
        "\xc0\x80",
        "123",
        "12",
        "1234",
        "a.b",
        "a-b",
        "a b",
        " ab",
        "ab ",
        "AbCdEf",
        "aBcDeF",
        "abcdef",
        "ABCDEF",
        "abcdeg",
        "ABCDE",
        "abcde\xc3\xa9",
    };
    keys.push_back(bytes("ab\0c", 4));
    keys.push_back(bytes("a\0b", 3));
    keys.push_back(bytes("\0ab", 3));
    keys.push_back(bytes("AB\0", 3));
    std::string longKey;
    for (int i = 0; i < 100; ++i) longKey.push_back(i % 3 == 0 ? 'A' : 'a');
    keys.push_back(longKey);
    keys.push_back(longKey.substr(0, 99) + "b");
    return keys;
}

std::string hex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        out.push_back(digits[(static_cast<unsigned char>(c) >> 4) & 0xF]);
        out.push_back(digits[static_cast<unsigned char>(c) & 0xF]);
    }
    return out;
}

class PrefixQueryTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        context = localContext("prefixes");
        dao = makeDao(context);
        neighbourContext = localContext("neighbour");
        neighbour = makeDao(neighbourContext);
        std::vector<DAOCommand> sets;
        for (const std::string& key : trickyKeys())
            sets.push_back(setCommand(key, joinTypedValue("v", 5)));
        dao->changeSet(sets);
        neighbour->changeSet(sets);
        neighbour->changeSet({setCommand("abNeighbour", joinTypedValue("v", 5))});

        // Rows that another program could have written into the same file:
        // keys of other scopes of this schema, and keys stored as blobs.
        const DaoContext& settled = Peer::context(*dao);
        RawDb raw(dbPath());
        const auto insert = [&](const std::string& app, const std::string& user,
                                const std::string& key, bool asBlob) {
            const std::string keyValue =
                asBlob ? "X'" + hex(key) + "'" : "CAST(X'" + hex(key) + "' AS TEXT)";
            raw.exec(
                "INSERT INTO dictionary_v2 (schema_id, app_id, user_id, device_id, key_col, "
                "value_col, "
                "type, version) VALUES (" +
                std::to_string(settled.schemaId) + ", '" + app + "', '" + user + "', '" +
                settled.deviceId + "', " + keyValue + ", 'v', 5, 1)");
        };
        for (const char* key : {"abOtherScope", "AB", "key-5", "KEYz", "k"}) {
            insert(settled.appId, "someone else", key, false);
            insert("another app", settled.userId, key, false);
        }
        for (const char* key : {"abc", "AB", "key-1", "abBlob", "\x80"})
            insert(settled.appId, settled.userId, key, true);
    }

    // The prefixes of the differential tests: hand-picked ones, and random
    // ones (fixed seed), half of them heads of keys with their letters' case
    // flipped at random.
    static std::vector<std::string> prefixes() {
        std::vector<std::string> out = {
            "a",      "A",    "ab",   "aB", "AB",  "abc",      "ABCDE",
            "abcdef", "k",    "K",    "ke", "key", "KEY-",     "key-1",
            "kEy-1",  "z",    "Z",    "[",  "`",   "@",        "{",
            "~",      "\x7f", "\x01", "1",  "12",  "a.",       "a-",
            " ",      "ab ",  "s",    "S",  "x",   "ab\x01",   "aaAaaAaaAaaAaaA",
            "a%",     "a_",   "ab%",  "%",  "_",   "\xc3\xa9", "ab\x80",
            "",
        };
        std::mt19937 random(20261224);
        const std::vector<std::string> keys = trickyKeys();
        const std::string alphabet = "aAbBkKeEyY-%_0 1\x7f\x01zZ[`";
        for (int n = 0; n < 300; ++n) {
            std::string prefix;
            const std::size_t length = 1 + random() % 4;
            if (n % 2 == 0) {
                prefix = keys[random() % keys.size()].substr(0, length);
                for (char& c : prefix)
                    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && random() % 2 == 0)
                        c ^= 0x20;
            } else {
                for (std::size_t i = 0; i < length; ++i)
                    prefix.push_back(alphabet[random() % alphabet.size()]);
            }
            out.push_back(prefix);
        }
        return out;
    }

    DaoContext context;
    std::unique_ptr<SQLiteDaoImpl> dao;
    DaoContext neighbourContext;
    std::unique_ptr<SQLiteDaoImpl> neighbour;
};

std::vector<std::string> keysAfter(const std::vector<DaoRecord>& records, std::size_t first) {
    std::vector<std::string> keys;
    for (std::size_t i = first; i < records.size(); ++i) keys.push_back(records[i].key);
    return keys;
}

// The lines EXPLAIN QUERY PLAN gives for sql with the scope of dao and
// pattern bound, after SQLite prepared it for those values.
std::vector<std::string> planOf(SQLiteDaoImpl& dao, const std::string& sql, int patternPosition,
                                const std::string& pattern) {
    sqlite3* connection = Peer::connection(dao);
    const DaoContext& scope = Peer::context(dao);
    sqlite3_stmt* statement = nullptr;
    const std::string explain = sqltext::kExplainQueryPlan + sql;
    if (sqlite3_prepare_v2(connection, explain.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(connection));
    sqlite3_bind_text(statement, 1, scope.appId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, scope.userId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, scope.deviceId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, 4, scope.schemaId);
    sqlite3_bind_text(statement, patternPosition, pattern.c_str(), -1, SQLITE_TRANSIENT);
    if (patternPosition == 7) {
        sqlite3_bind_text(statement, 5, "KEY-", -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 6, "key.", -1, SQLITE_TRANSIENT);
    }
    std::vector<std::string> lines;
    while (sqlite3_step(statement) == SQLITE_ROW)
        lines.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)));
    sqlite3_finalize(statement);
    return lines;
}

// The order of the query without sort order is the order of the index it
// walks: a search on schema_id alone in an index that begins with schema_id
// and key_col, compared as bytes. A SQLite that plans it otherwise fails here.
TEST_F(PrefixQueryTest, QueryWithoutSortOrderWalksTheKeyIndex) {
    for (const std::uint32_t limit : {0u, 10u}) {
        const std::string sql = Peer::buildQueryText(false, 0, limit);
        for (const char* pattern : {"ab%", "KEY-%", "1%", "%"}) {
            const std::vector<std::string> lines = planOf(*dao, sql, 5, pattern);
            ASSERT_EQ(1u, lines.size()) << pattern;
            EXPECT_TRUE(PrefixQuery::isKeyIndexSearch(lines[0])) << lines[0];
        }
    }
    for (const char* index : {"idx_dictionary_v2_01", "sqlite_autoindex_dictionary_v2_1"}) {
        sqlite3_stmt* info = nullptr;
        const std::string sql = std::string("PRAGMA index_xinfo(") + index + ")";
        ASSERT_EQ(SQLITE_OK,
                  sqlite3_prepare_v2(Peer::connection(*dao), sql.c_str(), -1, &info, nullptr));
        std::vector<std::string> columns;
        while (sqlite3_step(info) == SQLITE_ROW && columns.size() < 2) {
            columns.push_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 2)));
            EXPECT_EQ(0, sqlite3_column_int(info, 3)) << index;  // ascending
            EXPECT_STREQ("BINARY", reinterpret_cast<const char*>(sqlite3_column_text(info, 4)))
                << index;
        }
        sqlite3_finalize(info);
        EXPECT_EQ((std::vector<std::string>{"schema_id", "key_col"}), columns) << index;
    }
    for (const char* other :
         {"SCAN d", "SCAN d USING COVERING INDEX idx_dictionary_v2_01",
          "SEARCH d USING INDEX idx_dictionary_v2_01 (schema_id=?)",
          "SEARCH d USING COVERING INDEX idx_dictionary_v2_01 (schema_id=? AND key_col>?)",
          "USE TEMP B-TREE FOR ORDER BY"})
        EXPECT_FALSE(PrefixQuery::isKeyIndexSearch(other)) << other;
}

TEST_F(PrefixQueryTest, RangeWalkSeeksAlongTheKeyIndexWithoutSorting) {
    const std::vector<std::string> lines = planOf(*dao, sqltext::kPrefixRangeWalk, 7, "key-%");
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("USING COVERING INDEX")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("(schema_id=? AND key_col>? AND key_col<?)"))
        << lines[0];
}

// The walk, the DAO's query and its streaming visit give exactly the keys, in
// the order and up to the limit, of the query's own statement.
TEST_F(PrefixQueryTest, WalkGivesTheRowsOfTheQueryStatement) {
    std::size_t walked = 0;
    std::size_t variantsMet = 0;
    for (const std::string& prefix : prefixes()) {
        for (const std::uint32_t limit : {0u, 1u, 2u, 10u, 1000u}) {
            SCOPED_TRACE("prefix '" + prefix + "' (" + hex(prefix) + "), limit " +
                         std::to_string(limit));
            const std::vector<std::string> expected =
                Peer::statementQuery(*dao, prefix, 1, 0, limit);
            if (PrefixQuery::applies(prefix)) {
                std::vector<std::string> keys;
                ASSERT_TRUE(Peer::walkPrefix(*dao, prefix, limit, keys));
                ASSERT_EQ(expected, keys);
                ++walked;
                if (!expected.empty() && expected.front().compare(0, prefix.size(), expected.back(),
                                                                  0, prefix.size()) != 0)
                    ++variantsMet;
            }
            for (const std::int32_t sort : {0, 3}) {
                std::vector<DaoRecord> records{DaoRecord{"kept", "v", 1}};
                ASSERT_EQ(!expected.empty(), dao->query(records, prefix, 1, sort, limit));
                ASSERT_EQ("kept", records[0].key);
                ASSERT_EQ(expected, keysAfter(records, 1));
                for (std::size_t i = 1; i < records.size(); ++i) {
                    ASSERT_EQ(joinTypedValue("0", 5), records[i].value);
                    ASSERT_EQ(0, records[i].version);
                }
            }
            std::vector<std::string> visited;
            const std::size_t count = dao->visitQuery(
                prefix, 1, 0, limit, [&](DaoRecord& record) { visited.push_back(record.key); });
            ASSERT_EQ(expected, visited);
            ASSERT_EQ(expected.size(), count);
        }
    }
    // The table reached the walk, and many answers spanned several variants.
    EXPECT_GT(walked, 1000u);
    EXPECT_GT(variantsMet, 100u);
}

TEST_F(PrefixQueryTest, OtherScopesSchemasAndBlobKeysStayOut) {
    std::vector<std::string> keys;
    ASSERT_TRUE(Peer::walkPrefix(*dao, "ab", 0, keys));
    const std::vector<std::string> expected = Peer::statementQuery(*dao, "ab", 1, 0, 0);
    EXPECT_EQ(expected, keys);
    for (const std::string& key : keys) {
        EXPECT_NE("abOtherScope", key);
        EXPECT_NE("abNeighbour", key);
    }
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ("AB", keys[0]);
    EXPECT_EQ(bytes("AB\0", 3), keys[1]);
}

// Errors on the way of the walk leave the caller with what the query's own
// statement reports: the same error, message and log lines as a query that
// never walks (a contains query), on a second DAO of the same schema.
TEST_F(PrefixQueryTest, FailuresReportAsTheQueryStatement) {
    DaoContext twinContext = localContext("prefixes");
    std::unique_ptr<SQLiteDaoImpl> twin = makeDao(twinContext);
    std::vector<DaoRecord> records;
    ASSERT_TRUE(dao->query(records, "ab", 1, 0, 0));
    ASSERT_TRUE(twin->query(records, "ab", 0, 0, 0));

    const auto outcome = [&](SQLiteDaoImpl& target, std::int32_t kind) {
        log.clear();
        std::vector<DaoRecord> found{DaoRecord{"kept", "v", 1}};
        std::string error = "nothing thrown";
        try {
            target.query(found, "ab", kind, 0, 0);
        } catch (const _LockTimeOutDaoException& e) {
            error = std::string("lock time-out: ") + e.what();
        } catch (const _SQLiteErrorException& e) {
            error = std::string("sqlite error: ") + e.what();
        } catch (const _BaseDaoException& e) {
            error = std::string("dao error: ") + e.what();
        }
        EXPECT_EQ(1u, found.size());
        std::vector<std::string> lines = log.lines();
        lines.insert(lines.begin(), error);
        return lines;
    };

    // Another connection holds the file's exclusive lock.
    sqlite3_busy_timeout(Peer::connection(*dao), 1);
    sqlite3_busy_timeout(Peer::connection(*twin), 1);
    {
        RawDb locker(dbPath());
        locker.exec("BEGIN EXCLUSIVE");
        const std::vector<std::string> walked = outcome(*dao, 1);
        EXPECT_EQ(outcome(*twin, 0), walked);
        EXPECT_EQ(
            "lock time-out: SQLiteDaoImpl: executeStatement: the database stayed locked; gave up "
            "after retrying",
            walked[0]);
        locker.exec("ROLLBACK");
    }
    EXPECT_NE(0, sqlite3_get_autocommit(Peer::connection(*dao)));

    // The dictionary is gone. The first statement of each connection finds
    // out (a step error) and reloads the schema; from then on the query's
    // statement fails to prepare.
    RawDb(dbPath()).exec("DROP TABLE dictionary_v2");
    const std::vector<std::string> firstLook = outcome(*twin, 0);
    EXPECT_EQ(firstLook, outcome(*dao, 0));
    const std::vector<std::string> walked = outcome(*dao, 1);
    EXPECT_EQ(outcome(*twin, 0), walked);
    EXPECT_EQ((std::vector<std::string>{
                  "sqlite error: SQL error or missing database while preparing statement",
                  daoLine(771, "SQLiteDaoImpl: prepareStatement: SQLITE_ERROR")}),
              walked);
}

// A walk that SQLite interrupts after it handed over a key: the query's own
// statement gives the rest, each key once, in order.
TEST_F(PrefixQueryTest, InterruptedWalkIsCompletedByTheStatement) {
    struct Interrupt {
        bool armed = false;
        int fired = 0;
    } interrupt;
    sqlite3_progress_handler(
        Peer::connection(*dao), 1,
        [](void* state) {
            auto* self = static_cast<Interrupt*>(state);
            if (!self->armed) return 0;
            self->armed = false;
            ++self->fired;
            return 1;
        },
        &interrupt);
    for (const std::uint32_t limit : {0u, 1u, 5u}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const std::vector<std::string> expected = Peer::statementQuery(*dao, "ab", 1, 0, limit);
        ASSERT_GE(expected.size(), 1u);
        interrupt.fired = 0;
        std::vector<std::string> visited;
        log.clear();
        const std::size_t count = dao->visitQuery("ab", 1, 0, limit, [&](DaoRecord& record) {
            visited.push_back(record.key);
            if (visited.size() == 1) interrupt.armed = true;
        });
        EXPECT_EQ(1, interrupt.fired);
        EXPECT_EQ(expected, visited);
        EXPECT_EQ(expected.size(), count);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_NE(0, sqlite3_get_autocommit(Peer::connection(*dao)));
    }
    sqlite3_progress_handler(Peer::connection(*dao), 0, nullptr, nullptr);
}

// A commit of another connection while the walk is under way (the file in
// WAL mode, so that it need not wait for the reader) changes nothing of what
// the walk reads, also in the ranges it reaches after a seek.
TEST_F(PrefixQueryTest, WalkReadsOneStateOfTheFile) {
    RawDb writer(dbPath());
    writer.exec("PRAGMA journal_mode=WAL");
    DaoContext walContext = localContext("prefixes");
    std::unique_ptr<SQLiteDaoImpl> walDao = makeDao(walContext);
    // A key between the ranges of "AB" and "Ab", so that the walk seeks.
    walDao->changeSet({setCommand("AZ", joinTypedValue("v", 5))});
    const std::vector<std::string> before = Peer::statementQuery(*walDao, "ab", 1, 0, 0);
    ASSERT_EQ("AB", before.front());
    ASSERT_NE(before.end(), std::find(before.begin(), before.end(), "ab"));

    std::vector<std::string> visited;
    walDao->visitQuery("ab", 1, 0, 0, [&](DaoRecord& record) {
        visited.push_back(record.key);
        if (visited.size() == 1) writer.exec("DELETE FROM dictionary_v2 WHERE key_col = 'ab'");
    });
    EXPECT_EQ(before, visited);
    const std::vector<std::string> after = Peer::statementQuery(*walDao, "ab", 1, 0, 0);
    EXPECT_EQ(before.size() - 1, after.size());
    EXPECT_EQ(after.end(), std::find(after.begin(), after.end(), "ab"));
}

// A walk that fails half-way (SQLite interrupts it) is finished by the
// query's statement, which reads the file anew: a commit in between (the
// file in WAL mode, so that it need not wait) that deletes the first key
// visited neither drops nor repeats a key, with a limit or without.
TEST_F(PrefixQueryTest, AWalkThatFailsHalfWayIsFinishedAfterItsLastKeyWhateverWasCommittedMeanwhile) {
    RawDb writer(dbPath());
    writer.exec("PRAGMA journal_mode=WAL");
    DaoContext walContext = localContext("prefixes");
    std::unique_ptr<SQLiteDaoImpl> walDao = makeDao(walContext);
    const DaoContext& scope = Peer::context(*walDao);
    const std::string inScope = " FROM dictionary_v2 WHERE schema_id = " + std::to_string(scope.schemaId) +
                                " AND app_id = 'app' AND user_id = '' AND device_id = ''";
    const std::size_t keys = Peer::statementQuery(*walDao, "ab", 1, 0, 0).size();
    ASSERT_GE(keys, 4u);

    bool interrupt = false;
    sqlite3_progress_handler(
        Peer::connection(*walDao), 1,
        [](void* armed) {
            const bool fire = *static_cast<bool*>(armed);
            *static_cast<bool*>(armed) = false;
            return fire ? 1 : 0;
        },
        &interrupt);
    for (const std::size_t stopAfter : {std::size_t{1}, keys / 2, keys - 1}) {
        for (const std::uint32_t limit : {0u, static_cast<std::uint32_t>(stopAfter + 2)}) {
            SCOPED_TRACE("interrupted after " + std::to_string(stopAfter) + " keys, limit " +
                         std::to_string(limit));
            const std::vector<std::string> expected = Peer::statementQuery(*walDao, "ab", 1, 0, limit);
            std::vector<std::string> visited;
            log.clear();
            const std::size_t count = walDao->visitQuery("ab", 1, 0, limit, [&](DaoRecord& record) {
                visited.push_back(record.key);
                if (visited.size() != stopAfter) return;
                writer.exec("DELETE" + inScope + " AND key_col = CAST(X'" + hex(visited.front()) + "' AS TEXT)");
                interrupt = true;
            });
            EXPECT_FALSE(interrupt) << "the walk was not interrupted";
            EXPECT_EQ(expected, visited);
            EXPECT_EQ(expected.size(), count);
            EXPECT_TRUE(log.lines().empty());
            walDao->changeSet({setCommand(visited.front(), joinTypedValue("v", 5))});
        }
    }
    sqlite3_progress_handler(Peer::connection(*walDao), 0, nullptr, nullptr);
}

// SQLite's LIKE refuses a pattern longer than its limit (50,000 bytes) as
// soon as it meets a row: a starts-with text that long gets the statement's
// error and line 729 from the walk too, and one just short of it no match.
// The schema's keys lie outside the key ranges of the text, so that a walk
// would meet no row.
TEST_F(PrefixQueryTest, AStartsWithTextLongerThanTheLikePatternLimitGetsTheStatementsError) {
    DaoContext farContext = localContext("far");
    std::unique_ptr<SQLiteDaoImpl> far = makeDao(farContext);
    far->changeSet({setCommand("z1", joinTypedValue("v", 5)), setCommand("z2", joinTypedValue("v", 5))});
    const auto outcome = [&](const std::function<void()>& query) {
        log.clear();
        std::string error = "nothing thrown";
        try {
            query();
        } catch (const _BaseDaoException& e) {
            error = e.what();
        }
        std::vector<std::string> lines = log.lines();
        lines.insert(lines.begin(), error);
        return lines;
    };
    for (const std::size_t length : {std::size_t{49999}, std::size_t{50000}}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const std::string text(length, 'a');
        std::vector<DaoRecord> found;
        bool matched = true;
        const std::vector<std::string> walked = outcome([&] { matched = far->query(found, text, 1, 0, 0); });
        EXPECT_EQ(outcome([&] { Peer::statementQuery(*far, text, 1, 0, 0); }), walked);
        if (length < 50000) {
            EXPECT_EQ(std::vector<std::string>{"nothing thrown"}, walked);
            EXPECT_FALSE(matched);
        } else {
            const std::string message = "sqlite3_step error: LIKE or GLOB pattern too complex";
            EXPECT_EQ((std::vector<std::string>{message, daoLine(729, "SQLiteDaoImpl: executeStatement: " + message)}),
                      walked);
        }
    }
}

// The walk depends on SQLite's plan texts and on the way it stores the
// dictionary: on the SQLite of this build, a starts-with query of the DAO
// runs the walk and never the query's own statement, so that an SQLite that
// silently turns the walk off is seen here.
TEST_F(PrefixQueryTest, OnThisBuildsSQLiteAStartsWithQueryIsAnsweredByTheWalk) {
    struct Statements {
        static int onTrace(unsigned, void* self, void*, void* text) {
            static_cast<std::vector<std::string>*>(self)->push_back(static_cast<const char*>(text));
            return 0;
        }
    };
    for (const std::uint32_t limit : {0u, 3u}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        std::vector<std::string> run;
        sqlite3_trace_v2(Peer::connection(*dao), SQLITE_TRACE_STMT, &Statements::onTrace, &run);
        std::vector<DaoRecord> found;
        EXPECT_TRUE(dao->query(found, "ab", 1, 0, limit));
        sqlite3_trace_v2(Peer::connection(*dao), 0, nullptr, nullptr);
        const auto ran = [&](const char* sql) {
            return std::any_of(run.begin(), run.end(), [&](const std::string& text) { return text.rfind(sql, 0) == 0; });
        };
        EXPECT_TRUE(ran(sqltext::kPrefixRangeWalk));
        EXPECT_FALSE(ran(sqltext::kQueryPrefix));
    }
}

// A file whose dictionary another program made with an untyped key column
// can hold numbers as keys, which sort before every text: such a file is
// left to the query's statement.
class PrefixQueryFileTest : public StoreTest {};

TEST_F(PrefixQueryFileTest, KeyColumnWithoutTextTypeKeepsTheStatement) {
    {
        RawDb raw(dbPath(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        for (const char* sql : sqltext::kCreationStatements) {
            std::string text = sql;
            const std::size_t typed = text.find(
                "key_col text NOT NULL, value_col blob, type INTEGER NOT "
                "NULL, version INTEGER NOT NULL,FOREIGN KEY(schema_id) "
                "REFERENCES schemas(id), UNIQUE");
            if (typed != std::string::npos)
                text.replace(typed, std::string("key_col text").size(), "key_col");
            raw.exec(text);
        }
    }
    DaoContext context = localContext("untyped");
    std::unique_ptr<SQLiteDaoImpl> dao = makeDao(context);
    dao->changeSet({setCommand("124", joinTypedValue("v", 5)),
                    setCommand("12a", joinTypedValue("v", 5)),
                    setCommand("12B", joinTypedValue("v", 5))});
    const DaoContext& settled = Peer::context(*dao);
    RawDb(dbPath()).exec(
        "INSERT INTO dictionary_v2 (schema_id, app_id, user_id, device_id, key_col, value_col, "
        "type, "
        "version) VALUES (" +
        std::to_string(settled.schemaId) + ", '" + settled.appId + "', '" + settled.userId +
        "', '" + settled.deviceId + "', 123, 'v', 5, 1)");

    const std::vector<std::string> expected{"123", "124", "12B", "12a"};
    EXPECT_EQ(expected, Peer::statementQuery(*dao, "12", 1, 0, 0));
    std::vector<std::string> keys;
    EXPECT_FALSE(Peer::walkPrefix(*dao, "12", 0, keys));
    std::vector<DaoRecord> records;
    ASSERT_TRUE(dao->query(records, "12", 1, 0, 0));
    EXPECT_EQ(expected, keysAfter(records, 0));
}

TEST_F(PrefixQueryTest, VisitorExceptionLeavesTheConnectionReady) {
    int calls = 0;
    EXPECT_THROW(
        {
            try {
                dao->visitQuery("ab", 1, 0, 0, [&](DaoRecord&) {
                    if (++calls == 2) throw std::runtime_error("enough");
                });
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ("enough", e.what());
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(2, calls);
    EXPECT_NE(0, sqlite3_get_autocommit(Peer::connection(*dao)));
    dao->changeSet({setCommand("abd", joinTypedValue("v", 5))});
    std::vector<std::string> keys;
    ASSERT_TRUE(Peer::walkPrefix(*dao, "abd", 0, keys));
    EXPECT_EQ(std::vector<std::string>{"abd"}, keys);
}

}  // namespace
