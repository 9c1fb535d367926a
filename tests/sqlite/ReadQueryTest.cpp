/*
 * Runs the reading methods of SQLiteDaoImpl against a real database file: rows go in through
 * changeSet, come back through a read, and are compared with what was written. The fixture holds
 * one context and one dao, which open or the test replaces when a case needs another schema or
 * other properties. A RawDb connection to the same file makes states such as a damaged row or a
 * change from outside, and Peer reaches the dao's own connection and its query builders.
 */
#include <cstring>
#include <thread>

#include "SQLiteTestSupport.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/serialization/TypedValue.h"

namespace {

using namespace sqlitetest;
using testsupport::StoreTest;

// Joins the type code 5, which the statement of query also selects beside a constant '0'. A record
// from query therefore holds str("0"), whatever value is stored.
std::string str(const std::string& text) { return joinTypedValue(text, 5); }

std::vector<std::string> keysOf(const std::vector<DaoRecord>& records) {
    std::vector<std::string> keys;
    for (const DaoRecord& r : records) keys.push_back(r.key);
    return keys;
}

class ReadQueryTest : public StoreTest {
protected:
    // Can be called again after SetUp to reopen the schema with other properties. MULTIVALUED
    // takes effect then because the first registration stored no such property. The new dao is
    // made before the assignment destroys the old one, so both are briefly open.
    void open(PropertyMap properties = {}) {
        context = localContext("reads", properties);
        dao = makeDao(context);
    }
    void SetUp() override {
        StoreTest::SetUp();
        open();
    }

