/*
 * Checks what making a SQLiteDaoImpl does to the database file and to its caller: the constructor
 * finds or registers the schema named in the DaoContext, writes its row and persisted properties,
 * and fills in the context and the status. The tests make daos through makeDao, the factory or the
 * constructor, then read schemas_v2, schema_metadata_v2 and the value tables over a RawDb
 * connection. Failures are judged by exception, log lines and the absence of a row. Tests that
 * lock the file or add a trigger make a first dao beforehand, so that the file and its tables
 * exist.
 */
#include <atomic>
#include <thread>

#include "SQLiteTestSupport.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/dao/DaoFactoryRegistry.h"
#include "persistence/dao/IDao.h"

namespace {

using namespace sqlitetest;
using testsupport::StoreTest;

class RegistrationTest : public StoreTest {};

// Makes SQLite's busy waits instant while it lives. SQLite's busy handler adds
// up the pauses it asked for, not the time that passed, so with a default
// file system whose sleep returns at once a 20 s busy time-out runs out in no
// time, and the bounded retry can be seen without waiting a minute.
class InstantBusyWaits {
public:
    // Starts as a copy of the default file system, so that files are handled as before and only
    // the name and the sleep differ.
    InstantBusyWaits() : real_(sqlite3_vfs_find(nullptr)), vfs_(*real_) {
        vfs_.zName = "instant-busy-waits";
        vfs_.xSleep = [](sqlite3_vfs*, int microseconds) { return microseconds; };
        // The 1 makes this the default for connections opened from now on; those already open keep
        // the file system they have.
        sqlite3_vfs_register(&vfs_, 1);
    }
    // Connections opened in the meantime still point to vfs_, so they have to be closed first.
    // Declaring this object before them in a scope ensures that.
    ~InstantBusyWaits() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real_, 1);
    }
    // SQLite holds the address of vfs_, and a copy would unregister and restore in its own
    // destructor a second time.
    InstantBusyWaits(const InstantBusyWaits&) = delete;
    InstantBusyWaits& operator=(const InstantBusyWaits&) = delete;

private:
    // Has to stay ahead of vfs_: members are initialized in order of declaration, and vfs_ is
    // copied from what this points to.
    sqlite3_vfs* real_;
    sqlite3_vfs vfs_;
};

// A new schema cannot be registered while another connection holds the write
// lock, nor committed while another one reads: the registration retries like
// a change and ends the same way, and leaves no row.
TEST_F(RegistrationTest, RegistrationUnderAnotherConnectionsLockEndsInTheLockTimeOut) {
    DaoContext seed = localContext("seed");
    makeDao(seed);  // the file exists
    InstantBusyWaits instant;
    // BEGIN IMMEDIATE takes the write lock at once. A plain BEGIN takes none until the first read,
    // so the second entry needs its SELECT to hold a read lock.
    const struct {
        const char* lock;
        const char* take;
    } locks[] = {{"write lock", "BEGIN IMMEDIATE;"},
                 {"read lock", "BEGIN; SELECT count(*) FROM schemas_v2;"}};
    for (const auto& l : locks) {
        SCOPED_TRACE(l.lock);
        log.clear();
        RawDb holder(dbPath());
        holder.exec(l.take);
        DaoContext locked = localContext("locked");
        EXPECT_THROW_MSG(
            makeDao(locked), _LockTimeOutDaoException,
            "SQLiteDaoImpl: executeStatement: the database stayed locked; gave up after retrying");
        EXPECT_EQ(std::vector<std::string>{}, log.lines());
        EXPECT_EQ(0, holder.integer("SELECT count(*) FROM schemas_v2 WHERE name = 'locked'"));
        holder.exec("ROLLBACK;");
    }
    // With the locks gone the same name registers normally and gives one row, so the failed
    // attempts left nothing in the way.
    DaoContext again = localContext("locked");
    makeDao(again);
    RawDb reader(dbPath());
    EXPECT_EQ(1, reader.integer("SELECT count(*) FROM schemas_v2 WHERE name = 'locked'"));
}

