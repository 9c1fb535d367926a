// The read cache of the DAO ("Database/ReadCacheEntries"): every get returns
// what the database holds, whoever changed it, and repeated gets are served
// without reading the dictionary.

#include <cstring>
#include <filesystem>

#include "SQLiteTestSupport.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/serialization/TypedValue.h"

namespace {

using namespace sqlitetest;
using testsupport::StoreTest;

std::string str(const std::string& text) { return joinTypedValue(text, 5); }

// Counts the statements run on a connection whose text starts with start and
// contains part.
class StatementCount {
public:
    StatementCount(sqlite3* connection, const char* start, const char* part)
        : connection_(connection), start_(start), part_(part) {
        sqlite3_trace_v2(connection_, SQLITE_TRACE_STMT, &StatementCount::onTrace, this);
    }
    ~StatementCount() { sqlite3_trace_v2(connection_, 0, nullptr, nullptr); }
    StatementCount(const StatementCount&) = delete;
    StatementCount& operator=(const StatementCount&) = delete;
    int count() const { return count_; }

private:
    static int onTrace(unsigned, void* context, void*, void* text) {
        auto* self = static_cast<StatementCount*>(context);
        const char* sql = static_cast<const char*>(text);
        if (sql != nullptr && std::strncmp(sql, self->start_, std::strlen(self->start_)) == 0 &&
            std::strstr(sql, self->part_) != nullptr)
            ++self->count_;
        return 0;
    }
    sqlite3* connection_;
    const char* start_;
    const char* part_;
    int count_ = 0;
};

// The statements that read the dictionary.
struct DictionaryReads : StatementCount {
    explicit DictionaryReads(sqlite3* connection) : StatementCount(connection, "SELECT", "dictionary") {}
};

class CachedReadBase : public StoreTest {
protected:
    void configure(bool writeAheadLog) {
        std::map<std::string, std::string> config{{"Database/ReadCacheEntries", "64"}};
        if (writeAheadLog) config["Database/JournalMode"] = "WAL";
        setConfig(config);
    }
    std::unique_ptr<SQLiteDaoImpl> open(PropertyMap properties = {}) {
        DaoContext context = localContext("cached", properties);
        return makeDao(context);
    }
    static std::vector<std::string> valuesOf(SQLiteDaoImpl& dao, const std::string& key) {
        std::vector<DaoRecord> records;
        EXPECT_TRUE(dao.get(key, records));
        std::vector<std::string> values;
        for (const DaoRecord& r : records) values.push_back(r.value);
        return values;
    }
    using Values = std::vector<std::string>;
};

class CachedReadTest : public CachedReadBase, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        CachedReadBase::SetUp();
        configure(std::strcmp(GetParam(), "wal") == 0);
    }
    bool writeAheadLog() const { return std::strcmp(GetParam(), "wal") == 0; }
};

TEST_P(CachedReadTest, ARepeatedGetReadsTheDictionaryOnceAndGivesTheSameRecords) {
    auto dao = open();
    ASSERT_NE(nullptr, Peer::cache(*dao));
    dao->changeSet({setCommand("k", str("v"), 7)});
    DictionaryReads reads(Peer::connection(*dao));
    std::vector<DaoRecord> first{DaoRecord{"stale", "x", 1}};
    std::vector<DaoRecord> second{DaoRecord{"stale", "x", 1}};
    dao->get("k", first);
    dao->get("k", second);
    EXPECT_EQ(1, reads.count());
    ASSERT_EQ(1u, second.size());
    EXPECT_EQ("k", second[0].key);
    EXPECT_EQ(str("v"), second[0].value);
    EXPECT_EQ(7, second[0].version);
    bool exists = false;
    EXPECT_TRUE(dao->exist("k", exists));
    EXPECT_TRUE(exists);
    EXPECT_EQ(1, reads.count());
    // A key without a value is cached as such.
    EXPECT_EQ(Values{}, valuesOf(*dao, "none"));
    EXPECT_EQ(Values{}, valuesOf(*dao, "none"));
    EXPECT_EQ(2, reads.count());
}

