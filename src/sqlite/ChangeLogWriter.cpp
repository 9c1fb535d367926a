/*
 * Adds a DAO's change sets to the change log and holds the check and prepare helpers that the
 * reader uses too. Before logging, record compares the re-prepare counters of the DAO's write
 * statements with the remembered sum and looks for the table again only if they differ. It then
 * takes the next free sequence number, inserts one row per command and now and then prunes old
 * rows. Its own statements are prepared on first use and kept until release or until the table is
 * found missing.
 */
#include "sqlite/ChangeLogWriter.h"

#include <sqlite3.h>

#include <string>

#include "persistence/dao/DaoExceptions.h"
#include "sqlite/ChangeLogSql.h"

namespace changelog {

// The low byte holds the primary result code, so extended codes are judged by their family: 517
// (SQLITE_BUSY_SNAPSHOT) & 0xFF is 5 (SQLITE_BUSY), which throws.
int check(sqlite3* connection, int resultCode) {
    switch (resultCode & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return resultCode & 0xFF;
        default:
            break;
    }
    const std::string message = std::string("change log: ") + sqlite3_errmsg(connection);
    throw _BaseDaoException(message.c_str());
}

// On failure raw is null again before check throws, so a later call with the same slot tries anew.
void prepare(sqlite3* connection, const char* sql, sqlite3_stmt*& raw) {
    if (raw != nullptr) return;
    const int result = sqlite3_prepare_v2(connection, sql, -1, &raw, nullptr);
    if (result != SQLITE_OK) {
        sqlite3_finalize(raw);
        raw = nullptr;
        check(connection, result);
    }
}

}  // namespace changelog

namespace {

// The final 0 leaves SQLite's counters running, so the sum moves when a statement is prepared
// again. Empty slots add nothing.
std::int64_t reprepareCount(const ChangeLogWriter::Statements& statements) {
    std::int64_t total = 0;
    for (sqlite3_stmt* statement : statements)
        if (statement != nullptr) total += sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0);
    return total;
}

bool tablePresent(sqlite3* connection) {
    sqlite3_stmt* raw = nullptr;
    changelog::prepare(connection, changelog::kTablePresentSql, raw);
    SQLiteStatement statement(raw);
    return changelog::check(connection, sqlite3_step(raw)) == SQLITE_ROW;
}

// Prepares into an owning slot.
sqlite3_stmt* prepared(sqlite3* connection, const char* sql, SQLiteStatement& slot) {
    if (!slot) {
        sqlite3_stmt* raw = nullptr;
        changelog::prepare(connection, sql, raw);
        slot.reset(raw);
    }
    // A step that threw earlier may have left the statement in mid-run, and SQLite refuses new
    // bindings until it is reset.
    sqlite3_reset(slot.get());
    return slot.get();
}

int kindOf(DAOCommand::CommandType type) {
    switch (type) {
        case DAOCommand::SET: return changelog::kSet;
        case DAOCommand::REMOVE: return changelog::kRemove;
        case DAOCommand::REMOVE_ALL: break;
    }
    return changelog::kClear;
}

// SQLITE_TRANSIENT makes SQLite copy the text, which record relies on: the key it passes is a
// temporary that is gone before the step. Empty text is bound as an empty string, not as NULL,
// which the NOT NULL columns would reject.
void bindText(sqlite3* connection, sqlite3_stmt* statement, int position, const std::string& text) {
    changelog::check(connection, sqlite3_bind_text(statement, position, text.data(),
                                                   static_cast<int>(text.size()), SQLITE_TRANSIENT));
}

}  // namespace

void ChangeLogWriter::refresh(sqlite3* connection, const Statements& statements) {
    reprepares_ = reprepareCount(statements);
    present_ = tablePresent(connection);
    known_ = true;
    if (!present_) {
        // Statements on a table that is gone would fail to run.
        nextSeq_.reset();
        insert_.reset();
        prune_.reset();
    }
}

bool ChangeLogWriter::expected(sqlite3* connection, const Statements& statements) {
    if (!known_ || reprepareCount(statements) != reprepares_) refresh(connection, statements);
    return present_;
}

bool ChangeLogWriter::record(sqlite3* connection, const DaoContext& context,
                             const std::vector<DAOCommand>& commands, const Statements& statements) {
    if (!known_ || reprepareCount(statements) != reprepares_) refresh(connection, statements);
    if (!present_ || commands.empty()) return false;

    sqlite3_stmt* next = prepared(connection, changelog::kNextSeqSql, nextSeq_);
    changelog::check(connection, sqlite3_step(next));
    // If the highest number is 41, first is 42, and three commands get the numbers 42, 43 and 44,
    // each with change_set 42.
    const std::int64_t first = sqlite3_column_int64(next, 0);
    sqlite3_reset(next);

    sqlite3_stmt* insert = prepared(connection, changelog::kInsertSql, insert_);
    std::int64_t seq = first;
    for (const DAOCommand& command : commands) {
        sqlite3_reset(insert);
        const int kind = kindOf(command.type);
        changelog::check(connection, sqlite3_bind_int64(insert, 1, seq));
        changelog::check(connection, sqlite3_bind_int64(insert, 2, first));
        changelog::check(connection, sqlite3_bind_int(insert, 3, context.schemaId));
        bindText(connection, insert, 4, context.appId);
        bindText(connection, insert, 5, context.userId);
        bindText(connection, insert, 6, context.deviceId);
        changelog::check(connection, sqlite3_bind_int(insert, 7, kind));
        // A clear covers the whole scope, so its row carries no key even if the command has one.
        bindText(connection, insert, 8, kind == changelog::kClear ? std::string() : command.key);
        changelog::check(connection, sqlite3_step(insert));
        ++seq;
    }
    sqlite3_reset(insert);

    // Prune a batch whenever the sequence passes a multiple of the batch size.
    const std::int64_t last = seq - 1;
    // With first 100999 and three commands, last is 101001: 100998 / 1000 is 100 and 101001 / 1000
    // is 101, so rows below 1001 are deleted. A change set that stays within one thousand skips
    // the delete.
    if ((first - 1) / changelog::kPruneEvery != last / changelog::kPruneEvery &&
        last > changelog::kKeptRows) {
        sqlite3_stmt* prune = prepared(connection, changelog::kPruneSql, prune_);
        changelog::check(connection, sqlite3_bind_int64(prune, 1, last - changelog::kKeptRows));
        changelog::check(connection, sqlite3_step(prune));
        sqlite3_reset(prune);
    }
    return true;
}

// The slots are left empty, so a later record would prepare its statements again.
void ChangeLogWriter::release() noexcept {
    nextSeq_.reset();
    insert_.reset();
    prune_.reset();
}
