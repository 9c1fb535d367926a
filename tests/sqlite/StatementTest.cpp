/*
 * Checks how a DAO's statement primitives turn SQLite results into rows, exceptions and log
 * entries, and what making a DAO does with a file that lacks its tables or is no database. The
 * statement tests share one DAO made by their fixture and reach its internals through Peer. The
 * recovery tests write the file first, through RawDb or a stream, and then make the DAO on it.
 * Where log.lines() is compared with a one-entry list, an additional entry there fails the test
 * too.
 */
#include <filesystem>
#include <fstream>
#include <typeinfo>

#include "SQLiteTestSupport.h"
#include "persistence/dao/DaoExceptions.h"

namespace {

using namespace sqlitetest;
using testsupport::StoreTest;

class StatementTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        context = localContext("stmt");
        dao = makeDao(context);
    }

    // makeDao takes the context by reference. Declared ahead of the DAO, it is destroyed after it.
    DaoContext context;
    std::unique_ptr<SQLiteDaoImpl> dao;
};

// prepareStatement returns true when it compiled the SQL and false when the slot was already
// filled. In the second case the new SQL is ignored, so a slot must be used for one SQL text only.
TEST_F(StatementTest, FilledSlotIsKept) {
    Statement slot;
    EXPECT_TRUE(Peer::prepareStatement(*dao, "SELECT 1", slot));
    sqlite3_stmt* first = slot.get();
    EXPECT_FALSE(Peer::prepareStatement(*dao, "SELECT 2", slot));
    EXPECT_EQ(first, slot.get());
    EXPECT_STREQ("SELECT 1", sqlite3_sql(slot.get()));
}

TEST_F(StatementTest, PrepareErrorsAreTranslatedWithTheirLines) {
    Statement slot;
    EXPECT_THROW_MSG(Peer::prepareStatement(*dao, "SELECT * FROM no_such_table", slot),
                     _SQLiteErrorException, "SQL error or missing database while preparing statement");
    // A failed prepare leaves the slot empty, so a later call with the same slot compiles again
    // instead of taking it for filled.
    EXPECT_FALSE(slot);
    EXPECT_EQ(std::vector<std::string>{daoLine(771, "SQLiteDaoImpl: prepareStatement: SQLITE_ERROR")},
              log.lines());
}

// A prepare failure other than SQLITE_ERROR, SQLITE_CORRUPT or SQLITE_NOTADB
// (here SQLITE_TOOBIG) keeps SQLite's message in the log line and the error.
TEST_F(StatementTest, OtherPrepareFailuresCarrySQLiteMessage) {
    // The SQL below has 32 characters, over this limit of 16 bytes. The limit applies to the whole
    // connection, so it can only be lowered once the DAO has been made.
    sqlite3_limit(Peer::connection(*dao), SQLITE_LIMIT_SQL_LENGTH, 16);
    Statement slot;
    std::string message;
    try {
        Peer::prepareStatement(*dao, "SELECT 1, 2, 3, 4, 5, 6, 7, 8, 9", slot);
        ADD_FAILURE() << "nothing thrown";
    } catch (const _BaseDaoException& e) {
        // The catch clause would also accept a subclass. Comparing the typeid proves that the
        // plain base type was thrown.
        EXPECT_EQ(typeid(_BaseDaoException), typeid(e));
        message = e.what();
    }
    EXPECT_EQ(SQLITE_TOOBIG, sqlite3_errcode(Peer::connection(*dao)));
    // SQLite's wording differs between its versions; the connection still holds it.
    const std::string detail =
        std::string("sqlite3_prepare_v2 error: ") + sqlite3_errmsg(Peer::connection(*dao));
    EXPECT_EQ("Error while preparing statement: " + detail, message);
    EXPECT_FALSE(slot);
    EXPECT_EQ(std::vector<std::string>{daoLine(782, "SQLiteDaoImpl: prepareStatement: " + detail)},
              log.lines());
}

TEST_F(StatementTest, BindOutOfRangeNamesSQLiteMessageAndCode) {
    Statement slot;
    Peer::prepareStatement(*dao, "SELECT ?", slot);
    // The statement has one parameter, so index 2 is out of range and SQLite answers SQLITE_RANGE,
    // the 25 in the message. Unlike a failed prepare, a failed bind throws without a log entry.
    EXPECT_THROW_MSG(Peer::checkBind(*dao, sqlite3_bind_int(slot.get(), 2, 1)), _BaseDaoException,
                     "Error binding a statement: Bind Error: column index out of range - 25");
    EXPECT_TRUE(log.lines().empty());
    // The connection has just reported an error, yet this must not throw: checkBind has to judge
    // by the code it is given.
    Peer::checkBind(*dao, SQLITE_OK);
}