TEST_P(CachedReadTest, OwnChangeSetsReplaceWhatWasCached) {
    auto dao = open();
    dao->changeSet({setCommand("a", str("1")), setCommand("b", str("1"))});
    EXPECT_EQ(Values{str("1")}, valuesOf(*dao, "a"));
    EXPECT_EQ(Values{str("1")}, valuesOf(*dao, "b"));
    dao->changeSet({setCommand("a", str("2"))});
    EXPECT_EQ(Values{str("2")}, valuesOf(*dao, "a"));
    dao->changeSet({removeCommand("b")});
    EXPECT_EQ(Values{}, valuesOf(*dao, "b"));
    dao->changeSet({setCommand("b", str("3")), removeAllCommand()});
    EXPECT_EQ(Values{}, valuesOf(*dao, "a"));
    EXPECT_EQ(Values{}, valuesOf(*dao, "b"));

    // A change set that fails is rolled back: the cached key shows the value
    // that stayed, not the one of the failed set.
    dao->changeSet({setCommand("a", str("4"))});
    EXPECT_EQ(Values{str("4")}, valuesOf(*dao, "a"));
    EXPECT_THROW(dao->changeSet({setCommand("a", str("5")), removeCommand("missing")}),
                 _KeyDoesNotExistDaoException);
    EXPECT_EQ(Values{str("4")}, valuesOf(*dao, "a"));
}

TEST_P(CachedReadTest, ACommitOfAnyOtherConnectionIsSeenByTheNextGet) {
    auto reader = open();
    auto writer = open();
    RawDb raw(dbPath());
    for (int round = 0; round < 400; ++round) {
        const std::string value = str(std::to_string(round));
        switch (round % 4) {
            case 0: writer->changeSet({setCommand("k", value)}); break;
            case 1:
                raw.exec("UPDATE dictionary_v2 SET value_col = '" + std::to_string(round) +
                         "' WHERE key_col = 'k'");
                break;
            case 2: writer->changeSet({removeAllCommand(), setCommand("k", value)}); break;
            case 3:
                // The reader's own commit, then another's before the reader looks.
                reader->changeSet({setCommand("own", value)});
                writer->changeSet({setCommand("k", value)});
                break;
        }
        ASSERT_EQ(Values{value}, valuesOf(*reader, "k")) << "round " << round;
        ASSERT_EQ(Values{value}, valuesOf(*reader, "k")) << "round " << round << ", second get";
    }
}

TEST_P(CachedReadTest, MultiValuedKeysAreCachedWholeAndTheCapacityHolds) {
    auto dao = open({{"MULTIVALUED", "YES"}});
    for (int i = 0; i < 3; ++i) dao->changeSet({setCommand("m", str(std::to_string(i)))});
    const Values three{str("0"), str("1"), str("2")};
    EXPECT_EQ(three, valuesOf(*dao, "m"));
    EXPECT_EQ(3u, Peer::cache(*dao)->charge());
    dao->changeSet({setCommand("m", str("3"))});
    EXPECT_EQ((Values{str("0"), str("1"), str("2"), str("3")}), valuesOf(*dao, "m"));

    for (int i = 0; i < 200; ++i) {
        const std::string key = "k" + std::to_string(i);
        dao->changeSet({setCommand(key, str(key))});
        ASSERT_EQ(Values{str(key)}, valuesOf(*dao, key));
        ASSERT_LE(Peer::cache(*dao)->charge(), 64u);
    }
    EXPECT_EQ(Values{str("k0")}, valuesOf(*dao, "k0"));
}

