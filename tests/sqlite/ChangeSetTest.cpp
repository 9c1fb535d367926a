/*
 * Runs change sets through a DAO on a real database file and checks four things: the rows left
 * behind, the exception thrown, the lines logged and the transaction statements issued. The
 * fixture pairs the DAO under test with a second, raw connection to the same file, so row checks
 * see committed data and not the DAO's pending changes. Log comparisons cover the whole log, which
 * is why it is cleared once the DAO is open and again between rounds. Several tests end with a
 * further change set, to prove that the failure before it left no transaction open.
 */
#include "SQLiteTestSupport.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/serialization/TypedValue.h"

namespace {

using namespace sqlitetest;
using testsupport::StoreTest;

// What the caller gets when a command fails for a reason that has no exception type of its own,
// such as a bad key size or a trigger abort. The real cause is found in the log.
constexpr char kGenericError[] =
    "SQLiteDaoImpl::changeSet: Error executing change commands under transaction, rollback done.";
// Names the schema 'changes', so it matches only a DAO made with that schema. The number is part
// of the logged text and has to follow the one the DAO logs.
const std::string kGenericLog = daoLine(
    573, "SQLiteDaoImpl::changeSet(), schema 'changes': Error executing change commands under "
         "transaction, proceeding with rollback.");
// Logged but never thrown. Remove commands give this line too, although it speaks of
// insertCommand.
const std::string kKeySizeMessage =
    "SQLiteDaoImpl::insertCommand: The size of the specified key is out of bounds. Valid key size "
    "range: 1 - 100";

class ChangeSetTest : public StoreTest {
protected:
    // Called again by a test that needs other schema properties. The DAO is made before the raw
    // connection because making it creates the database file. Clearing the log comes last, so that
    // nothing logged while opening reaches a test's comparison.
    void open(PropertyMap properties = {}) {
        context = localContext("changes", properties);
        dao = makeDao(context);
        raw = std::make_unique<RawDb>(dbPath());
        log.clear();
    }
    void SetUp() override {
        StoreTest::SetUp();
        open();
    }
    // Counts the rows of all schemas and scopes in the table. An uncommitted row of the DAO is not
    // counted, as another connection does the reading.
    std::int64_t rows(const std::string& table = "dictionary_v2") {
        return raw->integer("SELECT count(*) FROM " + table);
    }

