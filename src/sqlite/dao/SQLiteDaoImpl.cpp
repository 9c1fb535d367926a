/*
 * Ties one DAO to one open database file and keeps it from working on a file that has since taken
 * that one's place. Construction opens the file, fills the statement slots and settles the schema;
 * missing tables are created once on the way, while a corrupt file is replaced and the error still
 * reaches the caller. Afterwards operations call checkOwnFile() before touching the data, and
 * forScope() readies a statement for the DAO's scope and schema. Statements depend on the
 * connection, so release() finalizes them before closing it.
 */
#include "sqlite/dao/SQLiteDaoImpl.h"

// SQLiteDaoImpl's own work: its construction and release, the preparation
// of its statements with the recovery of a damaged file, and the statement
// primitives. Registration: SchemaRegistration.cpp; change sets:
// ChangeSets.cpp; reads: Reads.cpp; queries: Queries.cpp.

#include <sqlite3.h>

#include "persistence/dao/DaoExceptions.h"
#include "persistence/platform/LogService.h"
#include "platform/FileSystem.h"
#include "sqlite/SqlTexts.h"
#include "sqlite/StoreConstants.h"
#include "sqlite/store/Recovery.h"
#include "sqlite/store/SQLiteDAOHelper.h"
#include "sqlite/store/StoreConnection.h"

namespace {

using namespace storeconst;

// Lines of the replacement of a damaged file.
constexpr int kMovedAsideLine = 1100;
constexpr int kDeletedLine = 1101;
constexpr int kNotReplacedLine = 1102;
constexpr int kFileReplacedLine = 1103;

constexpr char kMovedAsideLog[] =
    "SQLiteDaoImpl::replaceDamagedFile: damaged database file moved aside to ";
constexpr char kDeletedLog[] =
    "SQLiteDaoImpl::replaceDamagedFile: damaged database file could not be moved aside, deleted: ";
constexpr char kNotReplacedLog[] =
    "SQLiteDaoImpl::replaceDamagedFile: damaged database file could be neither moved aside nor "
    "deleted: ";
constexpr char kFileReplacedLog[] =
    "SQLiteDaoImpl::checkOwnFile: database file replaced since this DAO opened it; its operations "
    "fail from now on: ";

constexpr char kFileReplacedError[] =
    " was replaced by another file since this schema was opened (a damaged file is moved aside and "
    "replaced by an empty one); open the schema again";

// A row whose type is not a whole number.
constexpr char kDamagedRowError[] = "damaged row: key '";
constexpr char kDamagedRowSchema[] = "' of schema '";
constexpr char kDamagedRowType[] = "' has the type '";
constexpr char kDamagedRowEnd[] = "', which is not a whole number";

// One preparation of a DAO's statements at a time in the process.
std::mutex& preparationLock() {
    static std::mutex lock;
    return lock;
}

// Builds the function's static mutex during static initialization, instead of leaving that to the
// first DAO constructed.
[[maybe_unused]] const bool lockMadeAtLoad = (preparationLock(), true);

}  // namespace

// ---------------------------------------------------------------------------
// Construction and release

SQLiteDaoImpl::SQLiteDaoImpl(DaoContext& callerContext, DaoStatus& status)
    : context(callerContext), log(LogService::getDefaultInstance()) {
    // The destructor does not run for an object whose constructor throws, so the catch block must
    // release the statements and the connection itself. openDb() comes first because it also fills
    // the settings that cachedReads.start() takes. callerContext is assigned last, so it keeps its
    // input when an earlier step fails.
    try {
        validateInput();
        connection = openDb();
        prepareSchemaStatements();
        resolveSchema(status);
        cachedReads.start(connection.get(), settings.readCacheEntries, settings.readCacheBytes);
        status = DAO_OK;
        callerContext = context;
    } catch (...) {
        release();
        throw;
    }
}

SQLiteDaoImpl::~SQLiteDaoImpl() { release(); }

// On a damaged file this runs twice during construction, once from replaceDamagedFile() and once
// from the constructor's catch block, so each step must tolerate slots that are already empty. The
// connection goes last, since SQLite does not fully close one that still has unfinalized
// statements. A new statement slot has to be added to this list.
void SQLiteDaoImpl::release() noexcept {
    for (Statement* slot :
         {&selectKeyStatement, &selectAllStatement, &selectKeysStatement, &insertStatement,
          &updateStatement, &deleteKeyStatement, &deleteAllStatement, &selectSchemaStatement,
          &selectMetadataStatement, &selectSchemaIdStatement, &insertSchemaStatement,
          &insertMetadataStatement, &scanAllStatement, &sampleRowsStatement})
        slot->finalize();
    prefixQuery.release();
    cachedReads.stop();
    connection.reset();
}

