// StoreFile: the listing and the check never change the file; the repair
// moves only a damaged file aside.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SQLiteTestSupport.h"
#include "persistence/api/PersistentManager.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/sqlite/StoreFile.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readAll;
using testsupport::StoreTest;
using testsupport::writeAll;

// Checks how the store file is listed, inspected and repaired, with its raw bytes as the evidence.
// A test builds the file through PersistentManager or writes it directly, may then spoil it with
// an overwritten page or an SQL update, and takes a byte snapshot before calling StoreFile. The
// snapshot must follow the last deliberate change, because the later comparison blames any
// difference on the call under test.
class StoreFileTest : public StoreTest {
protected:
    // Two schemas, the second multi-valued with a scope of its own, and
    // enough values to fill several pages.
    void populate() {
        KeyValueSchema prefs = PersistentManager::initLocal("prefs", "1", "app", "user");
        // 200 values of 100 bytes make at least 20000 bytes of content, above the 16384 that
        // damageAPage asks for.
        for (int i = 0; i < 200; ++i) prefs.set("key" + std::to_string(i), std::string(100, 'v'));
        std::map<std::string, std::string> multi{{"MULTIVALUED", "YES"}, {"SCOPE_TYPE", "1"}};
        PersistentManager::initLocal("tags", "work", "app", "", multi);
    }

    // The same file with one page in its middle overwritten: the header still
    // reads, the damage shows only when that page is read.
    void damageAPage() {
        std::string bytes = readAll(dbPath());
        ASSERT_GT(bytes.size(), 8u * 2048);
        // With 2048-byte pages this is page 5, bytes 8192 to 10239; the file keeps its length.
        for (std::size_t i = 4 * 2048; i < 5 * 2048; ++i) bytes[i] = static_cast<char>(0xA5);
        writeAll(dbPath(), bytes);
    }

    std::vector<std::string> asideFiles() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("data.bin.damaged-", 0) == 0)
                out.push_back(e.path().string());
        return out;
    }
};

TEST_F(StoreFileTest, ListsTheRegisteredSchemasWithTheirPropertiesAndChangesNothing) {
    populate();
    const std::string before = readAll(dbPath());
    const std::vector<StoreFile::SchemaEntry> schemas = StoreFile::listSchemas();
    ASSERT_EQ(2u, schemas.size());
    EXPECT_EQ("prefs", schemas[0].name);
    EXPECT_EQ("1", schemas[0].domain);
    EXPECT_EQ(7, schemas[0].scopeType);
    // The whole map is compared, so an extra property fails too. STORAGE_STRATEGY is listed
    // although populate passes no properties for prefs.
    EXPECT_EQ((std::map<std::string, std::string>{{"STORAGE_STRATEGY", "LOCAL"}}),
              schemas[0].properties);
    EXPECT_EQ("tags", schemas[1].name);
    EXPECT_EQ("work", schemas[1].domain);
    EXPECT_EQ(1, schemas[1].scopeType);
    EXPECT_EQ("YES", schemas[1].properties.at("MULTIVALUED"));
    EXPECT_EQ(StoreFile::State::Sound, StoreFile::inspect());
    // A plain EXPECT_EQ would print both files' bytes on a failure.
    EXPECT_TRUE(readAll(dbPath()) == before) << "reading the file changed it";
    EXPECT_EQ(dbPath(), StoreFile::path());
}

TEST_F(StoreFileTest, AMissingFileOrOneWithoutTablesHoldsNoSchemasAndIsNotCreated) {
    EXPECT_TRUE(StoreFile::listSchemas().empty());
    EXPECT_EQ(StoreFile::State::Missing, StoreFile::inspect());
    EXPECT_EQ("", StoreFile::repair());
    EXPECT_FALSE(fs::exists(dbPath()));

    // SQLite takes a zero-length file as an empty database, hence Sound here and Missing above.
    writeAll(dbPath(), "");
    EXPECT_TRUE(StoreFile::listSchemas().empty());
    EXPECT_EQ(StoreFile::State::Sound, StoreFile::inspect());
    EXPECT_EQ(0u, fs::file_size(dbPath()));
}