// The DAO binds the texts of a call without copies while the call runs; once
// it returns, no statement of the connection may still refer to them. A
// statement that did would show what the caller's strings hold now (and read
// freed memory for the texts the DAO made itself, which the address
// sanitizer reports).
TEST_F(StatementTest, NoStatementRefersToACallersTextOnceTheCallReturns) {
    sqlite3* connection = Peer::connection(*dao);
    // Walks the prepared statements of the connection and returns the first whose SQL, with the
    // bound values filled in, contains the text, or an empty string if none does. Expanding a text
    // bound without a copy reads the memory it was bound from, which is what exposes a leftover
    // binding.
    const auto statementShowing = [&](const std::string& text) {
        for (sqlite3_stmt* s = sqlite3_next_stmt(connection, nullptr); s != nullptr;
             s = sqlite3_next_stmt(connection, s)) {
            char* expanded = sqlite3_expanded_sql(s);
            const std::string sql = expanded != nullptr ? expanded : "";
            sqlite3_free(expanded);
            if (sql.find(text) != std::string::npos) return sql;
        }
        return std::string();
    };
    // The order matters, since the cases build on each other's rows: the first stores first-key,
    // the next two update it, and the third also stores the next-key that the last one removes.
    // first-key remains for the get after the loop.
    struct Case {
        const char* name;
        std::vector<DAOCommand> commands;  // changed by the DAO, then here
    } cases[] = {
        {"first set (update, then insert)", {setCommand("first-key", "first-value")}},
        {"set of a stored key", {setCommand("first-key", "second-value")}},
        {"change set of two", {setCommand("first-key", "third-value"), setCommand("next-key", "v")}},
        {"remove", {removeCommand("next-key")}},
    };
    for (Case& c : cases) {
        dao->changeSet(c.commands);
        for (DAOCommand& command : c.commands) {
            // Overwrites the string in place where its capacity allows: "first-key" and
            // "other-key" both have nine characters. A statement still pointing at the buffer
            // would then expand to a text with "other-".
            command.key.replace(0, command.key.size(), "other-key");
            command.value.replace(0, command.value.size(), "other-value");
        }
        EXPECT_EQ("", statementShowing("other-")) << c.name;
    }
    std::string key = "first-key";
    std::vector<DaoRecord> records;
    ASSERT_TRUE(dao->get(key, records));
    ASSERT_EQ(1u, records.size());
    // Reads bind the caller's key as well, so the same check is made after a get.
    key.replace(0, key.size(), "other-key");
    EXPECT_EQ("", statementShowing("other-")) << "get";
}

// SQLite refuses to step a statement that was never prepared with SQLITE_MISUSE: line 723, and
// the error carries the connection's message.
TEST_F(StatementTest, MisuseOfAStepIsLoggedOnItsOwnLine) {
    std::string message;
    Statement none = Peer::emptyStatement(*dao);
    try {
        Peer::executeStatement(*dao, none);
        ADD_FAILURE() << "nothing thrown";
    } catch (const _BaseDaoException& e) {
        EXPECT_EQ(typeid(_BaseDaoException), typeid(e));
        message = e.what();
    }
    const std::string text =
        std::string("SQLITE_MISUSE Error: ") + sqlite3_errmsg(Peer::connection(*dao));
    EXPECT_EQ(text, message);
    EXPECT_EQ(std::vector<std::string>{daoLine(723, "SQLiteDaoImpl: executeStatement: " + text)},
              log.lines());
}

TEST_F(StatementTest, ConstraintFailureOfAStepIsLogged) {
    // The same insert is stepped twice: the first run stores the row, the second collides with it.
    Statement slot;
    Peer::prepareStatement(*dao, 
        "INSERT INTO dictionary_v2 (app_id,user_id,device_id,schema_id,key_col,value_col,type,"
        "version) VALUES ('a','','',1,'k','v',0,0)",
        slot);
    EXPECT_EQ(SQLITE_DONE, Peer::executeStatement(*dao, slot));
    // Rewinds the finished statement so that the next step runs the insert from the start.
    sqlite3_reset(slot.get());
    const std::string text =
        "sqlite3_step error: UNIQUE constraint failed: dictionary_v2.schema_id, "
        "dictionary_v2.key_col, dictionary_v2.app_id, dictionary_v2.device_id, "
        "dictionary_v2.user_id";
    EXPECT_THROW_MSG(Peer::executeStatement(*dao, slot), _BaseDaoException, text);
    EXPECT_EQ(std::vector<std::string>{daoLine(729, "SQLiteDaoImpl: executeStatement: " + text)},
              log.lines());
}