SQLiteConnection SQLiteDaoImpl::openDb() {
    StoreConnection store = StoreConnection::open(context.schemaName, log);
    dbPath = std::move(store.location.path);
    settings = store.settings;
    openedFile = store.file;
    // The baseline that checkOwnFile() compares the replacement count with.
    seenReplacements = store.replacementsBefore;
    fileIdentity = platform::identityOf(openedFile);
    return std::move(store.connection);
}

SQLiteDaoImpl::SlotList SQLiteDaoImpl::schemaSlots() {
    return {{sqltext::kSelectSchema, &selectSchemaStatement},
            {sqltext::kSelectMetadata, &selectMetadataStatement},
            {sqltext::kInsertSchema, &insertSchemaStatement},
            {sqltext::kInsertMetadata, &insertMetadataStatement},
            {sqltext::kSelectSchemaId, &selectSchemaIdStatement}};
}

// The texts differ between single-valued and multi-valued schemas, so the context's properties
// must be settled before this is called.
SQLiteDaoImpl::SlotList SQLiteDaoImpl::dataSlots() {
    const bool multi = isMultiValued();
    return {{sqltext::kInsert.of(multi), &insertStatement},
            {sqltext::kUpdate.of(multi), &updateStatement},
            {sqltext::kDeleteKey.of(multi), &deleteKeyStatement},
            {sqltext::kDeleteAll.of(multi), &deleteAllStatement},
            {sqltext::kSelectKey.of(multi), &selectKeyStatement},
            {sqltext::kSelectAll.of(multi), &selectAllStatement},
            {sqltext::kSelectKeys.of(multi), &selectKeysStatement}};
}

void SQLiteDaoImpl::prepareSchemaStatements() { prepareWithRecovery(schemaSlots()); }

void SQLiteDaoImpl::prepareDataStatements() {
    // The schema slots are listed again so that any still empty are filled; prepareStatement()
    // skips the others.
    SlotList slots = schemaSlots();
    const SlotList data = dataSlots();
    slots.insert(slots.end(), data.begin(), data.end());
    prepareWithRecovery(slots);
}

void SQLiteDaoImpl::prepareWithRecovery(const SlotList& slots) {
    std::lock_guard<std::mutex> guard(preparationLock());
    int attempts = 0;
    for (;;) {
        try {
            for (const auto& slot : slots) prepareStatement(slot.first, *slot.second);
            return;
        } catch (const _SQLiteErrorException&) {
            // The first error makes attempts 1 and falls through to createDB; a second makes it 2
            // and is rethrown. Tables are therefore created at most once per call, and an error
            // that creating them cannot cure does not loop.
            if (++attempts >= 2) throw;
        } catch (const _SQLiteCorruptException&) {
            // No retry is possible here, because the replacement has released this DAO's
            // connection. The caller gets the corruption error even when the file was replaced.
            replaceDamagedFile();
            throw;
        }
        // Missing tables: create what is missing once, then prepare again;
        // the slots already filled are skipped.
        SQLiteDAOHelper::createDB(connection, true);
    }
}

void SQLiteDaoImpl::replaceDamagedFile() {
    // The file this DAO found damaged may be gone already: another DAO or
    // process replaced it, and the file at dbPath is a new one.
    const bool replacedAlready = identityOf(connection.get()) == FileIdentity::Moved;
    // The identity had to be read before this, since it is asked of the connection that is closed
    // here. dbPath and openedFile survive the release and are still needed below.
    release();
    if (replacedAlready) return;
    std::string aside;
    const auto report = [this](platform::AsideResult moved, const std::string& to) {
        switch (moved) {
            case platform::AsideResult::MovedAside:
                logLine(kMovedAsideLine, kMovedAsideLog + to);
                break;
            case platform::AsideResult::Deleted:
                logLine(kDeletedLine, kDeletedLog + dbPath);
                break;
            case platform::AsideResult::Kept:
                logLine(kNotReplacedLine, kNotReplacedLog + dbPath);
                break;
            case platform::AsideResult::AlreadyReplaced:
                break;
        }
    };
    ::replaceDamagedFile(dbPath, openedFile, aside, report);
}

