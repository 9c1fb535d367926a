/*
 * Inspects, lists and repairs the store file. The looks go through a short-lived read-only
 * connection, ReadOnlyFile, which turns SQLite's results into exceptions: damage has a type of its
 * own, which inspect turns into a state, while other failures reach the caller. repair builds on
 * inspect and passes the stamp taken beforehand to replaceDamagedFile, so that the file replaced
 * is the one that was judged. No state is kept between calls.
 */
#include "persistence/sqlite/StoreFile.h"

#include <sqlite3.h>

#include "persistence/dao/DaoExceptions.h"
#include "platform/FileSystem.h"
#include "sqlite/SqlTexts.h"
#include "sqlite/store/Recovery.h"
#include "sqlite/store/StoreLocation.h"
#include "sqlite/store/StoreSettings.h"
#include "sqlite/toolkit/Connection.h"
#include "sqlite/toolkit/SQLiteErrors.h"
#include "sqlite/toolkit/Statement.h"

namespace {

constexpr char kQuickCheckOk[] = "ok";
// "dictionary_v2 row 7 (schema 'prefs', key 'k'): the type 'x' is not a whole number"
constexpr char kRowWord[] = " row ";
constexpr char kRowSchema[] = " (schema '";
constexpr char kRowKey[] = "', key '";
constexpr char kRowType[] = "'): the type '";
constexpr char kRowTypeEnd[] = "' is not a whole number";

constexpr char kNoFolderError[] =
    "no database folder: the configuration has no Directories/VarPath";
constexpr char kCannotReadError[] = "cannot read ";
constexpr char kNotARegularFileError[] = ": not a regular file";
constexpr char kDamagedError[] = " is damaged or is not a database: ";
constexpr char kNotReplacedError[] = "cannot move aside or delete the damaged database file ";
constexpr char kReplacedMeanwhileError[] =
    " was replaced by another program while it was repaired; nothing was changed";

bool exists(const std::string& path) { return platform::stampOf(path).exists; }

// A read-only view of the file, with the failures of its statements turned
// into the DAO family.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(std::string path) : path_(std::move(path)) {
        // Tested before the open, because opening a FIFO could wait for a writer.
        if (platform::pathKind(path_) == platform::PathKind::Special)
            throw _BaseDaoException((kCannotReadError + path_ + kNotARegularFileError).c_str());
        const int opened = openConnection(path_, ConnectionUse::ReadOnlyLook, connection_);
        if (opened != SQLITE_OK) fail(opened);
    }

    // The statement, or an empty one when sql names a table the file lacks.
    Statement prepare(const char* sql, bool missingTableIsEmpty) {
        Statement statement(connection_.get());
        const int prepared = statement.prepareQuietly(sql);
        // SQLite reports a missing table as SQLITE_ERROR, so damage and lock failures still go to
        // fail. Callers that pass true must test the statement before they step it.
        if (prepared == SQLITE_ERROR && missingTableIsEmpty) return Statement();
        if (prepared != SQLITE_OK) fail(prepared);
        return statement;
    }

    // SQLITE_ROW or SQLITE_DONE; throws for anything else.
    int step(Statement& statement) {
        const int stepped = statement.stepQuietly();
        if (stepped != SQLITE_ROW && stepped != SQLITE_DONE) fail(stepped);
        return stepped;
    }

    // Takes the message from the connection, so it has to run before another SQLite call replaces
    // that message. The split matters to repair: a file that is merely locked or unreadable raises
    // _BaseDaoException, which inspect does not catch, and so is never replaced as damaged.
    [[noreturn]] void fail(int result) const {
        const std::string message = lastError(connection_.get());
        if (sqliteerror::isDamage(result))
            throw _SQLiteCorruptException((path_ + kDamagedError + message).c_str());
        throw _BaseDaoException((kCannotReadError + path_ + ": " + message).c_str());
    }

private:
    std::string path_;
    // Declared first: the statements made here are finalized before it closes.
    SQLiteConnection connection_;
};

