// The read cache of the DAO ("Database/ReadCacheEntries"): every get returns
// what the database holds, whoever changed it, and repeated gets are served
// without reading the dictionary.

#include <cstring>

#include "SQLiteTestSupport.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/serialization/TypedValue.h"

namespace {

using namespace sqlitetest;
using testsupport::StoreTest;

std::string str(const std::string& text) { return joinTypedValue(text, 5); }

// Counts the statements run on a connection that read the dictionary.
class DictionaryReads {
public:
    explicit DictionaryReads(sqlite3* connection) : connection_(connection) {
        sqlite3_trace_v2(connection_, SQLITE_TRACE_STMT, &DictionaryReads::onTrace, this);
    }
    ~DictionaryReads() { sqlite3_trace_v2(connection_, 0, nullptr, nullptr); }
    int count() const { return count_; }

private:
    static int onTrace(unsigned, void* self, void*, void* text) {
        if (text != nullptr && std::strncmp(static_cast<const char*>(text), "SELECT", 6) == 0 &&
            std::strstr(static_cast<const char*>(text), "dictionary") != nullptr)
            ++static_cast<DictionaryReads*>(self)->count_;
        return 0;
    }
    sqlite3* connection_;
    int count_ = 0;
};

class CachedReadTest : public StoreTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        std::map<std::string, std::string> config{{"Database/ReadCacheEntries", "64"}};
        if (std::strcmp(GetParam(), "wal") == 0) config["Database/JournalMode"] = "WAL";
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
    for (int round = 0; round < 300; ++round) {
        const std::string value = str(std::to_string(round));
        switch (round % 3) {
            case 0: writer->changeSet({setCommand("k", value)}); break;
            case 1:
                raw.exec("UPDATE dictionary_v2 SET value_col = '" + std::to_string(round) +
                         "' WHERE key_col = 'k'");
                break;
            case 2: writer->changeSet({removeAllCommand(), setCommand("k", value)}); break;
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

INSTANTIATE_TEST_SUITE_P(JournalModes, CachedReadTest, testing::Values("rollback", "wal"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
