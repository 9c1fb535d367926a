#include "persistence/sqlite/StoreFile.h"

#include <sqlite3.h>

#include "persistence/dao/DaoExceptions.h"
#include "persistence/platform/ConfigService.h"
#include "platform/FileSystem.h"
#include "sqlite/store/FileReplacement.h"
#include "sqlite/store/SQLiteDAOHelper.h"
#include "sqlite/store/StoreSettings.h"
#include "sqlite/toolkit/SQLiteHandles.h"
#include "sqlite/SqlTexts.h"

namespace {

constexpr char kVarPathKey[] = "Directories/VarPath";
constexpr char kDatabaseFileName[] = "data.bin";

constexpr char kQuickCheckOk[] = "ok";

constexpr char kNoFolderError[] =
    "no database folder: the configuration has no Directories/VarPath";
constexpr char kCannotReadError[] = "cannot read ";
constexpr char kNotARegularFileError[] = ": not a regular file";
constexpr char kDamagedError[] = " is damaged or is not a database: ";
constexpr char kNotReplacedError[] = "cannot move aside or delete the damaged database file ";
constexpr char kReplacedMeanwhileError[] =
    " was replaced by another program while it was repaired; nothing was changed";

bool exists(const std::string& path) { return platform::stampOf(path).exists; }

bool isDamage(int result) {
    const int primary = result & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A read-only view of the file, with the failures of its statements turned
// into the DAO family.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(std::string path) : path_(std::move(path)) {
        if (platform::pathKind(path_) == platform::PathKind::Other)
            throw _BaseDaoException((kCannotReadError + path_ + kNotARegularFileError).c_str());
        sqlite3* raw = nullptr;
        const int opened = sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        connection_.reset(raw);
        if (opened != SQLITE_OK) fail(opened);
        sqlite3_busy_timeout(connection_.get(), SQLiteDAOHelper::kBusyTimeoutMs);
    }

    // The statement, or null when sql names a table the file lacks.
    SQLiteStatement prepare(const char* sql, bool missingTableIsEmpty) {
        sqlite3_stmt* raw = nullptr;
        const int prepared = sqlite3_prepare_v2(connection_.get(), sql, -1, &raw, nullptr);
        SQLiteStatement statement(raw);
        if (prepared == SQLITE_ERROR && missingTableIsEmpty) return nullptr;
        if (prepared != SQLITE_OK) fail(prepared);
        return statement;
    }

    // SQLITE_ROW or SQLITE_DONE; throws for anything else.
    int step(sqlite3_stmt* statement) {
        const int stepped = sqlite3_step(statement);
        if (stepped != SQLITE_ROW && stepped != SQLITE_DONE) fail(stepped);
        return stepped;
    }

    std::string message() const {
        return connection_ ? sqlite3_errmsg(connection_.get()) : "out of memory";
    }

    [[noreturn]] void fail(int result) const {
        if (isDamage(result))
            throw _SQLiteCorruptException((path_ + kDamagedError + message()).c_str());
        throw _BaseDaoException((kCannotReadError + path_ + ": " + message()).c_str());
    }

private:
    std::string path_;
    SQLiteConnection connection_;
};

std::string columnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
                : std::string();
}

}  // namespace

std::string StoreFile::path() {
    ConfigService::Scope scope = ConfigService::SYSTEM;
    ConfigService* config = ConfigService::getDefaultInstance(scope);
    std::string folder;
    if (config == nullptr || config->getValue(kVarPathKey, folder) != 0)
        throw _BaseDaoException(kNoFolderError);
    return platform::pathInFolder(folder, kDatabaseFileName);
}

std::vector<std::string> StoreFile::settingKeys() {
    return {StoreSettings::kJournalModeKey, StoreSettings::kSynchronousKey,
            StoreSettings::kReadCacheKey};
}

StoreFile::State StoreFile::inspect(std::string* reason) {
    const std::string file = path();
    if (!exists(file)) return State::Missing;
    try {
        ReadOnlyFile db(file);
        SQLiteStatement check = db.prepare(sqltext::kQuickCheck, false);
        db.step(check.get());
        const std::string verdict = columnText(check.get(), 0);
        if (verdict == kQuickCheckOk) return State::Sound;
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
    std::vector<long long> ids;
    SQLiteStatement select = db.prepare(sqltext::kListSchemas, true);
    if (!select) return schemas;
    while (db.step(select.get()) == SQLITE_ROW) {
        SchemaEntry entry;
        ids.push_back(sqlite3_column_int64(select.get(), 0));
        entry.domain = columnText(select.get(), 1);
        entry.name = columnText(select.get(), 2);
        entry.scopeType = sqlite3_column_int(select.get(), 3);
        schemas.push_back(std::move(entry));
    }

    SQLiteStatement properties = db.prepare(sqltext::kListProperties, true);
    if (!properties) return schemas;
    while (db.step(properties.get()) == SQLITE_ROW) {
        const long long id = sqlite3_column_int64(properties.get(), 0);
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == id)
                schemas[i].properties[columnText(properties.get(), 1)] =
                    columnText(properties.get(), 2);
    }
    return schemas;
}

std::string StoreFile::repair() {
    const std::string file = path();
    // The file that inspect finds damaged, unless another program replaces
    // it meanwhile: moveAside then leaves the new one alone.
    const platform::FileStamp examined = platform::stampOf(file);
    if (inspect() != State::Damaged) return std::string();
    std::string aside;
    const platform::AsideResult moved = filereplacement::moveAside(file, examined, aside);
    if (moved == platform::AsideResult::Kept)
        throw _BaseDaoException((kNotReplacedError + file).c_str());
    if (moved == platform::AsideResult::AlreadyReplaced)
        throw _BaseDaoException((file + kReplacedMeanwhileError).c_str());
    SQLiteDAOHelper::createDB(file).reset();
    return moved == platform::AsideResult::MovedAside ? aside : std::string();
}