    // Destroyed in reverse order: the raw connection goes first, then the DAO, then the context it
    // was made from.
    DaoContext context;
    std::unique_ptr<SQLiteDaoImpl> dao;
    std::unique_ptr<RawDb> raw;
};

// A list of exactly one command runs without an explicit transaction, as a single SQL statement is
// atomic by itself. Other sizes, zero included, are wrapped in one. The cases share one DAO and
// file, so their rows add up: a, then a replaced and b added, while c is undone, which leaves 2.
TEST_F(ChangeSetTest, TransactionStatementsFollowTheListSize) {
    struct Case {
        const char* row;
        std::vector<DAOCommand> commands;
        bool fails;
        std::vector<std::string> statements;
    };
    const std::vector<Case> cases = {
        {"empty list", {}, false, {"BEGIN TRANSACTION;", "COMMIT TRANSACTION;"}},
        {"one command", {setCommand("a", "1")}, false, {}},
        {"one failing command", {setCommand("", "1")}, true, {}},
        {"two commands", {setCommand("a", "1"), setCommand("b", "2")}, false,
         {"BEGIN TRANSACTION;", "COMMIT TRANSACTION;"}},
        {"failing second of two", {setCommand("c", "1"), setCommand("", "2")}, true,
         {"BEGIN TRANSACTION;", "ROLLBACK TRANSACTION;"}},
    };
    for (const Case& c : cases) {
        // A new trace for each case, so statements of an earlier case are not counted again.
        TransactionTrace trace(Peer::connection(*dao));
        if (c.fails) {
            EXPECT_THROW_MSG(dao->changeSet(c.commands), _BaseDaoException, kGenericError);
        } else {
            dao->changeSet(c.commands);
        }
        EXPECT_EQ(c.statements, trace.statements()) << c.row;
    }
    EXPECT_EQ(2, rows()) << "only a and b are stored";
}

// The removal of a missing key keeps its own exception type and is not turned into the generic
// error. The insert of "first" had already succeeded when it was thrown, so zero rows proves the
// rollback.
TEST_F(ChangeSetTest, FailingMiddleCommandUndoesTheFirstAndSkipsTheThird) {
    EXPECT_THROW_MSG(
        dao->changeSet({setCommand("first", "1"), removeCommand("missing"), setCommand("third", "3")}),
        _KeyDoesNotExistDaoException, "Invalid key when trying remove command.");
    EXPECT_EQ(0, rows());
    EXPECT_EQ(std::vector<std::string>{daoLine(566, "SQLiteDaoImpl::changeSet(), schema 'changes': "
                                                    "Key Does not exists, proceeding with rollback.")},
              log.lines());
    // The connection is usable again: no transaction was left open.
    dao->changeSet({setCommand("a", "1"), setCommand("b", "2")});
    EXPECT_EQ(2, rows());
}

TEST_F(ChangeSetTest, KeySizeBounds) {
    struct Case {
        std::size_t size;
        bool valid;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{100, true}, Case{101, false}}) {
        // Set has to come before remove: a valid key must exist when its removal runs, or the
        // removal would throw for a missing key. This order also empties the table again after
        // each valid size.
        for (const bool remove : {false, true}) {
            log.clear();
            const std::string key(c.size, 'k');
            const DAOCommand command = remove ? removeCommand(key) : setCommand(key, "v");
            const std::string row = std::to_string(c.size) + (remove ? " remove" : " set");
            if (c.valid) {
                EXPECT_NO_THROW(dao->changeSet({command})) << row;
                EXPECT_TRUE(log.lines().empty()) << row;
            } else {
                EXPECT_THROW_MSG(dao->changeSet({command}), _BaseDaoException, kGenericError);
                EXPECT_EQ((std::vector<std::string>{daoLine(1028, kKeySizeMessage), kGenericLog}),
                          log.lines())
                    << row;
            }
        }
    }
    EXPECT_EQ(0, rows()) << "each stored key was removed again";
}

// The second set carries a lower version than the first, 2 after 4, and is still stored as given:
// the DAO neither compares versions nor counts them up. Value, type and version are all replaced
// in the one row.
TEST_F(ChangeSetTest, SetReplacesInSingleValuedSchemaWithGivenVersion) {
    dao->changeSet({setCommand("k", joinTypedValue("1", 1), 4)});
    dao->changeSet({setCommand("k", joinTypedValue("two", 5), 2)});
    EXPECT_EQ(1, rows());
    EXPECT_EQ(std::vector<std::string>{"two|5|2"},
              raw->column("SELECT value_col || '|' || type || '|' || version FROM dictionary_v2"));
    // In SQL, joining with NULL gives NULL, so the text "app||" also proves that user_id and
    // device_id are empty strings and not NULL.
    EXPECT_EQ(std::vector<std::string>{"app||"},
              raw->column("SELECT app_id || '|' || user_id || '|' || device_id FROM dictionary_v2"));
    EXPECT_EQ(std::vector<std::string>{"<null>"}, raw->column("SELECT ext_filters FROM dictionary_v2"));
}

TEST_F(ChangeSetTest, MultiValuedSetsAddRowsAndRemoveDeletesThemAll) {
    open({{"MULTIVALUED", "YES"}});
    dao->changeSet({setCommand("k", joinTypedValue("b", 5))});
    dao->changeSet({setCommand("k", joinTypedValue("a", 5)), setCommand("other", "x")});
    // Ordering by id shows insertion order: "b" was set first and stays first, and the later set
    // of the same key did not replace it.
    EXPECT_EQ((std::vector<std::string>{"b", "a"}),
              raw->column("SELECT value_col FROM dictionary_multivalued_v2 WHERE key_col = 'k' "
                          "ORDER BY id"));
    dao->changeSet({removeCommand("k")});
    EXPECT_EQ(1, rows("dictionary_multivalued_v2"));
    EXPECT_EQ(0, rows("dictionary_v2"));
}