// The columns are key, value, type and version, in that order. Five rows are selected and four
// come back, because the one with a NULL key is dropped; a NULL value, in contrast, is kept as an
// empty text. X'610062' is an "a", a zero byte and a "b", so its value has to come back with all
// three bytes.
TEST_F(StatementTest, ReadRowsSkipsNullKeysKeepsZeroBytesAndDefaultsVersion) {
    Statement four;
    Peer::prepareStatement(*dao, 
        "SELECT NULL,'x','1',1 UNION ALL SELECT 'k',CAST(X'610062' AS TEXT),'5',9 UNION ALL "
        "SELECT 'n',NULL,7,3 UNION ALL SELECT 42,1.5,5,1 UNION ALL SELECT x'6b62',x'6869',5,2",
        four);
    const std::vector<DictionaryRow> rows = Peer::readRows(*dao, four);
    ASSERT_EQ(4u, rows.size());
    EXPECT_EQ("k", rows[0].key);
    EXPECT_EQ(std::string("a\0b", 3), rows[0].value);
    EXPECT_EQ(5, rows[0].type);
    EXPECT_EQ(9, rows[0].version);
    EXPECT_EQ("", rows[1].value);
    EXPECT_EQ(7, rows[1].type);
    // Keys and values that are no texts read as SQLite's texts of them.
    EXPECT_EQ("42", rows[2].key);
    EXPECT_EQ("1.5", rows[2].value);
    EXPECT_EQ("kb", rows[3].key);
    EXPECT_EQ("hi", rows[3].value);

    // With only three columns there is no version to read, and the row gets 0.
    Statement three;
    Peer::prepareStatement(*dao, "SELECT 'k','v',2", three);
    const std::vector<DictionaryRow> short_rows = Peer::readRows(*dao, three);
    ASSERT_EQ(1u, short_rows.size());
    EXPECT_EQ(0, short_rows[0].version);
}

