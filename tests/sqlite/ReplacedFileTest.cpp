// What the DAOs of a process do once data.bin is no longer the file they
// opened: a damaged file moved aside and replaced by another DAO, by the
// store's repair, or by another process. On Windows a file that a connection
// holds open can be neither moved nor deleted: the tests check that form
// there (the damaged file stays, line 1102, and the older DAO keeps its file).

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "SQLiteTestSupport.h"
#include "persistence/api/PersistentManager.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/sqlite/StoreFile.h"
#include "support/PlatformSupport.h"

namespace {

using namespace sqlitetest;
using testsupport::kOpenFilesCanBeMoved;
using testsupport::StoreTest;

constexpr char kReplacedEnd[] =
    " was replaced by another file since this schema was opened (a damaged file is moved aside and "
    "replaced by an empty one); open the schema again";

enum class Mode { Rollback, Wal };

class ReplacedFileTest : public StoreTest, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (GetParam() == Mode::Wal) setConfig({{"Database/JournalMode", "WAL"}});
    }

    // Garbage over the first page's content, behind the header that a
    // connection checks before it trusts its cache: open connections go on
    // as before, a new one finds the file damaged.
    void damageFirstPage() {
        if (GetParam() == Mode::Wal) RawDb(dbPath()).exec("PRAGMA wal_checkpoint(TRUNCATE);");
        std::fstream file(std::filesystem::u8path(dbPath()),
                          std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(100);
        const std::string garbage(1948, '\xA5');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }

    // A DAO made now meets the damage and replaces the file (moves it aside:
    // line 1100), or on Windows leaves it, held open by the older DAO (1102).
    void replaceByAnotherDao() {
        DaoContext context = localContext("meets-damage");
        EXPECT_THROW(makeDao(context), _SQLiteCorruptException);
        ASSERT_EQ(kOpenFilesCanBeMoved ? 1u : 0u, log.linesOf("SQLiteDaoImpl", 1100).size());
        ASSERT_EQ(kOpenFilesCanBeMoved ? 0u : 1u, log.linesOf("SQLiteDaoImpl", 1102).size());
    }

    std::vector<std::string> keptCopies() const {
        std::vector<std::string> kept;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().u8string();
            if (name.rfind("data.bin.damaged-", 0) == 0 && name.find("-wal") == std::string::npos &&
                name.find("-shm") == std::string::npos &&
                name.find("-journal") == std::string::npos)
                kept.push_back(name);
        }
        return kept;
    }

    std::string replacedMessage() const { return Peer::path(*older) + kReplacedEnd; }

    DaoContext olderContext = localContext("older");
    std::unique_ptr<SQLiteDaoImpl> older;
};

// Writes of an older DAO would go into the file moved aside, where no schema
// made later ever finds them, and its reads would answer from it: every
// operation fails instead, saying why, and the new file gets nothing.
TEST_P(ReplacedFileTest, AnOlderDaoFailsEveryOperationAndTouchesNeitherFile) {
    older = makeDao(olderContext);
    older->changeSet({setCommand("a", "1")});
    damageFirstPage();
    replaceByAnotherDao();

    std::vector<DaoRecord> records;
    if (!kOpenFilesCanBeMoved) {
        // Its file is still data.bin: it goes on with it.
        EXPECT_TRUE(keptCopies().empty());
        older->get("a", records);
        EXPECT_EQ(1u, records.size());
        EXPECT_TRUE(log.linesOf("SQLiteDaoImpl", 1103).empty());
        return;
    }
    bool exists = false;
    EXPECT_THROW_MSG(older->changeSet({setCommand("b", "2")}), _BaseDaoException,
                     replacedMessage());
    EXPECT_THROW_MSG(older->get("a", records), _BaseDaoException, replacedMessage());
    EXPECT_THROW_MSG(older->exist("a", exists), _BaseDaoException, replacedMessage());
    EXPECT_THROW_MSG(older->getAll(records), _BaseDaoException, replacedMessage());
    EXPECT_THROW_MSG(older->query(records, "a", 1, 0, 0), _BaseDaoException, replacedMessage());
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(std::vector<std::string>{daoLine(
                  1103,
                  "SQLiteDaoImpl::checkOwnFile: database file replaced since this DAO opened "
                  "it; its operations fail from now on: " +
                      Peer::path(*older))},
              log.linesOf("SQLiteDaoImpl", 1103));

    // The schema made again uses the new file.
    older.reset();
    DaoContext again = localContext("older");
    auto dao = makeDao(again);
    dao->changeSet({setCommand("c", "3")});
    RawDb raw(dbPath());
    EXPECT_EQ((std::vector<std::string>{"c"}), raw.column("SELECT key_col FROM dictionary_v2"));
    EXPECT_EQ(1u, keptCopies().size());
}

