// visitAll and visitQuery against getAll and query on the local store: the
// same entries in the same order, the same errors, and nothing left locked
// when a visit stops early.

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <typeinfo>

#include "persistence/persistence.h"
#include "support/TestSupport.h"

namespace {

using Props = std::map<std::string, std::string>;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Keeps only key and still-serialized value, in the order read and with duplicates, so two reads
// can be compared with a plain ==.
Entries pairsOf(const std::vector<Schema::internal_proxy>& entries) {
    Entries out;
    for (const auto& e : entries) out.emplace_back(e.key, e.value);
    return out;
}

// Each test reads the same handle in two ways, once collected and once visited, and compares the
// results. writeWithoutWaiting looks at the database file from outside, to see whether a visit has
// let go of it.
class StreamingReadTest : public testsupport::StoreTest {
protected:
    // The name and scope are fixed, so a second call within one test opens the same schema again,
    // even with other props.
    KeyValueSchema schema(Props props = {}) {
        return PersistentManager::initLocal("stream", "dom", "app", "user", props);
    }
    static Entries visitedAll(const KeyValueSchema& s) {
        Entries out;
        s.visitAll([&](const Schema::internal_proxy& e) { out.emplace_back(e.key, e.value); });
        return out;
    }
    // A write from a connection of its own that does not wait for locks.
    int writeWithoutWaiting() {
        // No busy timeout is set on this connection, so a lock in its way gives an error code at
        // once instead of a wait. The UPDATE assigns version to itself: it needs the write lock
        // but changes no data.
        sqlite3* db = nullptr;
        sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        const int result = sqlite3_exec(db, "UPDATE dictionary_v2 SET version = version", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return result;
    }
};

TEST_F(StreamingReadTest, VisitAllGivesGetAllsEntriesInGetAllsOrder) {
    for (const Props& props : {Props{}, Props{{"MULTIVALUED", "YES"}}}) {
        KeyValueSchema s = schema(props);
        // The second round opens the same schema name and scope as the first, so it must start by
        // emptying it. The check that follows also fixes that visiting an empty schema makes no
        // calls and does not throw, unlike visitQuery without a match.
        s.removeAll();
        EXPECT_EQ(Entries{}, visitedAll(s));
        for (const char* key : {"b", "a", "c", "B", "a"}) s.set(key, std::string("value of ") + key);
        s.set("a", std::int64_t{42});
        s.set("n", std::int64_t{42});
        const Entries all = pairsOf(s.getAll());
        // Seven values are set over five distinct keys. The single-valued schema keeps the last
        // value of "a", giving 5. The multi-valued one keeps all 7, including the text "value of
        // a" that is stored twice under "a".
        EXPECT_EQ(props.empty() ? 5u : 7u, all.size());
        EXPECT_EQ(all, visitedAll(s));
    }
}

// Whichever way the store reads them (one pass over the table for a schema
// that fills most of it, the key index for one among many others' rows),
// visitAll hands out every entry exactly once, in getAll's order: keys added
// in a shuffled order, replaced, removed, beside other schemas' rows.
TEST_F(StreamingReadTest, VisitAllGivesEveryEntryOnceWhereverTheRowsLie) {
    for (Props props : {Props{}, Props{{"MULTIVALUED", "YES"}}}) {
        SCOPED_TRACE(props.empty() ? "single-valued" : "multi-valued");
        const std::string suffix = props.empty() ? "" : "-multi";
        KeyValueSchema big = PersistentManager::initLocal("big" + suffix, "dom", "app", "user", props);
        KeyValueSchema small = PersistentManager::initLocal("small" + suffix, "dom", "app", "user", props);
        // Same schema name as big but another user, and its keys k0, k50 and so on also exist in
        // big. A read that left the scope out would mix the two.
        KeyValueSchema otherScope = PersistentManager::initLocal("big" + suffix, "dom", "app", "other", props);
        std::vector<int> order(600);
        // 367 and 600 share no factor, so this yields each number from 0 to 599 exactly once, out
        // of order: 0, 367, 134, 501 and so on.
        for (int i = 0; i < 600; ++i) order[static_cast<std::size_t>(i)] = (i * 367) % 600;
        for (const int i : order) {
            big.set("k" + std::to_string(i), std::string("v") + std::to_string(i));
            // small ends up with 30 entries and otherScope with 12, against the hundreds in big.
            if (i % 20 == 0) small.set("s" + std::to_string(i), std::string("w") + std::to_string(i));
            if (i % 50 == 0) otherScope.set("k" + std::to_string(i), std::string("o"));
        }
        // Every seventh key is set again: this replaces the value in the single-valued round and
        // adds a second one in the multi-valued round.
        for (int i = 0; i < 600; i += 7) big.set("k" + std::to_string(i), std::string("again"));
        for (int i = 3; i < 600; i += 11) big.remove("k" + std::to_string(i));
        for (KeyValueSchema* s : {&big, &small, &otherScope}) {
            const Entries all = pairsOf(s->getAll());
            // Two empty lists would compare equal and prove nothing.
            ASSERT_FALSE(all.empty());
            EXPECT_EQ(all, visitedAll(*s));
        }
    }
}

TEST_F(StreamingReadTest, VisitQueryGivesQuerysEntriesInOrder) {
    KeyValueSchema s = schema();
    const char* keys[] = {"apple", "Apricot", "banana", "grape", "a_b", "axb", "pineapple"};
    int n = 9;
    // Values count down from 9 to 3, so each key has a value of its own.
    for (const char* key : keys) s.set(key, std::to_string(n--));
    struct Case {
        const char* text;
        Schema::QueryType type;
        Schema::SortType sort;
        std::uint32_t limit;
    };
    // query throws when nothing matches, so each case needs a match: "AP" occurs in no key in that
    // case and passes only because case is ignored. "a_b" stands beside "axb", which an underscore
    // read as a wildcard would also match. "e" ends three keys, so its limit of 2 really cuts.
    const Case cases[] = {
        {"ap", Schema::STARTS_WITH, Schema::NO_SORT, 0},  {"AP", Schema::CONTAINS, Schema::ASCENDING, 0},
        {"e", Schema::ENDS_WITH, Schema::DESCENDING, 2},  {"a_b", Schema::STARTS_WITH, Schema::NO_SORT, 0},
        {"a", Schema::CONTAINS, Schema::ASCENDING, 3},
    };
    for (const Case& c : cases) {
        const Entries expected = pairsOf(s.query(c.text, c.type, c.sort, c.limit));
        Entries visited;
        const std::size_t count = s.visitQuery(c.text, c.type, c.sort, c.limit, [&](const Schema::internal_proxy& e) {
            visited.emplace_back(e.key, e.value);
        });
        EXPECT_EQ(expected, visited) << c.text;
        EXPECT_EQ(expected.size(), count) << c.text;
    }
}

TEST_F(StreamingReadTest, FailuresAreThoseOfGetAllAndQuery) {
    KeyValueSchema s = schema();
    s.set("k", std::string("v"));
    std::string queryMessage;
    // The text is taken from query itself, so the test demands equal messages without fixing their
    // wording. If nothing is thrown, it stays empty and the ASSERT ends the test.
    try {
        s.query("zzz", Schema::CONTAINS, Schema::NO_SORT, 0);
    } catch (const Schema::_no_match_exception& e) {
        queryMessage = e.what();
    }
    ASSERT_FALSE(queryMessage.empty());
    // Shared by both failing visits; the check for 0 at the end shows that neither handed out an
    // entry before throwing.
    int calls = 0;
    EXPECT_THROW_MSG(s.visitQuery("zzz", Schema::CONTAINS, Schema::NO_SORT, 0,
                                  [&](const Schema::internal_proxy&) { ++calls; }),
                     Schema::_no_match_exception, queryMessage);

    {
        // Renaming the table through a second connection makes later reads by s fail. It is closed
        // before those reads, so the failure comes from the lost table and not from a lock.
        sqlite3* db = nullptr;
        sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "ALTER TABLE dictionary_v2 RENAME TO moved_away", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    std::string getAllMessage;
    try {
        s.getAll();
    } catch (const Schema::_query_exception& e) {
        getAllMessage = e.what();
    }
    EXPECT_EQ(0u, getAllMessage.find("KeyValueSchema (BaseDaoException)getAllRawData() error due to: "))
        << getAllMessage;
    // Where the store cannot tell how best to read the schema, it reads it
    // with getAll's statement, so the visit fails as getAll does.
    std::string visitMessage;
    try {
        s.visitAll([&](const Schema::internal_proxy&) { ++calls; });
    } catch (const Schema::_query_exception& e) {
        // The catch would also accept a derived class, so the exact type is compared.
        EXPECT_EQ(typeid(Schema::_query_exception), typeid(e));
        visitMessage = e.what();
    }
    EXPECT_EQ(getAllMessage, visitMessage);
    EXPECT_EQ(0, calls);
}

TEST_F(StreamingReadTest, AVisitorThatThrowsStopsTheVisitAndLeavesTheFileUnlocked) {
    KeyValueSchema s = schema();
    for (int i = 0; i < 50; ++i) s.set("k" + std::to_string(i), std::int64_t{i});
    int seen = 0;
    EXPECT_THROW(s.visitAll([&](const Schema::internal_proxy&) {
        // Throwing in the third of 50 calls stops the visit midway; seen staying at 3 shows that
        // no call follows the exception.
        if (++seen == 3) throw std::runtime_error("enough");
    }),
                 std::runtime_error);
    EXPECT_EQ(3, seen);
    EXPECT_EQ(SQLITE_OK, writeWithoutWaiting());
    EXPECT_THROW(s.visitQuery("k", Schema::STARTS_WITH, Schema::NO_SORT, 0,
                              [](const Schema::internal_proxy&) { throw std::runtime_error("at once"); }),
                 std::runtime_error);
    EXPECT_EQ(SQLITE_OK, writeWithoutWaiting());
    // The handle must still work after two broken visits. k1 exists already, so setting it
    // replaces a value and the count stays at 50.
    s.set("k1", std::int64_t{100});
    EXPECT_EQ(50u, pairsOf(s.getAll()).size());
}

}  // namespace