    DaoContext context;
    std::unique_ptr<SQLiteDaoImpl> dao;
};

TEST_F(ReadQueryTest, MissingKeyGivesAnEmptyListAndNoExistence) {
    // The stale record, and the true in exists below, are there to be overwritten: get has to
    // empty the list when it finds nothing, and exist has to write its answer.
    std::vector<DaoRecord> records{DaoRecord{"stale", "x", 1}};
    EXPECT_TRUE(dao->get("nothing", records));
    EXPECT_TRUE(records.empty());
    bool exists = true;
    EXPECT_TRUE(dao->exist("nothing", exists));
    EXPECT_FALSE(exists);
    dao->changeSet({setCommand("k", str("v"))});
    EXPECT_TRUE(dao->exist("k", exists));
    EXPECT_TRUE(exists);
}

TEST_F(ReadQueryTest, GetAndGetAllReturnSerializedValuesInRowOrder) {
    // Written as b, a, c, so row order can be told from key order. The third value has no type
    // joined to it and has to come back as the same bare text.
    dao->changeSet({setCommand("b", joinTypedValue("2", 1), 3), setCommand("a", str("one"), 1),
                    setCommand("c", "raw text", 0)});
    std::vector<DaoRecord> records{DaoRecord{"stale", "", 0}};
    EXPECT_TRUE(dao->getAll(records));
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ((std::vector<std::string>{"b", "a", "c"}), keysOf(records));
    EXPECT_EQ(joinTypedValue("2", 1), records[0].value);
    EXPECT_EQ(3, records[0].version);
    EXPECT_EQ(str("one"), records[1].value);
    EXPECT_EQ("raw text", records[2].value);
    EXPECT_TRUE(dao->get("a", records));
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(str("one"), records[0].value);
}

// A visit whose records the caller collects gives the page cache back once
// the texts it handed out outweigh the cache's 20 MB: along the key index (a
// schema among many other rows, which SQLite sorts before the first row comes
// out) once, in one pass over the table again after each further eighth. It
// still hands out every record, whole and in order. A smaller visit, and one
// that the caller does not collect in one pass, keep the cache for the reads
// that follow.
TEST_F(ReadQueryTest, AVisitLargerThanThePageCacheGivesTheCacheBackAndMissesNothing) {
    struct Case {
        const char* name;
        int keys;
        bool collected;
        bool released;
    };
    // 12000 values of just over 2000 bytes make about 24 MB, more than the 20 MB cache; 400 make
    // about 0.8 MB and stay well below it.
    const std::string filler(2000, 'x');
    // Alone in the table, then beside many rows of another schema.
    const Case onePass[] = {{"one pass, collected", 12000, true, true},
                            {"one pass, not collected", 12000, false, false}};
    const Case alongTheIndex[] = {{"along the index, larger than the cache", 12000, false, true},
                                  {"along the index, smaller", 400, true, false}};
    int schema = 0;
    for (const auto* cases : {onePass, alongTheIndex}) {
        // Filled once, before the first case of this group. Beside these 80000 rows and those the
        // first group left, the 12000 of the next schema are about a tenth of the table.
        if (cases == alongTheIndex) {
            DaoContext otherContext = localContext("others");
            auto others = makeDao(otherContext);
            std::vector<DAOCommand> commands;
            for (int i = 0; i < 80000; ++i) commands.push_back(setCommand("o" + std::to_string(i), str("o")));
            others->changeSet(commands);
        }
        for (int n = 0; n < 2; ++n) {
            const Case& c = cases[n];
            context = localContext("large-" + std::to_string(schema++));
            dao = makeDao(context);
            // Adding 100000 keeps the numbers six digits long, so the byte order of the keys is
            // their number order: with 12000 keys, k111999 is written first and k100000 last.
            std::vector<DAOCommand> commands;
            // Keys in descending order, so row order and key order differ.
            for (int i = c.keys - 1; i >= 0; --i)
                commands.push_back(setCommand("k" + std::to_string(100000 + i), str(filler + std::to_string(i))));
            dao->changeSet(commands);
            sqlite3* connection = Peer::connection(*dao);
            // The page cache in use by the dao's own connection, in bytes. The last argument asks
            // SQLite not to reset the counter.
            const auto cacheUsed = [&] {
                int used = 0;
                int highest = 0;
                sqlite3_db_status(connection, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
                return used;
            };
            // Taken after changeSet, whose writes have filled the cache; starting from an empty
            // cache, a release could not be seen.
            const int before = cacheUsed();
            // Counts down with the records and has to end at -1. A record missed, repeated or out
            // of order breaks a key comparison or that final value.
            int next = c.keys - 1;
            std::size_t expected = 0;
            dao->visitAll(
                [&](DaoRecord& record) {
                    EXPECT_EQ("k" + std::to_string(100000 + next), record.key) << c.name;
                    EXPECT_EQ(str(filler + std::to_string(next)), record.value) << c.name;
                    --next;
                },
                c.collected ? &expected : nullptr);
            EXPECT_EQ(-1, next) << c.name;
            if (c.released)
                EXPECT_LT(cacheUsed(), before / 4) << c.name << ": " << before;
            else
                EXPECT_GE(cacheUsed(), before) << c.name;
            std::vector<DaoRecord> records;
            EXPECT_TRUE(dao->get("k100000", records));
            ASSERT_EQ(1u, records.size()) << c.name;
            EXPECT_EQ(str(filler + "0"), records[0].value) << c.name;
        }
    }
}

TEST_F(ReadQueryTest, TypeCodeOutsideTheFiveComesBackAsStoredText) {
    dao->changeSet({setCommand("k", str("v"))});
    // Sets the text along with the type, so the expected value is known: get returns the column's
    // text alone, with no type joined to it.
    RawDb(dbPath()).exec("UPDATE dictionary_v2 SET type = 9, value_col = 'as stored'");
    std::vector<DaoRecord> records;
    dao->get("k", records);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("as stored", records[0].value);
}

TEST_F(ReadQueryTest, ZeroByteValuesRoundTripWhole) {
    const std::string text("a\0b", 3);
    dao->changeSet({setCommand("typed", str(text)), setCommand("raw", text)});
    std::vector<DaoRecord> records;
    dao->get("typed", records);
    ASSERT_EQ(1u, records.size());
    const RawValue split = splitTypedValue(records[0].value);
    EXPECT_EQ(text, split.text);
    EXPECT_EQ(5, split.type);
    dao->get("raw", records);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(text, records[0].value);
}

TEST_F(ReadQueryTest, MultiValuedKeyKeepsItsValuesInOrderAndIsListedOnce) {
    open({{"MULTIVALUED", "YES"}});
    for (const char* v : {"3", "1", "2"}) dao->changeSet({setCommand("k", str(v))});
    dao->changeSet({setCommand("j", str("x"))});
    std::vector<DaoRecord> records;
    dao->get("k", records);
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(str("3"), records[0].value);
    EXPECT_EQ(str("1"), records[1].value);
    EXPECT_EQ(str("2"), records[2].value);
    // The list still holds three records of k here and ends with one per key, in order of first
    // appearance. Only the key is filled in.
    dao->getAllKeys(records);
    EXPECT_EQ((std::vector<std::string>{"k", "j"}), keysOf(records));
    for (const DaoRecord& r : records) {
        EXPECT_EQ("", r.value);
        EXPECT_EQ(0, r.version);
    }
}

class QueryTest : public ReadQueryTest {
protected:
    void SetUp() override {
        ReadQueryTest::SetUp();
        // As texts the values sort 1, 10, 2, 30, 9, but as numbers 1, 2, 9, 10, 30, so a sorted
        // result shows which comparison was used.
        dao->changeSet({setCommand("alpha", str("9")), setCommand("ALPHABET", str("10")),
                        setCommand("beta_1", str("2")), setCommand("betax1", str("30")),
                        setCommand("gamma", str("1"))});
    }
};

TEST_F(QueryTest, KindsSortOrdersAndLimits) {
    struct Case {
        const char* row;
        std::string key;
        std::int32_t kind;
        std::int32_t sort;
        std::uint32_t limit;
        std::vector<std::string> keys;
    };
    // Kind 0 is contains, 1 begins with, 2 ends with, and 7 acts like 0. Sort 1 goes up by value,
    // 2 goes down, and 0 asks for no order; limit 0 means no limit. In the limit row all five keys
    // contain an a, and the lowest values, 1 and 10, pick gamma and ALPHABET.
    const std::vector<Case> cases = {
        {"contains, any case", "pha", 0, 1, 0, {"ALPHABET", "alpha"}},
        {"begins with", "al", 1, 1, 0, {"ALPHABET", "alpha"}},
        {"begins with, descending", "al", 1, 2, 0, {"alpha", "ALPHABET"}},
        {"ends with", "A", 2, 0, 0, {"alpha", "gamma"}},
        {"underscore matches one character", "beta_1", 1, 1, 0, {"beta_1", "betax1"}},
        {"limit", "a", 0, 1, 2, {"gamma", "ALPHABET"}},
        {"other kind searches like contains", "ph", 7, 2, 0, {"alpha", "ALPHABET"}},
        {"values compared as texts", "", 0, 1, 0, {"gamma", "ALPHABET", "beta_1", "betax1", "alpha"}},
    };
    for (const Case& c : cases) {
        std::vector<DaoRecord> records;
        EXPECT_TRUE(dao->query(records, c.key, c.kind, c.sort, c.limit)) << c.row;
        EXPECT_EQ(c.keys, keysOf(records)) << c.row;
        for (const DaoRecord& r : records) {
            EXPECT_EQ(str("0"), r.value) << c.row;
            EXPECT_EQ(0, r.version) << c.row;
        }
    }
}

// Unlike get, query adds to the list it is given and reports false when nothing matches. A caller
// that reuses a list for a fresh result clears it first.
TEST_F(QueryTest, NothingFoundLeavesTheListAndRepeatsAppend) {
    std::vector<DaoRecord> records{DaoRecord{"kept", "v", 1}};
    EXPECT_FALSE(dao->query(records, "zzz", 0, 0, 0));
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("kept", records[0].key);
    EXPECT_TRUE(dao->query(records, "gam", 1, 0, 0));
    EXPECT_TRUE(dao->query(records, "gam", 1, 0, 0));
    EXPECT_EQ((std::vector<std::string>{"kept", "gamma", "gamma"}), keysOf(records));
}

TEST_F(QueryTest, QueryTextIsBuiltFromItsParts) {
    // Ids and pattern are bound as parameters, while sort and limit become part of the text. The
    // comparison is exact down to the blanks, including the one that ends the text when no order
    // is asked for.
    const std::string prefix =
        "SELECT d.key_col,'0',5 FROM dictionary_v2 d WHERE app_id = ? AND user_id = ? AND "
        "device_id = ? AND d.schema_id = ? AND d.key_col";
    EXPECT_EQ(prefix + " LIKE ?  ORDER BY value_col DESC LIMIT 10",
              Peer::buildQueryText(false, 2, 10));
    EXPECT_EQ(prefix + " LIKE ? ", Peer::buildQueryText(false, 0, 0));
    EXPECT_EQ("%k%", Peer::buildQueryPattern("k", 0));
    EXPECT_EQ("k%", Peer::buildQueryPattern("k", 1));
    EXPECT_EQ("%k", Peer::buildQueryPattern("k", 2));
    EXPECT_EQ("%k%", Peer::buildQueryPattern("k", -4));
}

TEST_F(ReadQueryTest, QueryOnMultiValuedSchemaGivesEachKeyOnce) {
    open({{"MULTIVALUED", "YES"}});
    // color holds b and z. Going up it is placed by its lowest value, between colour with a and
    // size with c; going down by its highest, z, so it comes first. Using the same one of its
    // values for both directions would fail one of the two checks.
    dao->changeSet({setCommand("color", str("b")), setCommand("color", str("z")),
                    setCommand("colour", str("a")), setCommand("size", str("c"))});
    std::vector<DaoRecord> records;
    EXPECT_TRUE(dao->query(records, "col", 1, 0, 0));
    EXPECT_EQ((std::vector<std::string>{"color", "colour"}), keysOf(records));
    records.clear();
    EXPECT_TRUE(dao->query(records, "", 0, 1, 0));
    EXPECT_EQ((std::vector<std::string>{"colour", "color", "size"}), keysOf(records));
    records.clear();
    EXPECT_TRUE(dao->query(records, "", 0, 2, 1));
    EXPECT_EQ((std::vector<std::string>{"color"}), keysOf(records));
}

TEST_F(ReadQueryTest, SharedDaoServesThreadsWithoutInterleaving) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    // Sized before the threads start. A thread writes only its own slot, so no lock is needed, and
    // the slots are read after the joins.
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // An exception that left the thread function would end the whole process, so its text
            // is kept for the main thread to report.
            try {
                for (int i = 0; i < kRounds; ++i) {
                    const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
                    dao->changeSet({setCommand(key, str(key))});
                    std::vector<DaoRecord> records;
                    dao->get(key, records);
                    if (records.size() != 1 || records[0].value != str(key))
                        throw std::runtime_error("wrong read of " + key);
                    dao->getAllKeys(records);
                    dao->query(records, key, 0, 0, 0);
                }
            } catch (const std::exception& e) {
                errors[t] = e.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ("", errors[t]) << "thread " << t;
    std::vector<DaoRecord> all;
    dao->getAll(all);
    EXPECT_EQ(static_cast<std::size_t>(kThreads * kRounds), all.size());
}

// The version lookup of a change reads what get reads: the version of the
// first record, 0 without one, and get's error for a row that get cannot
// read; with and without the read cache, and in a multi-valued schema.
TEST_F(ReadQueryTest, CurrentVersionIsTheVersionOfGetsFirstRecordWithGetsErrors) {
    struct Case {
        const char* name;
        const char* cacheEntries;  // nullptr: no cache
        bool multiValued;
    };
    const Case cases[] = {{"plain", nullptr, false},
                          {"cached", "16", false},
                          {"multi-valued", nullptr, true},
                          {"multi-valued, cached", "16", true}};
    int schema = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Done before the dao is made. A case without a cache sets an empty configuration, so that
        // the entry of a cached case before it does not stay in force.
        if (c.cacheEntries != nullptr) setConfig({{"Database/ReadCacheEntries", c.cacheEntries}});
        else setConfig({});
        PropertyMap properties;
        if (c.multiValued) properties["MULTIVALUED"] = "YES";
        context = localContext("versions-" + std::to_string(schema++), properties);
        dao = makeDao(context);
        const std::string table = c.multiValued ? "dictionary_multivalued_v2" : "dictionary_v2";
        dao->changeSet({setCommand("one", str(std::string(5000, 'v')), 7), setCommand("two", str("a"), 3)});
        // The later value of two has the higher version, yet 3 is expected below: the first record
        // counts, not the newest.
        if (c.multiValued) dao->changeSet({setCommand("two", str("b"), 9)});
        EXPECT_EQ(0, dao->currentVersion("none")) << c.name;
        // In the cached cases these gets come before the outside change to version 11, so an entry
        // kept from them would still say 7.
        for (const char* key : {"one", "two", "none"}) {
            std::vector<DaoRecord> records;
            dao->get(key, records);
            EXPECT_EQ(records.empty() ? 0 : records.front().version, dao->currentVersion(key)) << c.name << " " << key;
        }
        EXPECT_EQ(7, dao->currentVersion("one")) << c.name;
        EXPECT_EQ(3, dao->currentVersion("two")) << c.name;
        // Another connection's change is seen, the cache's entry too.
        RawDb(dbPath()).exec("UPDATE " + table + " SET version = 11 WHERE key_col = 'one'");
        EXPECT_EQ(11, dao->currentVersion("one")) << c.name;
        // Matches by key alone and so also hits rows of earlier cases, which does not matter
        // because each case reads a schema of its own. The text in place of a type code has to
        // make both methods fail with one message.
        RawDb(dbPath()).exec("UPDATE " + table + " SET type = 'five' WHERE key_col = 'two'");
        const std::string damaged = "damaged row: key 'two' of schema '" + context.schemaName +
                                    "' has the type 'five', which is not a whole number";
        std::vector<DaoRecord> records;
        EXPECT_THROW_MSG(dao->get("two", records), _BaseDaoException, damaged);
        EXPECT_THROW_MSG(dao->currentVersion("two"), _BaseDaoException, damaged);
    }
}

// visitAll reads a schema that holds most of its table in one pass over
// the table, and one among many other rows through getAll's statement; both
// give getAll's records in getAll's order.
TEST_F(ReadQueryTest, VisitAllPassesOverTheTableOnlyWhereTheSchemaFillsIt) {
    struct Case {
        const char* name;
        int rows;
        int others;  // rows of another schema of the same table, added first
        bool scan;
        bool multiValued;  // then every key holds two values
    };
    const Case cases[] = {{"alone", 300, 0, true, false},
                          {"most of the table", 300, 100, true, false},
                          {"a few among many", 10, 1000, false, false},
                          {"multi-valued, most of the table", 300, 100, true, true},
                          {"multi-valued, a few among many", 10, 1000, false, true}};
    int schema = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PropertyMap properties =
            c.multiValued ? PropertyMap{{"MULTIVALUED", "YES"}} : PropertyMap{};
        // Gets the same properties as the schema under test, because MULTIVALUED decides the
        // table; with different ones the two schemas would not share a table.
        DaoContext otherContext = localContext("others-" + std::to_string(schema), properties);
        auto others = makeDao(otherContext);
        std::vector<DAOCommand> commands;
        for (int i = 0; i < c.others; ++i) commands.push_back(setCommand("o" + std::to_string(i), str("o")));
        others->changeSet(commands);
        context = localContext("fast-" + std::to_string(schema++), properties);
        dao = makeDao(context);
        commands.clear();
        const int keys = c.multiValued ? c.rows / 2 : c.rows;
        // 37 shares no factor with 300, 150, 10 or 5, so the key numbers come out of order without
        // an early repeat: 0, 37, 74, and 33 for i = 9 with 300 keys. With 150 keys, i = 0 and i =
        // 150 both give k0, its two values.
        for (int i = 0; i < c.rows; ++i)
            commands.push_back(setCommand("k" + std::to_string((i * 37) % keys), str(std::to_string(i)), i));
        dao->changeSet(commands);
        struct Scans {
            int count = 0;
            // Static because SQLite takes a plain function pointer; the counter arrives as self
            // and the statement's text as the last argument. NOT INDEXED is the clause that
            // forbids SQLite an index, so it marks a pass over the table.
            static int onTrace(unsigned, void* self, void*, void* text) {
                if (std::strstr(static_cast<const char*>(text), "NOT INDEXED") != nullptr)
                    ++static_cast<Scans*>(self)->count;
                return 0;
            }
        } scans;
        // Set after the writes, so that only the statements of the visit are counted.
        sqlite3_trace_v2(Peer::connection(*dao), SQLITE_TRACE_STMT, &Scans::onTrace, &scans);
        std::vector<DaoRecord> visited;
        std::size_t expected = 0;
        dao->visitAll([&](DaoRecord& r) { visited.push_back(r); }, &expected);
        // Removed while scans still exists: the connection lives on in dao after this turn of the
        // loop and would keep a pointer to it.
        sqlite3_trace_v2(Peer::connection(*dao), 0, nullptr, nullptr);
        EXPECT_EQ(c.scan ? 1 : 0, scans.count);
        // The sample's estimate of the records, which getAll makes room for.
        if (c.scan) {
            // A sample gives only an estimate, so a quarter either way is accepted: 225 to 375 for
            // 300 records.
            EXPECT_NEAR(c.rows, static_cast<double>(expected), c.rows / 4.0);
        }
        std::vector<DaoRecord> all;
        dao->getAll(all);
        ASSERT_EQ(static_cast<std::size_t>(c.rows), all.size());
        ASSERT_EQ(all.size(), visited.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].key, visited[i].key) << i;
            EXPECT_EQ(all[i].value, visited[i].value) << i;
            EXPECT_EQ(all[i].version, visited[i].version) << i;
        }
    }
}

}  // namespace