// A file replaced by another process: the change set that finds it fails.
TEST_P(ReplacedFileTest, AReplacementByAnotherProgramIsFoundByTheNextChangeSet) {
    older = makeDao(olderContext);
    older->changeSet({setCommand("a", "1")});
    // What another process's recovery does: the file goes, a new one comes.
    const auto file = std::filesystem::u8path(dbPath());
    const auto kept = std::filesystem::u8path(dbPath() + ".damaged-by-another");
    std::error_code refused;
    std::filesystem::rename(file, kept, refused);
    if (!kOpenFilesCanBeMoved) {
        EXPECT_TRUE(refused) << "a file that SQLite holds open was moved";
        older->changeSet({setCommand("b", "2")});
        EXPECT_EQ(2, RawDb(dbPath()).integer("SELECT count(*) FROM dictionary_v2"));
        return;
    }
    ASSERT_FALSE(refused) << refused.message();
    for (const char* suffix : {"-wal", "-shm"}) {
        std::error_code none;
        std::filesystem::rename(std::filesystem::u8path(dbPath() + suffix),
                                std::filesystem::u8path(kept.u8string() + suffix), none);
    }
    {
        DaoContext other = localContext("other");
        makeDao(other);
    }

    EXPECT_THROW_MSG(older->changeSet({setCommand("b", "2")}), _BaseDaoException,
                     replacedMessage());
    std::vector<DaoRecord> records;
    EXPECT_THROW_MSG(older->get("a", records), _BaseDaoException, replacedMessage());
    EXPECT_EQ(0, RawDb(dbPath()).integer("SELECT count(*) FROM dictionary_v2"));
}

// A DAO that meets the damage after another one replaced the file leaves
// the new file, and what was written to it since, where they are.
TEST_P(ReplacedFileTest, ASecondRecoveryOfTheSameDamageLeavesTheNewFile) {
    older = makeDao(olderContext);
    damageFirstPage();
    replaceByAnotherDao();
    if (!kOpenFilesCanBeMoved) {
        // No new file while the older DAO holds the damaged one; its own
        // recovery then moves the file, since nothing else holds it.
        Peer::replaceDamagedFile(*older);
        EXPECT_EQ(1u, log.linesOf("SQLiteDaoImpl", 1100).size());
        EXPECT_EQ(1u, keptCopies().size());
        return;
    }
    DaoContext writer = localContext("writer");
    makeDao(writer)->changeSet({setCommand("new", "value")});

    Peer::replaceDamagedFile(*older);
    EXPECT_EQ(1u, log.linesOf("SQLiteDaoImpl", 1100).size());
    EXPECT_EQ(1u, keptCopies().size());
    RawDb raw(dbPath());
    EXPECT_EQ((std::vector<std::string>{"new"}), raw.column("SELECT key_col FROM dictionary_v2"));
}

// Schema objects made before the store's repair report the replacement: a
// read as a query error, a change as the error of its version look-up (the
// DAO's error itself).
TEST_P(ReplacedFileTest, SchemaObjectsMadeBeforeARepairSayTheFileWasReplaced) {
    std::map<std::string, std::string> properties;
    KeyValueSchema schema = PersistentManager::initLocal("before", "1", "app", "user", properties);
    schema.set(std::string("a"), std::string("1"));
    damageFirstPage();
    if (!kOpenFilesCanBeMoved) {
        EXPECT_THROW_MSG(StoreFile::repair(), _BaseDaoException,
                         "cannot move aside or delete the damaged database file " + dbPath());
        EXPECT_TRUE(keptCopies().empty());
        EXPECT_TRUE(schema.exist("a"));
        return;
    }
    ASSERT_FALSE(StoreFile::repair().empty());

    const std::string replaced = dbPath() + kReplacedEnd;
    try {
        std::vector<Schema::internal_proxy> entries;
        schema.get("a", entries);
        ADD_FAILURE() << "get answered from the replaced file";
    } catch (const Schema::_query_exception& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find(replaced)) << e.what();
    }
    EXPECT_THROW_MSG(schema.set(std::string("b"), std::string("2")), _BaseDaoException, replaced);

    KeyValueSchema again = PersistentManager::initLocal("before", "1", "app", "user", properties);
    again.set(std::string("b"), std::string("2"));
    EXPECT_EQ(1u, again.getAllKeys().size());
}

INSTANTIATE_TEST_SUITE_P(JournalModes, ReplacedFileTest,
                         ::testing::Values(Mode::Rollback, Mode::Wal),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return info.param == Mode::Wal ? "Wal" : "Rollback";
                         });

}  // namespace