TEST_F(StoreFileTest, DamageIsReportedWithoutTouchingTheFile) {
    struct Case {
        const char* name;
        bool damagedPage;  // else: a file that is not a database
    };
    for (const Case c : {Case{"not a database", false}, Case{"damaged page", true}}) {
        SCOPED_TRACE(c.name);
        // The first case leaves 4096 bytes of x at this path, which populate could not open as a
        // database.
        fs::remove(dbPath());
        if (c.damagedPage) {
            populate();
            damageAPage();
        } else {
            writeAll(dbPath(), std::string(4096, 'x'));
        }
        const std::string before = readAll(dbPath());
        std::string reason;
        EXPECT_EQ(StoreFile::State::Damaged, StoreFile::inspect(&reason));
        EXPECT_FALSE(reason.empty());
        // With one bad page the listing's outcome depends on whether it reads that page, so only
        // the other case must throw.
        if (!c.damagedPage) {
            EXPECT_THROW(StoreFile::listSchemas(), _SQLiteCorruptException);
        }
        EXPECT_TRUE(readAll(dbPath()) == before) << "the check changed the damaged file";
        EXPECT_TRUE(asideFiles().empty());
    }
}

TEST_F(StoreFileTest, RepairMovesOnlyADamagedFileAsideAndLeavesAnEmptyStore) {
    populate();
    const std::string sound = readAll(dbPath());
    EXPECT_EQ("", StoreFile::repair());
    EXPECT_TRUE(readAll(dbPath()) == sound) << "a sound file was changed";

    damageAPage();
    const std::string damaged = readAll(dbPath());
    const std::string keptAt = StoreFile::repair();
    // One comparison shows that exactly one file was set aside, under the expected prefix, and
    // that repair returned its path.
    ASSERT_EQ((std::vector<std::string>{keptAt}), asideFiles());
    EXPECT_TRUE(readAll(keptAt) == damaged) << "the kept file differs from the damaged one";
    EXPECT_EQ(StoreFile::State::Sound, StoreFile::inspect());
    EXPECT_TRUE(StoreFile::listSchemas().empty());
    // Sound would also fit a zero-length file. The count needs dictionary_v2 to exist, so it shows
    // that the new store has its tables but no old rows.
    sqlitetest::RawDb fresh(dbPath());
    EXPECT_EQ(2048, fresh.integer("PRAGMA page_size"));
    EXPECT_EQ(0, fresh.integer("SELECT COUNT(*) FROM dictionary_v2"));
}

// A row whose type no read can take makes the file damaged, named by its
// table, row, schema and key; the check changes nothing. A version that is
// no number is read as 0 and leaves the file sound.
TEST_F(StoreFileTest, ARowWhoseTypeIsNoWholeNumberIsReportedAsDamage) {
    struct Case {
        const char* name;
        const char* change;
        const char* reason;  // empty: sound
    };
    // Keys are stored from key0 on, so key5 is row 6. 4294967296 is 2 to the power 32, one past
    // what 32 bits hold, and is refused in the same words as text; '1.0' is refused although its
    // value is whole.
    const Case cases[] = {
        {"value row", "UPDATE dictionary_v2 SET type = 'abc' WHERE key_col = 'key5'",
         "dictionary_v2 row 6 (schema 'prefs', key 'key5'): the type 'abc' is not a whole number"},
        {"multi-valued row", "UPDATE dictionary_multivalued_v2 SET type = 4294967296",
         "dictionary_multivalued_v2 row 1 (schema 'tags', key 't'): the type '4294967296' is not a whole "
         "number"},
        {"property row", "UPDATE schema_metadata_v2 SET type = '1.0' WHERE key_col = 'MULTIVALUED'",
         "schema_metadata_v2 row 2 (schema 'tags', key 'MULTIVALUED'): the type '1.0' is not a whole number"},
        {"version", "UPDATE dictionary_v2 SET version = 'new' WHERE key_col = 'key5'", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dbPath());
        populate();
        std::map<std::string, std::string> multi{{"MULTIVALUED", "YES"}, {"SCOPE_TYPE", "1"}};
        // populate leaves tags without values. Without this one the multi-valued UPDATE would
        // match no row and the file would stay sound.
        PersistentManager::initLocal("tags", "work", "app", "", multi).set("t", std::string("x"));
        // The temporary connection is destroyed at the end of this statement, before the snapshot
        // is read.
        sqlitetest::RawDb(dbPath()).exec(c.change);
        const std::string before = readAll(dbPath());
        std::string reason;
        EXPECT_EQ(*c.reason != '\0' ? StoreFile::State::Damaged : StoreFile::State::Sound,
                  StoreFile::inspect(&reason));
        // The version case also requires the reason to stay empty.
        EXPECT_EQ(c.reason, reason);
        EXPECT_TRUE(readAll(dbPath()) == before) << "the check changed the file";
    }
}

}  // namespace
