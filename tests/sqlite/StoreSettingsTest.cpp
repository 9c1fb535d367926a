// The store's optional settings: the journal mode of data.bin and the read
// cache of the DAO, and what happens when they cannot apply.

#if defined(__linux__)
#include <sys/mount.h>
#endif

#include <filesystem>
#include <fstream>

#include "SQLiteTestSupport.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/serialization/TypedValue.h"

namespace {

using namespace sqlitetest;
using testsupport::StoreTest;

std::string str(const std::string& text) { return joinTypedValue(text, 5); }

constexpr char kJournalMode[] = "Database/JournalMode";
constexpr char kSynchronous[] = "Database/Synchronous";
constexpr char kReadCache[] = "Database/ReadCacheEntries";

class StoreSettingsTest : public StoreTest {
protected:
    std::unique_ptr<SQLiteDaoImpl> open(const std::string& name = "settings") {
        context = localContext(name);
        return makeDao(context);
    }
    static std::int64_t pragma(SQLiteDaoImpl& dao, const std::string& name) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(Peer::connection(dao), ("PRAGMA " + name).c_str(), -1, &statement, nullptr);
        std::int64_t value = -1;
        if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return value;
    }
    std::string fileMode() {
        RawDb raw(dbPath());
        return raw.column("PRAGMA journal_mode").at(0);
    }
    static std::string valueOf(SQLiteDaoImpl& dao, const std::string& key) {
        std::vector<DaoRecord> records;
        dao.get(key, records);
        return records.size() == 1 ? records[0].value : "<" + std::to_string(records.size()) + " records>";
    }

    DaoContext context;
};