TEST_F(RegistrationTest, NewSchemaStoresRowAndPersistedPropertiesOnly) {
    DaoContext context = localContext(
        "prefs", {{"STORAGE_STRATEGY", "LOCAL"}, {"MULTIVALUED", "YES"}, {"AUTO_FLUSH", "NO"}});
    context.userId = "user";
    // Starts with a value other than DAO_OK, so that the check below shows the factory wrote it.
    DaoStatus status = DAO_SCHEMA_NOT_AVAILABLE;
    std::unique_ptr<IDao> dao(DaoFactoryRegistry::createDBDao(context, status));
    ASSERT_TRUE(dao);
    EXPECT_EQ(DAO_OK, status);

    RawDb raw(dbPath());
    EXPECT_EQ(1, raw.integer("SELECT count(*) FROM schemas_v2"));
    EXPECT_EQ(context.schemaId, raw.integer("SELECT id FROM schemas_v2"));
    // The user id given above shows only as scope type 3; the id columns of the row stay empty.
    // With an app id alone, a later test finds type 1.
    EXPECT_EQ(3, raw.integer("SELECT scope_type FROM schemas_v2"));
    EXPECT_EQ(0, raw.integer("SELECT scope_element_type FROM schemas_v2"));
    EXPECT_EQ(std::vector<std::string>{""},
              raw.column("SELECT app_id || user_id || device_id FROM schemas_v2"));
    // AUTO_FLUSH was given but is not among the stored properties. The type code is stored as the
    // text 1, not as an integer.
    EXPECT_EQ((std::vector<std::string>{"MULTIVALUED=YES:1:text", "STORAGE_STRATEGY=LOCAL:1:text"}),
              raw.column("SELECT key_col || '=' || value_col || ':' || type || ':' || typeof(type) "
                         "FROM schema_metadata_v2 ORDER BY key_col"));
}

TEST_F(RegistrationTest, StoredPropertiesWinOverTheCallers) {
    DaoContext first = localContext("mv", {{"MULTIVALUED", "YES"}});
    makeDao(first);
    DaoContext second = localContext("mv", {{"MULTIVALUED", "NO"}, {"AUTO_FLUSH", "NO"}});
    auto dao = makeDao(second);
    EXPECT_EQ("YES", second.properties.at("MULTIVALUED"));
    EXPECT_EQ("NO", second.properties.at("AUTO_FLUSH"));
    EXPECT_EQ(first.schemaId, second.schemaId);
    // Shows that the dao itself follows the stored YES, and not just the context: the value lands
    // in the multi-valued table although this caller asked for NO.
    dao->changeSet({setCommand("k", "v")});
    RawDb raw(dbPath());
    EXPECT_EQ(1, raw.integer("SELECT count(*) FROM dictionary_multivalued_v2"));
    EXPECT_EQ(0, raw.integer("SELECT count(*) FROM dictionary_v2"));
}

TEST_F(RegistrationTest, WithoutStoredMultiValuedEachCallerChooses) {
    DaoContext first = localContext("free");
    makeDao(first);
    DaoContext multi = localContext("free", {{"MULTIVALUED", "YES"}});
    makeDao(multi)->changeSet({setCommand("k", "v")});
    // Only YES in capitals selects the multi-valued table here; with yes the value goes to
    // dictionary_v2. Neither later caller adds its choice to the stored properties.
    DaoContext lower = localContext("free", {{"MULTIVALUED", "yes"}});
    makeDao(lower)->changeSet({setCommand("k", "v")});
    RawDb raw(dbPath());
    EXPECT_EQ(1, raw.integer("SELECT count(*) FROM dictionary_multivalued_v2"));
    EXPECT_EQ(1, raw.integer("SELECT count(*) FROM dictionary_v2"));
    EXPECT_EQ(std::vector<std::string>{"STORAGE_STRATEGY"},
              raw.column("SELECT key_col FROM schema_metadata_v2"));
}

TEST_F(RegistrationTest, ScopeMismatchLogsAndLeavesCallerContext) {
    DaoContext first = localContext("scoped");
    makeDao(first);
    DaoContext second = localContext("scoped");
    second.userId = "someone";
    // Kept to show that a refused caller gets its context back with schema id and properties
    // untouched. The schema was registered without ids, so adding a user id changes the scope
    // type.
    const DaoContext before = second;
    DaoStatus status = DAO_OK;
    EXPECT_THROW_MSG(SQLiteDaoImpl(second, status), _InvalidScopeDaoException,
                     "Scope type received mismatches with schema scope type.");
    EXPECT_EQ(std::vector<std::string>{daoLine(408, "SQLiteDaoImpl::processContext(), schema "
                                                    "'scoped': scope type received mismatches "
                                                    "with schema scope type.")},
              log.lines());
    EXPECT_EQ(before.schemaId, second.schemaId);
    EXPECT_EQ(before.properties, second.properties);
}