// Another connection that commits before any kept key is read again makes
// every copy the cache keeps a loss: then the cache keeps no key for the next
// 64 misses, twice as many after the next such loss, and no rest follows a
// loss once it served a key. What the gets return does not change.
TEST_P(CachedReadTest, ACacheThatOthersCommitsEmptyBeforeItServesRestsAWhile) {
    auto dao = open();
    auto other = open();
    for (int i = 0; i < 200; ++i) dao->changeSet({setCommand("k" + std::to_string(i), str("v"))});
    const auto readsOf = [&](const std::string& key) {
        DictionaryReads reads(Peer::connection(*dao));
        EXPECT_EQ(Values{str("v")}, valuesOf(*dao, key)) << key;
        return reads.count();
    };
    const auto cached = [&] { return Peer::cache(*dao)->entries(); };
    // Kept, then emptied by another's commit before it was served again: the
    // read after it is the first of 64 misses that keep nothing; lost again
    // before it served, the next rest is 128 misses long.
    std::string kept = "k0";
    EXPECT_EQ(1, readsOf(kept));
    for (const int rest : {64, 128}) {
        SCOPED_TRACE(rest);
        other->changeSet({setCommand("o", str("o" + std::to_string(rest)))});
        EXPECT_EQ(1, readsOf(kept));
        for (int i = 1; i < rest; ++i) ASSERT_EQ(1, readsOf("k" + std::to_string(i)));
        EXPECT_EQ(0u, cached());
        kept = "k" + std::to_string(rest);
        EXPECT_EQ(1, readsOf(kept));
        EXPECT_EQ(1u, cached());
    }
    // Served between two losses: no rest after the next loss.
    EXPECT_EQ(0, readsOf("k128"));
    other->changeSet({setCommand("o", str("q"))});
    EXPECT_EQ(1, readsOf("k128"));
    EXPECT_EQ(1u, cached());
    EXPECT_EQ(0, readsOf("k128"));
}

// Once the cache is full, a key is kept only at its second miss: a key read
// once then costs no copy and evicts nothing; a key read again is kept, the
// least recently used going. The bound in bytes alone works the same way.
TEST_P(CachedReadTest, AFullCacheKeepsAKeyOnlyWhenItIsReadAgain) {
    struct Case {
        const char* name;
        const char* setting;
        const char* value;
    };
    const Case cases[] = {{"entries", "Database/ReadCacheEntries", "4"},
                          {"bytes", "Database/ReadCacheBytes", "1200"}};  // 4 entries of about 270 bytes
    int schema = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> config{{c.setting, c.value}};
        if (writeAheadLog()) config["Database/JournalMode"] = "WAL";
        setConfig(config);
        DaoContext context = localContext("admission-" + std::to_string(schema++));
        auto dao = makeDao(context);
        const std::string filler(40, 'f');
        for (int i = 0; i < 6; ++i) dao->changeSet({setCommand("k" + std::to_string(i), str(filler))});
        const auto readsOf = [&](const std::string& key) {
            DictionaryReads reads(Peer::connection(*dao));
            EXPECT_EQ(Values{str(filler)}, valuesOf(*dao, key)) << key;
            return reads.count();
        };
        for (int i = 0; i < 4; ++i) EXPECT_EQ(1, readsOf("k" + std::to_string(i)));  // room: all kept
        EXPECT_EQ(4u, Peer::cache(*dao)->entries());
        EXPECT_EQ(1, readsOf("k4"));  // full: seen, not kept
        EXPECT_EQ(0, readsOf("k0"));
        EXPECT_EQ(1, readsOf("k4"));  // read again: kept, k1 (least recently used) goes
        EXPECT_EQ(0, readsOf("k4"));
        EXPECT_EQ(1, readsOf("k1"));
        EXPECT_EQ(0, readsOf("k0"));
        EXPECT_EQ(4u, Peer::cache(*dao)->entries());
    }
}

TEST_P(CachedReadTest, OwnCommitsKeepTheOtherCachedKeys) {
    auto dao = open();
    dao->changeSet({setCommand("a", str("1")), setCommand("b", str("1"))});
    EXPECT_EQ(Values{str("1")}, valuesOf(*dao, "a"));
    EXPECT_EQ(Values{str("1")}, valuesOf(*dao, "b"));
    DictionaryReads reads(Peer::connection(*dao));
    dao->changeSet({setCommand("a", str("2"))});
    EXPECT_EQ(Values{str("1")}, valuesOf(*dao, "b"));
    EXPECT_EQ(0, reads.count()) << "b was read again after the DAO's own commit";
    EXPECT_EQ(Values{str("2")}, valuesOf(*dao, "a"));
    EXPECT_EQ(1, reads.count());
}

