#ifndef _WIN32
# include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>

#include "SQLiteTestSupport.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/platform/ConfigService.h"
#include "persistence/sqlite/StoreFile.h"
#include "sqlite/store/SQLiteDAOHelper.h"
#include "support/PlatformSupport.h"

namespace {

using namespace sqlitetest;
using testsupport::StoreTest;

// Makes no DAO up front, because the tests need different starting states: a missing folder, an
// empty file, or something that is no database.
class DatabaseFileTest : public StoreTest {};

TEST_F(DatabaseFileTest, FreshFolderGetsTablesIndexesAndFileSettings) {
    DaoContext context = localContext("fresh");
    auto dao = makeDao(context);
    RawDb raw(dbPath());
    // SQLite keeps each creation text without "IF NOT EXISTS" and the
    // closing semicolon: a typo in a creation text shows here.
    struct Entry {
        const char* name;
        const char* sql;
    };
    // Compared character by character, odd spacing included, so a change to a creation text has to
    // be repeated here.
    const Entry entries[] = {
        {"schemas_v2",
         "CREATE TABLE schemas_v2 (id INTEGER PRIMARY KEY AUTOINCREMENT, domain_id INTEGER NOT NULL, "
         "name text NOT NULL,scope_type INTEGER NOT NULL,app_id text NOT NULL, user_id text NOT "
         "NULL, device_id text NOT NULL, scope_element_type INTEGER NOT NULL, "
         "UNIQUE(domain_id,name))"},
        {"schema_metadata_v2",
         "CREATE TABLE schema_metadata_v2 (schema_id INTEGER NOT NULL, key_col text NOT NULL, "
         "value_col text, type text, PRIMARY KEY(schema_id,key_col) ,FOREIGN KEY(schema_id) "
         "REFERENCES schemas(id) )"},
        {"dictionary_v2",
         "CREATE TABLE dictionary_v2 (id INTEGER PRIMARY KEY AUTOINCREMENT,schema_id INTEGER NOT "
         "NULL,app_id NOT NULL, user_id NOT NULL, device_id NOT NULL,ext_filters text NULL, key_col "
         "text NOT NULL, value_col blob, type INTEGER NOT NULL, version INTEGER NOT NULL,FOREIGN "
         "KEY(schema_id) REFERENCES schemas(id), UNIQUE(schema_id,key_col,app_id,device_id,user_id))"},
        {"dictionary_multivalued_v2",
         "CREATE TABLE dictionary_multivalued_v2 (id INTEGER PRIMARY KEY AUTOINCREMENT,schema_id "
         "INTEGER NOT NULL,app_id text NOT NULL, user_id text NOT NULL, device_id text NOT "
         "NULL,ext_filters text NULL, key_col text NOT NULL, value_col blob, type INTEGER NOT NULL, "
         "version INTEGER NOT NULL,FOREIGN KEY(schema_id) REFERENCES schemas(id))"},
        {"idx_schemas_v2_domain_name",
         "CREATE UNIQUE INDEX idx_schemas_v2_domain_name ON schemas_v2 (domain_id,name)"},
        {"idx_dictionary_v2_01",
         "CREATE UNIQUE INDEX idx_dictionary_v2_01 ON dictionary_v2 "
         "(schema_id,key_col,app_id,device_id,user_id)"},
        {"idx_dictionary_multivalued_v2_01",
         "CREATE INDEX idx_dictionary_multivalued_v2_01 ON dictionary_multivalued_v2 "
         "(schema_id,key_col,app_id,device_id,user_id)"},
    };
    // The expected list has exactly one element, so an object that is missing altogether fails
    // here as well.
    for (const Entry& e : entries) {
        EXPECT_EQ(std::vector<std::string>{e.sql},
                  raw.column(std::string("SELECT sql FROM sqlite_master WHERE name = '") + e.name + "'"))
            << e.name;
    }
    EXPECT_EQ(4, raw.integer("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name LIKE '%_v2'"));
    // The filter on sql leaves out the indexes SQLite makes by itself for UNIQUE and PRIMARY KEY
    // constraints, which have no creation text.
    EXPECT_EQ(3, raw.integer("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"));
    // Both settings are kept in the file, which is why another connection can read them. A page
    // size takes effect only if it is set before the first content is written.
    EXPECT_EQ(2048, raw.integer("PRAGMA page_size"));
    EXPECT_EQ(10000, raw.integer("PRAGMA default_cache_size"));
    EXPECT_EQ(dir.str() + testsupport::kPathSeparator + "data.bin", Peer::path(*dao));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DatabaseFileTest, MissingVarPathTouchesNoFile) {
    // Sets a different key, so looking up Directories/VarPath finds nothing and the attempt ends
    // before a path exists to open.
    ConfigService::useValues(ConfigService::SYSTEM, {{"Directories/Other", dir.str()}});
    DaoContext context = localContext("novar");
    EXPECT_THROW_MSG(makeDao(context), _BaseDaoException,
                     "Error while trying to get database file path using configuration manager.");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DatabaseFileTest, MissingFolderLogsCreationThenOpenFailure) {
    setConfig({{"Directories/VarPath", dir.file("missing")}});
    DaoContext context = localContext("nofolder");
    // A copy, to show below that a failed open leaves the caller's schema id as it was.
    const DaoContext before = context;
    EXPECT_THROW_MSG(makeDao(context), _BaseDaoException,
                     "Error while trying to create database. Unknown exception.");
    // The cause appears only in the helper's second line; the exception text stays general. The
    // order runs from the inside out: the helper logs first, then the DAO that called it.
    const std::vector<std::string> expected = {
        "SQLiteDAOHelper[116] -> SQLiteDAOHelper::createDB: createDB can't create it",
        "SQLiteDAOHelper[117] -> cannot open " + dir.file("missing") + testsupport::kPathSeparator +
            "data.bin: " + testsupport::missingFolderReason(),
        "SQLiteDaoImpl[1010] -> SQLiteDaoImpl::openDb(), schema 'nofolder': openDB failed "
        "sqliteopen - Generic Exception"};
    EXPECT_EQ(expected, log.lines());
    EXPECT_EQ(before.schemaId, context.schemaId);
    // The DAO does not create a missing folder.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST_F(DatabaseFileTest, OpenFailureNamesTheFullPathOfARelativeFolder) {
    const std::filesystem::path before = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back right after the
    // attempt. The check in between is an EXPECT, which carries on after a failure and so still
    // reaches that line.
    std::filesystem::current_path(dir.path());
    setConfig({{"Directories/VarPath", "missing"}});
    DaoContext context = localContext("relative");
    EXPECT_THROW(makeDao(context), _BaseDaoException);
    std::filesystem::current_path(before);
    const std::vector<std::string> reason = log.linesOf("SQLiteDAOHelper", 117);
    // Asserted, since the next check reads the first element.
    ASSERT_EQ(1u, reason.size()) << "no line 117";
    EXPECT_EQ("SQLiteDAOHelper[117] -> cannot open " + dir.file("missing") + testsupport::kPathSeparator +
                  "data.bin: " + testsupport::missingFolderReason(),
              reason[0]);
}

// A path of a folder configured absurdly long shows cut in line 117.
TEST_F(DatabaseFileTest, AnAbsurdlyLongPathIsCutInTheOpenFailureLine) {
    // One folder name of 6000 characters is longer than common file systems allow, so opening
    // fails. The name is also well past the 4096 bytes of the path that the log line shows.
    const std::string folder = dir.file(std::string(6000, 'f'));
    setConfig({{"Directories/VarPath", folder}});
    DaoContext context = localContext("long");
    EXPECT_THROW(makeDao(context), _BaseDaoException);
    const std::vector<std::string> reason = log.linesOf("SQLiteDAOHelper", 117);
    ASSERT_EQ(1u, reason.size()) << "no line 117";
    const std::string path = folder + testsupport::kPathSeparator + "data.bin";
    // The line has to start with the first 4096 bytes of the path, followed by the length of the
    // whole path and not of the part shown. The system's reason comes after that and is left
    // unchecked.
    EXPECT_EQ(0u, reason[0].find("SQLiteDAOHelper[117] -> cannot open " + path.substr(0, 4096) +
                                 "... (" + std::to_string(path.size()) + " bytes): "))
        << reason[0].substr(0, 200);
    // The 200 spare bytes cover the line's prefix, the length note and the reason.
    EXPECT_LT(reason[0].size(), 4096u + 200u);
}

#ifndef _WIN32
// A FIFO at the path (none on Windows) is never opened: SQLite would wait
// for a writer. The DAO is not made, line 117 says why; StoreFile says so too.
TEST_F(DatabaseFileTest, AFifoInPlaceOfTheFileIsNeverOpened) {
    // Placed exactly where the DAO expects its file, so the path exists but is no regular file.
    ASSERT_EQ(0, ::mkfifo(dbPath().c_str(), 0600));
    DaoContext context = localContext("fifo");
    EXPECT_THROW_MSG(makeDao(context), _BaseDaoException,
                     "Error while trying to create database. Unknown exception.");
    const std::vector<std::string> expected = {
        "SQLiteDAOHelper[116] -> SQLiteDAOHelper::createDB: createDB can't create it",
        "SQLiteDAOHelper[117] -> cannot open " + dbPath() + ": not a regular file",
        "SQLiteDaoImpl[1010] -> SQLiteDaoImpl::openDb(), schema 'fifo': openDB failed "
        "sqliteopen - Generic Exception"};
    EXPECT_EQ(expected, log.lines());
    EXPECT_THROW_MSG(StoreFile::inspect(), _BaseDaoException,
                     "cannot read " + dbPath() + ": not a regular file");
    EXPECT_THROW_MSG(StoreFile::repair(), _BaseDaoException,
                     "cannot read " + dbPath() + ": not a regular file");
    // symlink_status looks at the entry without opening it. The FIFO must still be there: neither
    // the failed open nor the repair may remove or replace it.
    EXPECT_EQ(std::filesystem::file_type::fifo, std::filesystem::symlink_status(dbPath()).type());
}
#endif

TEST_F(DatabaseFileTest, VarPathIsUsedAsWrittenWithSlashAndFileName) {
    // The separator is added even though the folder already ends in one. The doubled separator
    // shows in the DAO's path but still leads to the same file, as the last check confirms.
    setConfig({{"Directories/VarPath", dir.str() + "/"}});
    DaoContext context = localContext("slash");
    auto dao = makeDao(context);
    // On Windows the slash becomes the system's separator as well.
    EXPECT_EQ(dir.str() + testsupport::kPathSeparator + testsupport::kPathSeparator + "data.bin",
              Peer::path(*dao));
    EXPECT_TRUE(std::filesystem::exists(dbPath()));
}

TEST_F(DatabaseFileTest, ZeroLengthFileOpensAndIsRepairedWithSQLiteDefaults) {
    // SQLite takes a file of zero bytes as a valid, empty database, so opening it succeeds
    // although no table exists.
    std::ofstream(dbPath()).close();
    DaoContext context = localContext("empty-file");
    auto dao = makeDao(context);
    dao->changeSet({setCommand("k", "v")});
    RawDb raw(dbPath());
    EXPECT_EQ(4, raw.integer("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name LIKE '%_v2'"));
    EXPECT_EQ(3, raw.integer("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"));
    // The 2048-byte pages are set when the file itself is created. This file already existed, so
    // it keeps SQLite's default page size.
    EXPECT_NE(2048, raw.integer("PRAGMA page_size"));
    EXPECT_EQ(1, raw.integer("SELECT count(*) FROM dictionary_v2"));
    // One failed preparation (missing table), then the repair.
    EXPECT_EQ(std::vector<std::string>{daoLine(771, "SQLiteDaoImpl: prepareStatement: SQLITE_ERROR")},
              log.lines());
}

// Running both forms of createDB over a finished database must be harmless, since their creation
// statements skip objects that exist. The row counts show that no table was emptied or made anew.
TEST_F(DatabaseFileTest, TableFormOnCompleteDatabaseChangesNothing) {
    DaoContext context = localContext("complete");
    // The DAO is a temporary and is gone at the end of this statement, before the helper opens the
    // file again.
    makeDao(context)->changeSet({setCommand("k", "v")});
    SQLiteConnection connection = SQLiteDAOHelper::createDB(dbPath());
    ASSERT_TRUE(connection);
    // With false, an error would throw instead of passing unnoticed.
    SQLiteDAOHelper::createDB(connection, false);
    ASSERT_TRUE(connection);
    RawDb raw(dbPath());
    EXPECT_EQ(1, raw.integer("SELECT count(*) FROM dictionary_v2"));
    EXPECT_EQ(1, raw.integer("SELECT count(*) FROM schemas_v2"));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DatabaseFileTest, TableFormFailureClosesLogsAndThrowsUnlessIgnored) {
    // The file has to exist beforehand, because a read-only open does not create one.
    std::ofstream(dbPath()).close();
    {
        // The inner block closes the first connection before the second is opened. With true,
        // createDB swallows the error: nothing is logged or thrown and the connection stays
        // usable.
        sqlite3* raw = nullptr;
        sqlite3_open_v2(dbPath().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        SQLiteConnection readOnly(raw);
        SQLiteDAOHelper::createDB(readOnly, true);
        EXPECT_TRUE(readOnly) << "ignored errors must leave the connection open";
        EXPECT_TRUE(log.lines().empty());
    }
    sqlite3* raw = nullptr;
    sqlite3_open_v2(dbPath().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    SQLiteConnection readOnly(raw);
    // The same failure with false: the statement prepares, since that writes nothing, and fails
    // when it is stepped. Only the first table's line is logged, so the later statements were not
    // tried.
    EXPECT_THROW_MSG(SQLiteDAOHelper::createDB(readOnly, false), _BaseDaoException,
                     "step error:attempt to write a readonly database");
    EXPECT_FALSE(readOnly) << "a failure closes the connection";
    EXPECT_EQ(std::vector<std::string>{"SQLiteDAOHelper[185] -> SQLiteDAOHelper::createDB: createDB "
                                       "can't step it"},
              log.lines());
}

// Each creation statement has its own prepare and step lines; the index
// statements' prepare message says "createdb". A failure closes the
// connection and runs none of the later statements.
TEST_F(DatabaseFileTest, EachCreationStatementFailsWithItsOwnLines) {
    struct Statement {
        const char* object;
        bool isIndex;
        int prepareLine;
        int stepLine;
    };
    // Listed in the order createDB runs them. The loop depends on this: index k is also the number
    // of objects created before the statement under test.
    const Statement statements[] = {
        {"schemas_v2", false, 176, 185},
        {"schema_metadata_v2", false, 194, 203},
        {"dictionary_v2", false, 212, 221},
        {"dictionary_multivalued_v2", false, 229, 238},
        {"idx_schemas_v2_domain_name", true, 246, 255},
        {"idx_dictionary_v2_01", true, 263, 272},
        {"idx_dictionary_multivalued_v2_01", true, 280, 289},
    };
    const auto helperLine = [](int line, const std::string& message) {
        return "SQLiteDAOHelper[" + std::to_string(line) +
               "] -> SQLiteDAOHelper::createDB: " + message;
    };
    // Counts tables and indexes alike. The last percent sign is needed for index names, where _v2
    // is followed by more text. The helper table "other" does not match.
    const auto objectCount = [](RawDb& raw) {
        return raw.integer(
            "SELECT count(*) FROM sqlite_master WHERE sql IS NOT NULL AND name LIKE '%_v2%'");
    };
    const std::size_t count = sizeof statements / sizeof statements[0];
    for (std::size_t k = 0; k < count; ++k) {
        const Statement& s = statements[k];
        SCOPED_TRACE(s.object);

        // Prepare: an object of the other kind already holds the name.
        const std::string clash = dir.file(std::string("clash-") + s.object);
        {
            RawDb raw(clash, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            // Gives the clashing index something to be built on. IF NOT EXISTS excuses only an
            // object of the same kind, so an index holding a table's name, or the reverse, still
            // fails at prepare.
            raw.exec("CREATE TABLE other (x)");
            raw.exec(s.isIndex ? std::string("CREATE TABLE ") + s.object + " (x)"
                               : std::string("CREATE INDEX ") + s.object + " ON other (x)");
        }
        log.clear();
        {
            sqlite3* handle = nullptr;
            ASSERT_EQ(SQLITE_OK,
                      sqlite3_open_v2(clash.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr));
            SQLiteConnection connection(handle);
            EXPECT_THROW_MSG(SQLiteDAOHelper::createDB(connection, false), _BaseDaoException,
                             std::string("prepare error:there is already ") +
                                 (s.isIndex ? "a table" : "an index") + " named " + s.object);
            EXPECT_FALSE(connection);
        }
        EXPECT_EQ(std::vector<std::string>{helperLine(
                      s.prepareLine,
                      s.isIndex ? "createdb can't prepare it" : "createDB can't prepare it")},
                  log.lines());
        {
            RawDb raw(clash);
            // The statements before the failed one ran, the later ones did not.
            EXPECT_EQ(static_cast<std::int64_t>(k) + 1, objectCount(raw));
        }

        // Step: a read-only connection to a file that holds the objects of
        // the statements before this one.
        const std::string partial = dir.file(std::string("partial-") + s.object);
        // Builds the complete file and closes it at once; the objects from k onwards are then
        // dropped again.
        SQLiteDAOHelper::createDB(partial).reset();
        {
            RawDb raw(partial);
            // Runs from the last object down to k itself. With k = 5 it drops 6, then 5, and
            // leaves five. Going backwards matters: dropping a table takes its indexes with it,
            // and a later DROP INDEX for one of them would fail.
            for (std::size_t later = count; later-- > k;)
                raw.exec(std::string(statements[later].isIndex ? "DROP INDEX " : "DROP TABLE ") +
                         statements[later].object);
        }
        log.clear();
        {
            sqlite3* handle = nullptr;
            ASSERT_EQ(SQLITE_OK,
                      sqlite3_open_v2(partial.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr));
            SQLiteConnection connection(handle);
            // Statements for objects that exist do nothing and so pass even on a read-only
            // connection. The first missing object is the first real write, and it fails at step.
            EXPECT_THROW_MSG(SQLiteDAOHelper::createDB(connection, false), _BaseDaoException,
                             "step error:attempt to write a readonly database");
            EXPECT_FALSE(connection);
        }
        EXPECT_EQ(std::vector<std::string>{helperLine(s.stepLine, "createDB can't step it")},
                  log.lines());
        RawDb raw(partial);
        EXPECT_EQ(static_cast<std::int64_t>(k), objectCount(raw));
    }
}

// The page-size pragma reads nothing, the cache-size one reads the file: on a
// file that is no database the second fails to prepare (line 145). The
// connection is closed and the file stays as it was.
TEST_F(DatabaseFileTest, FileFormOnNoDatabaseFailsAtTheCachePragma) {
    // Long enough to be read as a database header, and plainly not one.
    const std::string text(4096, 'x');
    std::ofstream(dbPath(), std::ios::binary) << text;
    EXPECT_THROW_MSG(SQLiteDAOHelper::createDB(dbPath()), _BaseDaoException,
                     "prepare error:file is not a database");
    EXPECT_EQ(std::vector<std::string>{"SQLiteDAOHelper[145] -> SQLiteDAOHelper::createDB: "
                                       "createDB can't prepare it"},
              log.lines());
    std::ifstream in(dbPath(), std::ios::binary);
    // The bytes are compared as a whole, so a single overwritten byte would show.
    EXPECT_EQ(text, std::string(std::istreambuf_iterator<char>(in), {}));
}

// The rows go in through the DAO's own connection: a connection of another
// program has enforcement off anyway, whatever the DAO does to its own.
TEST_F(DatabaseFileTest, ForeignKeysAreNotEnforced) {
    DaoContext context = localContext("fk");
    auto dao = makeDao(context);
    // Runs SQL on the DAO's connection. SQLite allocates the error text, so it is copied and then
    // released with sqlite3_free; on success the pointer stays null, which both steps allow for.
    const auto daoExec = [&dao](const char* sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(Peer::connection(*dao), sql, nullptr, nullptr, &error);
        const std::string text = error != nullptr ? error : "";
        sqlite3_free(error);
        EXPECT_EQ(SQLITE_OK, rc) << text << " in " << sql;
    };
    // No schema with id 999 was created, so with enforcement on this insert would be refused.
    daoExec("INSERT INTO dictionary_v2 (app_id,user_id,device_id,schema_id,key_col,value_col,type,"
            "version) VALUES ('a','','',999,'k','v',0,0)");
    RawDb raw(dbPath());
    // The same schema, key and scope with another value. The unique constraint refuses it, which
    // shows that constraints other than foreign keys still hold.
    EXPECT_THROW(raw.exec("INSERT INTO dictionary_v2 (app_id,user_id,device_id,schema_id,key_col,"
                          "value_col,type,version) VALUES ('a','','',999,'k','w',0,0)"),
                 std::runtime_error);
    daoExec("INSERT INTO dictionary_multivalued_v2 (app_id,user_id,device_id,schema_id,key_col,"
            "value_col,type,version) VALUES ('a','','',999,'k','v',0,0)");
    // An exact repeat of the row before. The index on this table is not unique, so both rows stay,
    // and the count below is 2 against 1 in the single-valued table.
    daoExec("INSERT INTO dictionary_multivalued_v2 (app_id,user_id,device_id,schema_id,key_col,"
            "value_col,type,version) VALUES ('a','','',999,'k','v',0,0)");
    EXPECT_EQ(1, raw.integer("SELECT count(*) FROM dictionary_v2"));
    EXPECT_EQ(2, raw.integer("SELECT count(*) FROM dictionary_multivalued_v2"));
}

}  // namespace