// What a type column may hold: an integer of 32 bits, or a text (or blob)
// that reads as one; anything else is a damaged row, reported in the DAO's
// family with the key and the stored text, and the statement is reset. A
// version that is no number reads as SQLite's integer conversion of it.
TEST_F(StatementTest, ATypeColumnThatIsNoWholeNumberIsADamagedRow) {
    // The code field counts only for rows that are whole, and shown only for those that are not.
    struct Case {
        const char* type;  // SQL expression of the type column
        bool whole;
        std::int32_t code;
        const char* shown;  // the stored text in the message
    };
    // The bounds are tested on both sides: 2147483647 is accepted and 2147483648 refused. A
    // leading space is refused too, although SQLite's own conversion would skip it. The printf row
    // yields 70 characters, which the message cuts short and ends with three dots.
    const Case cases[] = {
        {"7", true, 7, ""},
        {"'-3'", true, -3, ""},
        {"x'35'", true, 5, ""},
        {"2147483647", true, 2147483647, ""},
        {"'1.5'", false, 0, "1.5"},
        {"1.5", false, 0, "1.5"},
        {"'abc'", false, 0, "abc"},
        {"''", false, 0, ""},
        {"NULL", false, 0, ""},
        {"' 5'", false, 0, " 5"},
        {"2147483648", false, 0, "2147483648"},
        {"-2147483649", false, 0, "-2147483649"},
        {"printf('%.70c', 'x')", false, 0,
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Statement statement;
        // The version is the text '12abc', which SQLite converts by its leading digits to 12.
        const std::string sql = std::string("SELECT 'k','v',") + c.type + ",'12abc'";
        ASSERT_TRUE(Peer::prepareStatement(*dao, sql.c_str(), statement));
        if (c.whole) {
            const std::vector<DictionaryRow> rows = Peer::readRows(*dao, statement);
            ASSERT_EQ(1u, rows.size());
            EXPECT_EQ(c.code, rows[0].type);
            EXPECT_EQ(12, rows[0].version);
            continue;
        }
        EXPECT_THROW_MSG(Peer::readRows(*dao, statement), _BaseDaoException,
                         std::string("damaged row: key 'k' of schema 'stmt' has the type '") + c.shown +
                             "', which is not a whole number");
        // A statement that was stepped but neither finished nor reset counts as busy, and would
        // keep its read transaction open after the exception.
        EXPECT_EQ(0, sqlite3_stmt_busy(statement.get())) << "the statement was left running";
    }
}

TEST_F(StatementTest, StringCommandFailureLogsAndThrowsSQLiteText) {
    // No transaction is open here, so the COMMIT is certain to fail.
    EXPECT_THROW_MSG(Peer::executeStringCommand(*dao, "COMMIT TRANSACTION;"), _BaseDaoException,
                     "Error: cannot commit - no transaction is active");
    EXPECT_EQ(std::vector<std::string>{daoLine(514, "SQLiteDaoImpl::executeStringCommand: Error: "
                                                    "cannot commit - no transaction is active")},
              log.lines());
    EXPECT_EQ(0, Peer::executeStringCommand(*dao, "SELECT 1;"));
}

class RecoveryTest : public StoreTest {};

// The file is a valid database without the DAO's tables. The first prepare fails and logs entry
// 771, the tables are created, and the retry succeeds. A single 771 therefore shows that one
// repair was enough, and the 42 that it left the foreign table alone.
TEST_F(RecoveryTest, FileWithoutTablesIsRepairedOnceAndKeepsOtherTables) {
    {
        // The block closes this connection before the DAO opens the file.
        RawDb raw(dbPath(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        raw.exec("CREATE TABLE foreign_stuff (x); INSERT INTO foreign_stuff VALUES (42);");
    }
    DaoContext context = localContext("repair");
    auto dao = makeDao(context);
    dao->changeSet({setCommand("k", "v")});
    RawDb raw(dbPath());
    EXPECT_EQ(42, raw.integer("SELECT x FROM foreign_stuff"));
    EXPECT_EQ(1, raw.integer("SELECT count(*) FROM dictionary_v2"));
    EXPECT_EQ(1u, log.linesOf("SQLiteDaoImpl", 771).size());
}

// A schemas_v2 with the wrong columns already exists, so creating missing tables does not help and
// the retry fails as well. The two 771 entries are the first attempt and that one retry; after it
// the error goes to the caller instead of starting another repair.
TEST_F(RecoveryTest, SecondSqlErrorPropagatesAfterOneRepair) {
    {
        RawDb raw(dbPath(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        raw.exec("CREATE TABLE schemas_v2 (wrong_column);");
    }
    DaoContext context = localContext("broken");
    EXPECT_THROW_MSG(makeDao(context), _SQLiteErrorException,
                     "SQL error or missing database while preparing statement");
    EXPECT_EQ(2u, log.linesOf("SQLiteDaoImpl", 771).size());
    // The repair ran once: it created the missing tables.
    RawDb raw(dbPath());
    EXPECT_EQ(1, raw.integer("SELECT count(*) FROM sqlite_master WHERE name = 'dictionary_v2'"));
}

// The junk has no SQLite header, which gives SQLITE_NOTADB, the 26 in the log entry. Unlike with
// missing tables, the DAO being made still throws although the file has been replaced, so the
// caller has to make another one.
TEST_F(RecoveryTest, FileThatIsNoDatabaseIsMovedAsideAndReplaced) {
    const std::string junk(8192, 'j');
    // The temporary stream is closed at the end of this statement, so the junk is on file before
    // the DAO opens it.
    std::ofstream(dbPath(), std::ios::binary) << junk;
    DaoContext context = localContext("notadb");
    EXPECT_THROW_MSG(makeDao(context), _SQLiteCorruptException,
                     "The database disk image is malformed or File opened that is not a database file");
    EXPECT_EQ(std::vector<std::string>{daoLine(
                  776, "SQLiteDaoImpl: prepareStatement: SQLITE_CORRUPT or SQLITE_NOTADB - error 26")},
              log.linesOf("SQLiteDaoImpl", 776));

    // The name of the moved file is known only up to its prefix, so the directory is searched for
    // it.
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind("data.bin.damaged-", 0) == 0)
            aside.push_back(entry.path());
    ASSERT_EQ(1u, aside.size());
    std::ifstream kept(aside[0], std::ios::binary);
    // The damaged file must be kept byte for byte, so that its content can still be examined.
    EXPECT_EQ(junk, std::string(std::istreambuf_iterator<char>(kept), {}));
    ASSERT_EQ(1u, log.linesOf("SQLiteDaoImpl", 1100).size());
    // The log entry has to name the copy, as its full name cannot be told beforehand.
    EXPECT_NE(std::string::npos, log.linesOf("SQLiteDaoImpl", 1100)[0].find(aside[0].string()));

    // The new file is a complete, empty database that the next DAO uses.
    RawDb raw(dbPath());
    // RawDb opens without the create flag, so the new file has to exist before the next DAO is
    // made. Counting the rows of schemas_v2 would throw if the table were missing, so the 0 stands
    // for a table that exists and is empty.
    EXPECT_EQ(2048, raw.integer("PRAGMA page_size"));
    EXPECT_EQ(0, raw.integer("SELECT count(*) FROM schemas_v2"));
    DaoContext next = localContext("notadb");
    auto dao = makeDao(next);
    dao->changeSet({setCommand("k", "v")});
    EXPECT_EQ(1, raw.integer("SELECT count(*) FROM dictionary_v2"));
}

}  // namespace