TEST_F(ChangeSetTest, UnknownCommandTypeIsReportedAsSuch) {
    DAOCommand unknown = setCommand("k", "v");
    // A value that changeSet has no branch for; the number reappears in the exception text.
    unknown.type = static_cast<DAOCommand::CommandType>(3);
    for (const std::size_t count : {1u, 2u}) {
        log.clear();
        // Holds count - 1 valid commands before the unknown one: none in the first round, one in
        // the second. The second round therefore has an insert to undo.
        std::vector<DAOCommand> commands(count - 1, setCommand("a", "1"));
        commands.push_back(unknown);
        TransactionTrace trace(Peer::connection(*dao));
        EXPECT_THROW_MSG(dao->changeSet(commands), _UnknownDAOCommandException,
                         "Unknown DAO command type: 3");
        // The line speaks of a rollback in both rounds, yet with one command no transaction was
        // begun and the trace stays empty.
        EXPECT_EQ(std::vector<std::string>{daoLine(559, "SQLiteDaoImpl::changeSet: Unknown change "
                                                        "command type, proceeding with rollback.")},
                  log.lines());
        const std::vector<std::string> expected =
            count == 1 ? std::vector<std::string>{}
                       : std::vector<std::string>{"BEGIN TRANSACTION;", "ROLLBACK TRANSACTION;"};
        EXPECT_EQ(expected, trace.statements()) << count << " commands";
    }
    // Neither round leaves a row.
    EXPECT_EQ(0, rows());
}

TEST_F(ChangeSetTest, RawValueIsStoredWholeWithTypeZero) {
    // The length is given because a plain literal would end at the NUL. It counts 16 characters of
    // text, the NUL and the exclamation mark, 18 in all.
    const std::string value("not <xml> at all\0!", 18);
    dao->changeSet({setCommand("k", value)});
    EXPECT_EQ(std::vector<std::string>{value}, raw->column("SELECT value_col FROM dictionary_v2"));
    EXPECT_EQ(0, raw->integer("SELECT type FROM dictionary_v2"));
}

TEST_F(ChangeSetTest, RemoveAllClearsOnlyTheOwnScope) {
    // Removing everything from an empty store is no error, unlike removing a single missing key.
    dao->changeSet({removeAllCommand()});
    DaoContext otherScope = localContext("changes");
    // Same schema and key but another app id. The id is part of the unique key, so both rows for
    // "k" can exist side by side.
    otherScope.appId = "other";
    auto other = makeDao(otherScope);
    other->changeSet({setCommand("k", "theirs")});
    dao->changeSet({setCommand("k", "mine"), setCommand("j", "mine")});
    DAOCommand removeAll = removeAllCommand();
    removeAll.key = "";
    dao->changeSet({removeAll});
    EXPECT_EQ(std::vector<std::string>{"theirs"}, raw->column("SELECT value_col FROM dictionary_v2"));
}

TEST_F(ChangeSetTest, LockTimeOutIsBoundedAndRolledBack) {
    // Replaces the connection's busy handler with a wait of 20 ms, so the DAO's retries run out
    // quickly.
    sqlite3_busy_timeout(Peer::connection(*dao), 20);
    RawDb holder(dbPath());
    // Takes the write lock at once. The DAO's plain BEGIN takes no lock and still succeeds, so the
    // time-out strikes at the first command, with or without a transaction.
    holder.exec("BEGIN IMMEDIATE;");
    const char* message =
        "SQLiteDaoImpl: executeStatement: the database stayed locked; gave up after retrying";
    EXPECT_THROW_MSG(dao->changeSet({setCommand("k", "v")}), _LockTimeOutDaoException, message);
    EXPECT_THROW_MSG(dao->changeSet({setCommand("k", "v"), setCommand("j", "w")}),
                     _LockTimeOutDaoException, message);
    const std::string line = daoLine(552, "SQLiteDaoImpl::changeSet(), schema 'changes': Locked "
                                          "Database, time out while executing change command, "
                                          "proceeding with rollback.");
    EXPECT_EQ((std::vector<std::string>{line, line}), log.lines());
    holder.exec("ROLLBACK;");
    dao->changeSet({setCommand("k", "v"), setCommand("j", "w")});
    EXPECT_EQ(2, rows());
}