TEST_F(RegistrationTest, BlankNamesAndDomainsAreRefusedBeforeTheFileIsTouched) {
    struct Case {
        const char* row;
        std::string name;
        std::string domain;
        bool nameError;
        bool logs200;
    };
    // The name is checked before the domain, so with both blank the name error comes and the
    // domain's log line does not. No dao is made successfully in this test, which is why the file
    // can be expected not to exist.
    const Case cases[] = {
        {"blank name", "   ", "7", true, false},
        {"tab name", "\t\n", "7", true, false},
        {"blank domain", "n", " \t", false, true},
        {"both blank", " ", " ", true, false},
    };
    for (const Case& c : cases) {
        log.clear();
        DaoContext context = localContext(c.name);
        context.domainId = c.domain;
        if (c.nameError) {
            EXPECT_THROW_MSG(makeDao(context), _InvalidSchemaNameDaoException,
                             "Schema name cannot be empty.");
        } else {
            EXPECT_THROW_MSG(makeDao(context), _InvalidDomainIdDaoException,
                             "Domain ID cannot be empty.");
        }
        const std::vector<std::string> expected =
            c.logs200 ? std::vector<std::string>{daoLine(
                            200, "SQLiteDaoImpl::validateInput--> Invalid domainID, setting a "
                                 "default to ORL_DOMAIN.")}
                      : std::vector<std::string>{};
        EXPECT_EQ(expected, log.lines()) << c.row;
        EXPECT_FALSE(std::filesystem::exists(dbPath())) << c.row;
    }
}

TEST_F(RegistrationTest, NameWithSurroundingBlanksIsItsOwnSchema) {
    DaoContext padded = localContext(" a ");
    makeDao(padded);
    DaoContext plain = localContext("a");
    makeDao(plain);
    EXPECT_NE(padded.schemaId, plain.schemaId);
    // Blanks count only in deciding whether a name is empty. They are kept in the name itself,
    // unlike those around the ids in the next test.
    EXPECT_EQ(" a ", padded.schemaName);
}

TEST_F(RegistrationTest, BlankIdsAreOutsideTheScopeAndComeBackTrimmed) {
    DaoContext context = localContext("ids");
    context.appId = "  app\t";
    context.deviceId = " ";
    makeDao(context);
    EXPECT_EQ("app", context.appId);
    EXPECT_EQ("", context.deviceId);
    RawDb raw(dbPath());
    EXPECT_EQ(1, raw.integer("SELECT scope_type FROM schemas_v2"));
}

TEST_F(RegistrationTest, LocalRemoteStatusRules) {
    DaoContext remote = localContext("remote", {{"STORAGE_STRATEGY", "LOCAL_REMOTE"}});
    // The status is input as well as output. A new LOCAL_REMOTE schema is registered only if it
    // comes in as DAO_REMOTE_METADATA_RETRIEVED; with DAO_OK the constructor throws, sets the
    // status and writes no row.
    DaoStatus status = DAO_OK;
    EXPECT_THROW_MSG(SQLiteDaoImpl(remote, status), _SchemaNotFoundDaoException,
                     "Cannot create a local-remote schema without retrieving remote metadata");
    EXPECT_EQ(DAO_SCHEMA_NOT_AVAILABLE, status);
    EXPECT_EQ(0, RawDb(dbPath()).integer("SELECT count(*) FROM schemas_v2"));

    status = DAO_REMOTE_METADATA_RETRIEVED;
    SQLiteDaoImpl registered(remote, status);
    EXPECT_EQ(DAO_OK, status);
    EXPECT_NE(0, remote.schemaId);

    DaoContext again = localContext("remote", {{"STORAGE_STRATEGY", "LOCAL_REMOTE"}});
    // This status does not matter any more, because the schema is already registered and no remote
    // metadata is needed to find it.
    status = DAO_SOURCE_NOT_AVAILABLE;
    SQLiteDaoImpl existing(again, status);
    EXPECT_EQ(DAO_OK, status);
    EXPECT_EQ(remote.schemaId, again.schemaId);
}