// A get looks at the wal-index header (WAL mode) or at the file's change
// counter (rollback journal) and runs PRAGMA data_version only when it
// changed; in rollback mode the file never gets a "-shm" file.
TEST_P(CachedReadTest, ThePragmaRunsOnlyWhenTheFileMayHaveChanged) {
    auto dao = open();
    auto other = open();
    dao->changeSet({setCommand("k", str("1"))});
    EXPECT_EQ(Values{str("1")}, valuesOf(*dao, "k"));
    EXPECT_EQ(Values{str("1")}, valuesOf(*dao, "k"));
    EXPECT_EQ(writeAheadLog(), Peer::dataVersion(*dao).shortcutArmed());
    EXPECT_EQ(!writeAheadLog(), Peer::dataVersion(*dao).counterShortcutArmed());
    {
        StatementCount pragmas(Peer::connection(*dao), "PRAGMA data_version", "");
        for (int i = 0; i < 10; ++i) ASSERT_EQ(Values{str("1")}, valuesOf(*dao, "k"));
        EXPECT_EQ(0, pragmas.count());
        other->changeSet({setCommand("k", str("2"))});
        EXPECT_EQ(Values{str("2")}, valuesOf(*dao, "k"));
        EXPECT_EQ(1, pragmas.count());
    }
    // The DAO's own commit changes the file too: the next get runs the PRAGMA
    // and nothing else (it finds no other connection's commit, so the other
    // keys stay cached), the get after it runs no statement at all.
    dao->changeSet({setCommand("own", str("x"))});
    for (const int statements : {1, 0}) {
        StatementCount all(Peer::connection(*dao), "", "");
        EXPECT_EQ(Values{str("2")}, valuesOf(*dao, "k"));
        EXPECT_EQ(statements, all.count());
    }
    EXPECT_EQ(writeAheadLog(), std::filesystem::exists(dbPath() + "-shm"));
}

// A trace hook that, at the first "PRAGMA data_version" the traced
// connection runs, commits a new value of 'k' through another connection
// (at the statement's start with SQLITE_TRACE_STMT, at its end with
// SQLITE_TRACE_PROFILE).
struct CommitOnPragma {
    RawDb* writer;
    int fired = 0;
    std::string error;
    static int onTrace(unsigned, void* context, void* statement, void*) {
        auto* self = static_cast<CommitOnPragma*>(context);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (self->fired > 0 || sql == nullptr || std::strcmp(sql, "PRAGMA data_version") != 0) return 0;
        ++self->fired;
        try {
            self->writer->exec("UPDATE dictionary_v2 SET value_col = '2' WHERE key_col = 'k'");
        } catch (const std::exception& e) {
            self->error = e.what();
        }
        return 0;
    }
};

// In the rollback journal: a commit that lands between the reader's look at
// the counter and its PRAGMA is seen by the next get (the counter kept is the
// one read before the PRAGMA), and so is a commit made after another connection switched the
// file to WAL mode, whose commits leave the counter as it is.
TEST_F(CachedReadBase, RollbackJournalCounterMissesNoCommit) {
    configure(false);
    auto reader = open();
    reader->changeSet({setCommand("k", str("1"))});
    ASSERT_EQ(Values{str("1")}, valuesOf(*reader, "k"));
    ASSERT_EQ(Values{str("1")}, valuesOf(*reader, "k"));
    ASSERT_TRUE(Peer::dataVersion(*reader).counterShortcutArmed());
    RawDb writer(dbPath());
    reader->changeSet({setCommand("other", str("x"))});  // the counter moves: the next get runs the PRAGMA
    CommitOnPragma hook{&writer, 0, ""};
    // Called as the PRAGMA starts, before it takes the file's lock: after the
    // reader's look at the counter.
    sqlite3_trace_v2(Peer::connection(*reader), SQLITE_TRACE_STMT, &CommitOnPragma::onTrace, &hook);
    const Values during = valuesOf(*reader, "k");
    sqlite3_trace_v2(Peer::connection(*reader), 0, nullptr, nullptr);
    ASSERT_EQ(1, hook.fired);
    ASSERT_EQ("", hook.error);
    EXPECT_TRUE(during == Values{str("1")} || during == Values{str("2")});
    EXPECT_EQ(Values{str("2")}, valuesOf(*reader, "k"));

    EXPECT_EQ(std::vector<std::string>{"wal"}, writer.column("PRAGMA journal_mode=WAL"));
    writer.exec("UPDATE dictionary_v2 SET value_col = '3' WHERE key_col = 'k'");
    EXPECT_EQ(Values{str("3")}, valuesOf(*reader, "k"));
    writer.exec("UPDATE dictionary_v2 SET value_col = '4' WHERE key_col = 'k'");
    EXPECT_EQ(Values{str("4")}, valuesOf(*reader, "k"));
}