// A failed BEGIN ends the change set at once: only its own line, no
// command run, no rollback of the transaction that was already open.
TEST_F(ChangeSetTest, FailedBeginPropagatesWithoutRollback) {
    // Opened behind the DAO's back, on its own connection, so that its BEGIN is refused by SQLite.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(Peer::connection(*dao), "BEGIN;", nullptr, nullptr, nullptr));
    TransactionTrace trace(Peer::connection(*dao));
    const std::string sqlite = "cannot start a transaction within a transaction";
    EXPECT_THROW_MSG(dao->changeSet({setCommand("a", "1"), setCommand("b", "2")}),
                     _BaseDaoException, "Error: " + sqlite);
    EXPECT_EQ(std::vector<std::string>{daoLine(514, "SQLiteDaoImpl::executeStringCommand: Error: " +
                                                        sqlite)},
              log.lines());
    EXPECT_EQ(std::vector<std::string>{"BEGIN TRANSACTION;"}, trace.statements());
    EXPECT_EQ(0, sqlite3_get_autocommit(Peer::connection(*dao))) << "the open transaction stays";
    // Committed, not rolled back: had a command run inside the open transaction, its row would
    // become visible to the raw connection only now.
    ASSERT_EQ(SQLITE_OK,
              sqlite3_exec(Peer::connection(*dao), "COMMIT;", nullptr, nullptr, nullptr));
    EXPECT_EQ(0, rows());
}

// Both inserts succeed and only COMMIT fails, because it needs the file to itself while a reader
// still holds its lock. SQLite keeps the transaction open after such a failure, so without a
// rollback the next BEGIN would be refused.
TEST_F(ChangeSetTest, FailedCommitIsRolledBackSoTheNextChangeSetWorks) {
    sqlite3_busy_timeout(Peer::connection(*dao), 20);
    RawDb reader(dbPath());
    reader.exec("BEGIN; SELECT count(*) FROM dictionary_v2;");  // holds a read lock
    sqlite3_stmt* open = nullptr;
    sqlite3_prepare_v2(reader.get(), "SELECT id FROM schemas_v2", -1, &open, nullptr);
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(open));
    EXPECT_THROW_MSG(dao->changeSet({setCommand("a", "1"), setCommand("b", "2")}), _BaseDaoException,
                     "Error: database is locked");
    EXPECT_EQ(1u, log.linesOf("SQLiteDaoImpl", 514).size());
    EXPECT_NE(0, sqlite3_get_autocommit(Peer::connection(*dao))) << "transaction left open";
    // An unfinished SELECT would keep the read lock even past the reader's COMMIT, so it is
    // finalized first.
    sqlite3_finalize(open);
    reader.exec("COMMIT;");
    dao->changeSet({setCommand("c", "3"), setCommand("d", "4")});
    // Were a and b still pending, they would have been committed along with c and d.
    EXPECT_EQ((std::vector<std::string>{"c", "d"}),
              raw->column("SELECT key_col FROM dictionary_v2 ORDER BY id"));
}

}  // namespace

namespace {

using namespace sqlitetest;

// Stands apart from the fixture above: its test makes its own DAO and raw connection.
class ChangeSetAbortTest : public testsupport::StoreTest {};

// RAISE(ROLLBACK) ends the whole transaction inside SQLite, taking the insert of "a" with it. A
// ROLLBACK sent afterwards would fail with an error of its own and could hide the first one, so
// the trace must show BEGIN and nothing more.
TEST_F(ChangeSetAbortTest, TransactionEndedBySQLiteKeepsTheChangeSetError) {
    DaoContext context = localContext("changes");
    auto dao = makeDao(context);
    RawDb raw(dbPath());
    raw.exec("CREATE TRIGGER boom BEFORE INSERT ON dictionary_v2 WHEN NEW.key_col = 'boom' BEGIN "
             "SELECT RAISE(ROLLBACK, 'boom'); END;");
    log.clear();
    TransactionTrace trace(Peer::connection(*dao));
    EXPECT_THROW_MSG(dao->changeSet({setCommand("a", "1"), setCommand("boom", "2")}),
                     _BaseDaoException, kGenericError);
    EXPECT_EQ((std::vector<std::string>{
                  daoLine(729, "SQLiteDaoImpl: executeStatement: sqlite3_step error: boom"),
                  kGenericLog}),
              log.lines());
    EXPECT_EQ(std::vector<std::string>{"BEGIN TRANSACTION;"}, trace.statements());
    EXPECT_EQ(0, raw.integer("SELECT count(*) FROM dictionary_v2"));
}

}  // namespace