TEST_F(RegistrationTest, WithoutStorageStrategyRegistersLikeLocal) {
    DaoContext context = localContext("bare");
    // localContext puts in a STORAGE_STRATEGY by itself, which has to go for this case.
    context.properties.clear();
    makeDao(context);
    RawDb raw(dbPath());
    EXPECT_EQ(1, raw.integer("SELECT count(*) FROM schemas_v2"));
    EXPECT_EQ(0, raw.integer("SELECT count(*) FROM schema_metadata_v2"));
}

TEST_F(RegistrationTest, DomainsThatReadAsOneIntegerNameOneSchema) {
    DaoContext seven = localContext("n");
    makeDao(seven);
    DaoContext zeroSeven = localContext("n");
    zeroSeven.domainId = "07";
    makeDao(zeroSeven);
    DaoContext other = localContext("n");
    other.domainId = "8";
    makeDao(other);
    EXPECT_EQ(seven.schemaId, zeroSeven.schemaId);
    EXPECT_NE(seven.schemaId, other.schemaId);
}

TEST_F(RegistrationTest, OneRegistrationServesTwoScopesWithValuesApart) {
    DaoContext first = localContext("shared");
    first.appId = "a1";
    auto dao1 = makeDao(first);
    DaoContext second = localContext("shared");
    second.appId = "a2";
    auto dao2 = makeDao(second);
    // Both callers give just an app id, so their scope type agrees and one row serves both. The
    // values stay apart because the dictionary rows are also selected by app id.
    EXPECT_EQ(first.schemaId, second.schemaId);
    dao1->changeSet({setCommand("k", "one")});
    dao2->changeSet({setCommand("k", "two")});
    std::vector<DaoRecord> records;
    dao1->get("k", records);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("one", records[0].value);
    dao2->get("k", records);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("two", records[0].value);
}

TEST_F(RegistrationTest, FailedRegistrationLeavesNoRow) {
    DaoContext context = localContext("half");
    makeDao(context);  // makes the file
    RawDb raw(dbPath());
    // RAISE(ABORT) undoes only the failing insert and leaves the transaction open. A schemas_v2
    // row written before it would therefore remain unless the registration rolls back, which the
    // count below checks.
    raw.exec("CREATE TRIGGER no_metadata BEFORE INSERT ON schema_metadata_v2 BEGIN SELECT "
             "RAISE(ABORT, 'no metadata'); END;");
    DaoContext fresh = localContext("atomic");
    EXPECT_THROW_MSG(makeDao(fresh), _BaseDaoException, "sqlite3_step error: no metadata");
    EXPECT_EQ(0, raw.integer("SELECT count(*) FROM schemas_v2 WHERE name = 'atomic'"));
    EXPECT_EQ(1u, log.linesOf("SQLiteDaoImpl", 729).size());
}

TEST_F(RegistrationTest, ConcurrentFirstUseOfOneSchemaSucceedsEverywhere) {
    DaoContext seed = localContext("seed");
    makeDao(seed);  // the file exists, so every thread opens it
    constexpr int kThreads = 6;
    for (int round = 0; round < 5; ++round) {
        const std::string name = "race" + std::to_string(round);
        // -1 marks a thread that got no id, so a failure also shows in the comparison of ids.
        std::vector<std::int32_t> ids(kThreads, -1);
        std::vector<std::string> errors(kThreads);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Each thread has its own context, since the constructor writes to it. Odd threads
                // ask for YES and even ones for NO, so the competing registrations do not even
                // agree on the properties.
                DaoContext context = localContext(name, {{"MULTIVALUED", t % 2 ? "YES" : "NO"}});
                // Together with the wait below this holds the threads until all six are ready, so
                // that they meet in the registration instead of running one after another.
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                try {
                    auto dao = makeDao(context);
                    ids[t] = context.schemaId;
                } catch (const std::exception& e) {
                    errors[t] = e.what();
                }
            });
        }
        for (auto& thread : threads) thread.join();
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ("", errors[t]) << name << " thread " << t;
            EXPECT_EQ(ids[0], ids[t]) << name << " thread " << t;
        }
        RawDb raw(dbPath());
        EXPECT_EQ(1, raw.integer("SELECT count(*) FROM schemas_v2 WHERE name = '" + name + "'"));
    }
    // A registration that meets another one adopts it without an error line.
    EXPECT_EQ(std::vector<std::string>{}, log.linesOf("SQLiteDaoImpl", 729));
}

}  // namespace