class WalCachedReadTest : public CachedReadBase {
protected:
    void SetUp() override {
        CachedReadBase::SetUp();
        configure(true);
    }
    // A reader that holds k = 1 in its cache, with the shortcut armed.
    std::unique_ptr<SQLiteDaoImpl> cachingReader() {
        auto reader = open();
        reader->changeSet({setCommand("k", str("1"))});
        EXPECT_EQ(Values{str("1")}, valuesOf(*reader, "k"));
        EXPECT_EQ(Values{str("1")}, valuesOf(*reader, "k"));
        EXPECT_TRUE(Peer::dataVersion(*reader).shortcutArmed());
        return reader;
    }
};

// While the reader sits idle, the log fills, is checkpointed, starts again
// from its first frame and is emptied: the next get still sees the last commit.
TEST_F(WalCachedReadTest, ACommitAfterTheLogStartedAgainIsSeen) {
    auto reader = cachingReader();
    {
        auto writer = open();
        RawDb raw(dbPath());
        raw.exec("PRAGMA wal_autocheckpoint=4");
        for (int i = 0; i < 40; ++i)
            raw.exec("INSERT INTO dictionary_v2 (schema_id, app_id, user_id, device_id, key_col, "
                     "value_col, type, version) VALUES (99, 'a', '', '', 'o" +
                     std::to_string(i) + "', 'x', 5, 1)");
        raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        EXPECT_EQ(Values{str("1")}, valuesOf(*reader, "k"));
        writer->changeSet({setCommand("k", str("2"))});
        raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    EXPECT_EQ(Values{str("2")}, valuesOf(*reader, "k"));
}

// A commit that lands right after the reader's PRAGMA, before anything else
// of its look: the header the reader keeps is the one it read before the
// PRAGMA, so its next get sees the commit.
TEST_F(WalCachedReadTest, ACommitRightAfterThePragmaIsSeenByTheNextGet) {
    auto reader = cachingReader();
    RawDb writer(dbPath());
    // The reader's own commit changes the header, so its next get runs the PRAGMA.
    reader->changeSet({setCommand("other", str("x"))});
    CommitOnPragma hook{&writer, 0, ""};
    sqlite3_trace_v2(Peer::connection(*reader), SQLITE_TRACE_PROFILE, &CommitOnPragma::onTrace, &hook);
    const Values during = valuesOf(*reader, "k");
    sqlite3_trace_v2(Peer::connection(*reader), 0, nullptr, nullptr);
    ASSERT_EQ(1, hook.fired);
    ASSERT_EQ("", hook.error);
    EXPECT_TRUE(during == Values{str("1")} || during == Values{str("2")});
    EXPECT_EQ(Values{str("2")}, valuesOf(*reader, "k"));
}

// The mapping of the wal-index stays valid because a connection in WAL mode
// keeps its shared lock on the file: no other connection can take the file
// out of WAL mode while the reader is open.
TEST_F(WalCachedReadTest, NoOtherConnectionCanSwitchTheFileOutOfWalUnderAReader) {
    auto reader = cachingReader();
    RawDb other(dbPath());
    sqlite3_busy_timeout(other.get(), 0);
    other.column("PRAGMA journal_mode=DELETE");
    EXPECT_EQ(std::vector<std::string>{"wal"}, other.column("PRAGMA journal_mode"));
    other.exec("UPDATE dictionary_v2 SET value_col = '3' WHERE key_col = 'k'");
    EXPECT_EQ(Values{str("3")}, valuesOf(*reader, "k"));
}

INSTANTIATE_TEST_SUITE_P(JournalModes, CachedReadTest, testing::Values("rollback", "wal"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