void SQLiteDaoImpl::checkOwnFile() {
    // Once a replacement has been noticed the DAO stays unusable, whatever the file at dbPath
    // looks like later.
    if (fileReplaced) failReplaced();
    const std::uint64_t replacements = replacementCount();
    // The usual path: with an unchanged count, the file itself is not examined.
    if (replacements == seenReplacements) return;
    // Stored before the check, so each change of the count costs one examination. A failing one is
    // not forgotten, because failReplaced() sets fileReplaced.
    seenReplacements = replacements;
    const FileIdentity identity = identityOf(connection.get());
    // When the connection cannot tell, the file now at dbPath is compared with the one recorded at
    // opening.
    const bool moved = identity == FileIdentity::Unknown
                           ? !platform::sameFile(platform::stampOf(dbPath), openedFile)
                           : identity == FileIdentity::Moved;
    if (moved) failReplaced();
}

void SQLiteDaoImpl::checkCommittedToOwnFile() {
    // Asks the connection directly, without the shortcut of the replacement count. An Unknown
    // identity passes here, unlike in checkOwnFile(), which then compares file stamps.
    if (identityOf(connection.get()) == FileIdentity::Moved) failReplaced();
}

void SQLiteDaoImpl::failReplaced() {
    // Tested before the flag is set, so the log line appears once per DAO while the exception is
    // thrown on every call.
    if (!fileReplaced) logLine(kFileReplacedLine, kFileReplacedLog + dbPath);
    fileReplaced = true;
    throw _BaseDaoException((dbPath + kFileReplacedError).c_str());
}

// ---------------------------------------------------------------------------
// Statement primitives

bool SQLiteDaoImpl::prepareStatement(const char* sql, Statement& slot) {
    // False means that the slot was already filled and sql was not looked at. The retry in
    // prepareWithRecovery() relies on this to go on where it stopped.
    if (slot) return false;
    slot = Statement(connection.get(), log);
    return slot.prepare(sql);
}

bool SQLiteDaoImpl::prepareQuietly(const char* sql, Statement& slot) {
    if (!slot) slot = Statement(connection.get(), log);
    return slot.prepareQuietly(sql) == SQLITE_OK;
}

Statement& SQLiteDaoImpl::forScope(Statement& statement) {
    // SQLite refuses to bind to a statement that is in the middle of its rows, so the reset must
    // come first. Parameters 1 to 3 take the scope and 4 the schema id, which leaves 5 onwards to
    // the caller, such as the key in readKey().
    statement.reset();
    bindScope(statement, 1);
    return statement.bind(4, context.schemaId);
}

void SQLiteDaoImpl::bindScope(Statement& statement, int first) {
    // The scope is the DAO's own and outlives every use of a statement.
    statement.bindBorrowed(first, context.appId)
        .bindBorrowed(first + 1, context.userId)
        .bindBorrowed(first + 2, context.deviceId);
}

std::vector<DictionaryRow> SQLiteDaoImpl::readRows(Statement& statement) {
    // The statement must yield key, value, type and version as columns 0 to 3; rowTypeCode()
    // depends on the type being column 2.
    std::vector<DictionaryRow> rows;
    while (statement.nextRow()) {
        DictionaryRow row;
        row.key = statement.text(0);
        row.value = statement.text(1);
        row.type = rowTypeCode(statement);
        row.version = statement.integer(3);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::int32_t SQLiteDaoImpl::rowTypeCode(Statement& statement) const {
    std::int32_t code = 0;
    if (statement.typeCode(2, code)) return code;
    // The message is built before the reset, because the row's columns cannot be read after it.
    // The reset then ends the read, which the exception would otherwise leave open.
    const std::string message = kDamagedRowError + statement.text(0) + kDamagedRowSchema +
                                context.schemaName + kDamagedRowType + statement.textForMessage(2) +
                                kDamagedRowEnd;
    statement.reset();
    throw _BaseDaoException(message.c_str());
}

bool SQLiteDaoImpl::sync() { return true; }

// ---------------------------------------------------------------------------

bool SQLiteDaoImpl::isMultiValued() const {
    // A schema without the property counts as single-valued, as does one with any value other than
    // kYes.
    const auto it = context.properties.find(kMultiValuedKey);
    return it != context.properties.end() && it->second == kYes;
}

std::int32_t SQLiteDaoImpl::contextScopeType() const {
    // Each non-empty id adds its own bit: app 1, user 2, device 4. A scope with an app and a
    // device but no user gives 1 + 0 + 4 = 5, and an entirely empty one gives 0.
    return (context.appId.empty() ? 0 : 1) + (context.userId.empty() ? 0 : 2) +
           (context.deviceId.empty() ? 0 : 4);
}

void SQLiteDaoImpl::logLine(int line, const std::string& message) const {
    log->logError(LogService::format(kSource, line, message));
}