TEST_F(StoreSettingsTest, WithoutSettingsTheFileKeepsItsRollbackJournalAndNoCache) {
    auto dao = open();
    dao->changeSet({setCommand("k", str("v"))});
    EXPECT_EQ("delete", fileMode());
    // EXTRA: a commit also syncs the folder once the journal is deleted.
    EXPECT_EQ(3, pragma(*dao, "synchronous"));
    EXPECT_FALSE(std::filesystem::exists(dbPath() + "-wal"));
    EXPECT_EQ(nullptr, Peer::cache(*dao));
    EXPECT_EQ(2048, pragma(*dao, "page_size"));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(StoreSettingsTest, WalSwitchesTheFileWithFullOrNormalSynchronous) {
    struct Case {
        const char* synchronous;  // null: key absent
        std::int64_t level;       // PRAGMA synchronous: 2 FULL, 1 NORMAL
    };
    for (const Case c : {Case{nullptr, 2}, Case{"NORMAL", 1}}) {
        std::filesystem::remove(dbPath());
        std::map<std::string, std::string> config{{kJournalMode, "WAL"}};
        if (c.synchronous != nullptr) config[kSynchronous] = c.synchronous;
        setConfig(config);
        auto dao = open();
        dao->changeSet({setCommand("k", str("v"))});
        EXPECT_EQ(c.level, pragma(*dao, "synchronous")) << (c.synchronous ? c.synchronous : "default");
        EXPECT_EQ("wal", fileMode());
        EXPECT_TRUE(std::filesystem::exists(dbPath() + "-wal"));
        // A new file still gets the page size of a new file.
        EXPECT_EQ(2048, pragma(*dao, "page_size"));
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(StoreSettingsTest, ADefaultDaoUsesAWalFileAsItIsAndBothSeeEachOthersValues) {
    setConfig({{kJournalMode, "WAL"}});
    auto walDao = open();
    walDao->changeSet({setCommand("from-wal", str("1"))});

    setConfig({});
    auto plainDao = open();
    EXPECT_EQ(str("1"), valueOf(*plainDao, "from-wal"));
    plainDao->changeSet({setCommand("from-plain", str("2"))});
    EXPECT_EQ(str("2"), valueOf(*walDao, "from-plain"));
    // The default setting never switches a file back; its synchronous level
    // is EXTRA, which commits in the log as FULL does.
    EXPECT_EQ("wal", fileMode());
    EXPECT_EQ(3, pragma(*plainDao, "synchronous"));

    walDao.reset();
    plainDao.reset();
    auto again = open();
    EXPECT_EQ(str("2"), valueOf(*again, "from-plain"));
    EXPECT_EQ("wal", fileMode());
}

// A schema object in WAL mode gives a smaller log its working size at once.
// The space goes past the log's last frame: commits made before and after it
// come back from the log alone, when every connection closed without a
// checkpoint and the next one rebuilds its index from the file.
TEST_F(StoreSettingsTest, WalReservesTheLogsSizeAndKeepsEveryCommitOfTheLog) {
    const std::string walPath = dbPath() + "-wal";
    const auto logSize = [&] { return static_cast<long long>(std::filesystem::file_size(walPath)); };
    const auto closeWithoutCheckpoint = [](std::unique_ptr<SQLiteDaoImpl>& dao) {
        sqlite3_db_config(Peer::connection(*dao), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        dao.reset();
    };
    setConfig({});
    auto plain = open();
    RawDb(dbPath()).exec("PRAGMA journal_mode=WAL");  // switched from outside: nothing reserved
    for (int i = 0; i < 20; ++i) plain->changeSet({setCommand("before-" + std::to_string(i), str("b"))});
    const long long grown = logSize();
    ASSERT_GT(grown, 0);
    ASSERT_LT(grown, 2 * 1024 * 1024);

    setConfig({{kJournalMode, "WAL"}});
    auto wal = open();
    EXPECT_EQ(2 * 1024 * 1024, logSize());
    wal->changeSet({setCommand("after", str("a"))});
    plain->changeSet({setCommand("before-0", str("changed"))});
    EXPECT_EQ(2 * 1024 * 1024, logSize());
    closeWithoutCheckpoint(plain);
    closeWithoutCheckpoint(wal);
    ASSERT_EQ(2 * 1024 * 1024, logSize()) << "the log was checkpointed or removed";

    setConfig({});
    auto fresh = open();
    EXPECT_EQ(str("changed"), valueOf(*fresh, "before-0"));
    for (int i = 1; i < 20; ++i) EXPECT_EQ(str("b"), valueOf(*fresh, "before-" + std::to_string(i))) << i;
    EXPECT_EQ(str("a"), valueOf(*fresh, "after"));
    EXPECT_EQ(std::vector<std::string>{"ok"}, RawDb(dbPath()).column("PRAGMA integrity_check"));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(StoreSettingsTest, UnknownValuesAreIgnoredWithALogLine) {
    struct Case {
        const char* key;
        const char* value;
        const char* logged;
    };
    const Case cases[] = {
        {kJournalMode, "wal", "Database/JournalMode = 'wal' ignored (only WAL is known)"},
        {kJournalMode, "DELETE", "Database/JournalMode = 'DELETE' ignored (only WAL is known)"},
        {kSynchronous, "NORMAL",
         "Database/Synchronous = 'NORMAL' ignored (only with Database/JournalMode = WAL)"},
        {kSynchronous, "OFF", "Database/Synchronous = 'OFF' ignored (only NORMAL is known)"},
        {kReadCache, "-1",
         "Database/ReadCacheEntries = '-1' ignored (a whole number of entries, at most 16777216)"},
        {kReadCache, "12x",
         "Database/ReadCacheEntries = '12x' ignored (a whole number of entries, at most 16777216)"},
        {kReadCache, "16777217",
         "Database/ReadCacheEntries = '16777217' ignored (a whole number of entries, at most "
         "16777216)"},
        {kReadCache, "",
         "Database/ReadCacheEntries = '' ignored (a whole number of entries, at most 16777216)"},
        // Compared exactly: digits alone.
        {kReadCache, " 5",
         "Database/ReadCacheEntries = ' 5' ignored (a whole number of entries, at most 16777216)"},
        {kReadCache, "+5",
         "Database/ReadCacheEntries = '+5' ignored (a whole number of entries, at most 16777216)"},
        {kReadCache, "5 ",
         "Database/ReadCacheEntries = '5 ' ignored (a whole number of entries, at most 16777216)"},
        {"Database/ReadCacheBytes", "1e6",
         "Database/ReadCacheBytes = '1e6' ignored (a whole number of bytes, at most 1099511627776)"},
        {"Database/ReadCacheBytes", "1099511627777",
         "Database/ReadCacheBytes = '1099511627777' ignored (a whole number of bytes, at most "
         "1099511627776)"},
    };
    for (const Case& c : cases) {
        log.clear();
        setConfig({{c.key, c.value}});
        auto dao = open();
        EXPECT_EQ(std::vector<std::string>{daoLine(1110, std::string("SQLiteDaoImpl::openDb: setting ") + c.logged)},
                  log.lines())
            << c.key << " = " << c.value;
        EXPECT_EQ(nullptr, Peer::cache(*dao)) << c.key << " = " << c.value;
        EXPECT_EQ("delete", fileMode()) << c.key << " = " << c.value;
    }
}

// A value from outside never makes a log line huge: a long one is cut, and
// its length said; 64 bytes still show whole.
TEST_F(StoreSettingsTest, LongValuesAreCutInTheirLogLineWithTheirLength) {
    struct Case {
        std::string value;
        std::string shown;
    };
    const std::string megabyte(1 << 20, 'w');
    // 63 ASCII bytes and a two-byte character: the cut keeps whole characters.
    const std::string accented = std::string(63, 'a') + "\xC3\xA9" + std::string(10, 'b');
    const Case cases[] = {
        {std::string(64, 'v'), "'" + std::string(64, 'v') + "'"},
        {megabyte, "'" + std::string(64, 'w') + "...' (1048576 bytes)"},
        {accented, "'" + std::string(63, 'a') + "...' (75 bytes)"},
    };
    for (const Case& c : cases) {
        log.clear();
        setConfig({{kJournalMode, c.value}});
        open();
        EXPECT_EQ(std::vector<std::string>{daoLine(
                      1110, "SQLiteDaoImpl::openDb: setting Database/JournalMode = " + c.shown +
                                " ignored (only WAL is known)")},
                  log.lines())
            << c.value.size() << " bytes";
    }
}

#if defined(__linux__)
// A folder on a read-only file system. Needs the right to mount (root);
// skipped elsewhere.
class ReadOnlyFolderTest : public StoreSettingsTest {
protected:
    void SetUp() override {
        StoreSettingsTest::SetUp();
        mountPoint = dir.file("ro");
        std::filesystem::create_directory(mountPoint);
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=4m") != 0)
            GTEST_SKIP() << "cannot mount a file system here";
        mounted = true;
        setConfig({{"Directories/VarPath", mountPoint}});
    }
    void TearDown() override {
        if (mounted) ::umount2(mountPoint.c_str(), MNT_DETACH);
        StoreSettingsTest::TearDown();
    }
    void makeReadOnly() {
        ASSERT_EQ(0, ::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=4m"));
    }
    std::string roPath() const { return mountPoint + "/data.bin"; }

    std::string mountPoint;
    bool mounted = false;
};

TEST_F(ReadOnlyFolderTest, WalAskedOnAReadOnlyFileLogsAndReadsInTheFilesOwnMode) {
    {
        auto dao = open();
        dao->changeSet({setCommand("k", str("v"))});
    }
    makeReadOnly();
    setConfig({{"Directories/VarPath", mountPoint}, {kJournalMode, "WAL"}});
    auto dao = open();
    EXPECT_EQ(str("v"), valueOf(*dao, "k"));
    const auto lines = log.linesOf("SQLiteDaoImpl", 1111);
    ASSERT_EQ(1u, lines.size()) << testing::PrintToString(log.lines());
    EXPECT_EQ(0u, lines[0].find(daoLine(1111, "SQLiteDaoImpl::openDb: write-ahead log not used for " + roPath() +
                                                  ": journal mode stays 'delete'")))
        << lines[0];
    EXPECT_FALSE(std::filesystem::exists(roPath() + "-wal"));
}

TEST_F(ReadOnlyFolderTest, AWalFileCannotBeOpenedInAReadOnlyFolder) {
    setConfig({{"Directories/VarPath", mountPoint}, {kJournalMode, "WAL"}});
    {
        auto dao = open();
        dao->changeSet({setCommand("k", str("v"))});
    }
    makeReadOnly();
    setConfig({{"Directories/VarPath", mountPoint}});
    // SQLite needs to make the log's index file beside a WAL database even to
    // read it; in a folder where no file can be made the DAO is not made.
    try {
        open();
        ADD_FAILURE() << "the DAO was made";
    } catch (const _BaseDaoException& e) {
        EXPECT_EQ(std::string("Error while preparing statement: sqlite3_prepare_v2 error: unable to open database file"),
                  e.what());
    }
}
#endif

}  // namespace