// The first row whose type no read of the store can take, described, or the
// empty text when there is none.
std::string damagedRow(ReadOnlyFile& db) {
    for (const char* sql : sqltext::kOddTypeRows) {
        Statement rows = db.prepare(sql, true);
        if (!rows) continue;
        while (db.step(rows) == SQLITE_ROW) {
            std::int32_t code = 0;
            // The query only proposes candidates; a row whose type typeCode can read is passed
            // over.
            if (rows.typeCode(4, code)) continue;
            return rows.text(0) + kRowWord + rows.text(1) + kRowSchema + rows.text(2) + kRowKey + rows.text(3) +
                   kRowType + rows.textForMessage(4) + kRowTypeEnd;
        }
    }
    return std::string();
}

}  // namespace

std::string StoreFile::path() {
    StoreLocation location;
    if (!StoreLocation::of(StoreLocation::configuration(), location))
        throw _BaseDaoException(kNoFolderError);
    return location.path;
}

std::vector<std::string> StoreFile::settingKeys() {
    return {StoreSettings::kJournalModeKey, StoreSettings::kSynchronousKey,
            StoreSettings::kReadCacheKey};
}

StoreFile::State StoreFile::inspect(std::string* reason) {
    const std::string file = path();
    // Answered before the open, so that an absent file is a state of its own and not a failed
    // read.
    if (!exists(file)) return State::Missing;
    try {
        ReadOnlyFile db(file);
        Statement check = db.prepare(sqltext::kQuickCheck, false);
        db.step(check);
        // The first row is enough: it is either "ok" or the first problem found, which then serves
        // as the reason.
        std::string verdict = check.text(0);
        if (verdict == kQuickCheckOk) {
            // The finished check is given up before damagedRow runs its own queries on this
            // connection. From here verdict holds the row's description, and empty means sound.
            check = Statement();
            verdict = damagedRow(db);
            if (verdict.empty()) return State::Sound;
        }
        if (reason != nullptr) *reason = verdict;
        return State::Damaged;
    } catch (const _SQLiteCorruptException& e) {
        if (reason != nullptr) *reason = e.what();
        return State::Damaged;
    }
}

std::vector<StoreFile::SchemaEntry> StoreFile::listSchemas() {
    const std::string file = path();
    std::vector<SchemaEntry> schemas;
    if (!exists(file)) return schemas;

    ReadOnlyFile db(file);
    // Runs parallel to schemas: ids[i] is the id of the row that became schemas[i], so both must
    // grow together.
    std::vector<long long> ids;
    Statement select = db.prepare(sqltext::kListSchemas, true);
    if (!select) return schemas;
    while (db.step(select) == SQLITE_ROW) {
        SchemaEntry entry;
        ids.push_back(select.integer64(0));
        entry.domain = select.text(1);
        entry.name = select.text(2);
        entry.scopeType = select.integer(3);
        schemas.push_back(std::move(entry));
    }

    Statement properties = db.prepare(sqltext::kListProperties, true);
    if (!properties) return schemas;
    while (db.step(properties) == SQLITE_ROW) {
        const long long id = properties.integer64(0);
        // With ids {4, 9}, a property row of id 9 goes to schemas[1]; a row whose id is not listed
        // is dropped. A repeated key keeps the value read last.
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == id) schemas[i].properties[properties.text(1)] = properties.text(2);
    }
    return schemas;
}

std::string StoreFile::repair() {
    const std::string file = path();
    // The file that inspect finds damaged, unless another program replaces
    // it meanwhile: moveAside then leaves the new one alone.
    const platform::FileStamp examined = platform::stampOf(file);
    // Missing and Sound both end here with nothing changed. inspect has closed its connection by
    // now, so it does not hold the file open during the move.
    if (inspect() != State::Damaged) return std::string();
    std::string aside;
    const platform::AsideResult moved = replaceDamagedFile(file, examined, aside);
    if (moved == platform::AsideResult::Kept)
        throw _BaseDaoException((kNotReplacedError + file).c_str());
    if (moved == platform::AsideResult::AlreadyReplaced)
        throw _BaseDaoException((file + kReplacedMeanwhileError).c_str());
    // Empty also when the damaged file was deleted instead of moved, so an empty result alone does
    // not mean that nothing was replaced.
    return moved == platform::AsideResult::MovedAside ? aside : std::string();
}
