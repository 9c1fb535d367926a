// Change sets of SQLiteDaoImpl: the commands, their transaction, and the
// announcement of each change set to the store file's observer.

#include "persistence/dao/DaoExceptions.h"
#include "persistence/sqlite/StoreFile.h"
#include "serialization/TypedValueCodec.h"
#include "sqlite/dao/SQLiteDaoImpl.h"
#include "sqlite/store/ChangeFeed.h"
#include "sqlite/toolkit/Transaction.h"

namespace {

constexpr int kLockTimeoutLine = 552;
constexpr int kUnknownCommandLine = 559;
constexpr int kKeyMissingLine = 566;
constexpr int kChangeSetErrorLine = 573;
constexpr int kKeySizeLine = 1028;

constexpr char kChangeSetLogStart[] = "SQLiteDaoImpl::changeSet(), schema '";
constexpr char kLockTimeoutLogEnd[] =
    "': Locked Database, time out while executing change command, proceeding with rollback.";
constexpr char kUnknownCommandLog[] =
    "SQLiteDaoImpl::changeSet: Unknown change command type, proceeding with rollback.";
constexpr char kKeyMissingLogEnd[] = "': Key Does not exists, proceeding with rollback.";
constexpr char kChangeSetErrorLogEnd[] =
    "': Error executing change commands under transaction, proceeding with rollback.";

constexpr char kUnknownCommandError[] = "Unknown DAO command type: ";
constexpr char kKeyMissingError[] = "Invalid key when trying remove command.";
constexpr char kKeySizeError[] =
    "SQLiteDaoImpl::insertCommand: The size of the specified key is out of bounds. Valid key size "
    "range: 1 - ";
constexpr char kChangeSetError[] =
    "SQLiteDaoImpl::changeSet: Error executing change commands under transaction, rollback done.";

constexpr std::size_t kMaxKeySize = StoreFile::kMaxKeyBytes;

}  // namespace

void SQLiteDaoImpl::changeSet(const std::vector<DAOCommand>& commands) {
    std::lock_guard<std::mutex> guard(operationMutex);
    checkOwnFile();
    // Before anything is written, so that no outcome leaves a cached value
    // that the change set may have replaced.
    if (cachedReads) cachedReads.forget(commands);
    // The watcher is told of a change set of a watched schema while it holds
    // the write lock, before its commit: so a change set of one command runs
    // in a transaction of its own too, but only while this schema and scope
    // of this file is watched. Its commit then stands for the commit of its
    // one statement, and a busy file ends it the same way.
    const bool single = commands.size() == 1;
    const bool watched = !commands.empty() && scopeWatched();
    // The commands as they ran, for the watcher.
    std::vector<AnnouncedChange> announced;
    Transaction transaction(connection.get(), log);
    if (!single || watched) transaction.begin();
    ChangeFeed::Reservation reservation;
    // Rolls back what ran; a single command's transaction goes quietly, with
    // the transaction, as the one statement's autocommit would.
    const auto rollback = [&] {
        if (!single) transaction.rollback();
    };
    try {
        for (const DAOCommand& command : commands) runCommand(command, watched ? &announced : nullptr);
        if (watched) reservation = ChangeFeed::process().reserve(fileIdentity, watchScope(), std::move(announced));
        if (single) transaction.commitAsStep();
    } catch (const _LockTimeOutDaoException&) {
        logLine(kLockTimeoutLine, kChangeSetLogStart + context.schemaName + kLockTimeoutLogEnd);
        rollback();
        throw;
    } catch (const _UnknownDAOCommandException&) {
        logLine(kUnknownCommandLine, kUnknownCommandLog);
        rollback();
        throw;
    } catch (const _KeyDoesNotExistDaoException&) {
        logLine(kKeyMissingLine, kChangeSetLogStart + context.schemaName + kKeyMissingLogEnd);
        rollback();
        throw;
    } catch (...) {
        logLine(kChangeSetErrorLine, kChangeSetLogStart + context.schemaName + kChangeSetErrorLogEnd);
        rollback();
        // In the rollback journal SQLite refuses to write a file that was
        // replaced since it was opened; say so instead of the general error.
        checkCommittedToOwnFile();
        throw _BaseDaoException(kChangeSetError);
    }
    transaction.commit();
    reservation.resolve(true);
    checkCommittedToOwnFile();
}

bool SQLiteDaoImpl::scopeWatched() {
    // The watcher is asked again only when a watch started or ended since.
    const std::uint64_t epoch = ChangeFeed::epoch();
    if (epoch != watchEpoch) {
        watchedNow = fileIdentity.known && ChangeFeed::process().watched(fileIdentity, watchScope());
        watchEpoch = epoch;
    }
    return watchedNow;
}

ScanScope SQLiteDaoImpl::watchScope() const {
    ScanScope scope;
    scope.schemaId = context.schemaId;
    scope.appId = context.appId;
    scope.userId = context.userId;
    scope.deviceId = context.deviceId;
    scope.multiValued = isMultiValued();
    return scope;
}

std::shared_ptr<WatchSubscription> SQLiteDaoImpl::watch(SchemaWatchCallback callback) {
    WatchTarget target;
    {
        std::lock_guard<std::mutex> guard(operationMutex);
        target.dbPath = dbPath;
        target.scope = watchScope();
        target.schemaName = context.schemaName;
        target.domainId = context.domainId;
    }
    return ChangeFeed::process().subscribe(target, std::move(callback));
}

void SQLiteDaoImpl::runCommand(const DAOCommand& command, std::vector<AnnouncedChange>* announced) {
    switch (command.type) {
        case DAOCommand::SET: setValue(command, announced); return;
        case DAOCommand::REMOVE:
            removeKey(command);
            if (announced != nullptr) announced->push_back({SchemaChange::REMOVED, command.key, {}});
            return;
        case DAOCommand::REMOVE_ALL:
            removeAllKeys(command);
            if (announced != nullptr) announced->push_back({SchemaChange::CLEARED, {}, {}});
            return;
    }
    const std::string message =
        kUnknownCommandError + std::to_string(static_cast<std::int32_t>(command.type));
    throw _UnknownDAOCommandException(message.c_str());
}

void SQLiteDaoImpl::setValue(const DAOCommand& command, std::vector<AnnouncedChange>* announced) {
    // The value is split once for the update and the insert that may follow,
    // and for the watcher.
    const RawValue value = splitTypedValue(command.value);
    if (isMultiValued() || updateValue(command, value) == 0) insertValue(command, value);
    if (announced != nullptr)
        announced->push_back({SchemaChange::SET, command.key, {value.text, value.type, command.version}});
}

void SQLiteDaoImpl::insertValue(const DAOCommand& command, const RawValue& value) {
    checkKeySize(command);
    const BorrowedBindings borrowed(insertStatement);
    forScope(insertStatement)
        .bindBorrowed(5, command.key)
        .bindBorrowed(6, value.text)
        .bind(7, value.type)
        .bind(8, command.version);
    insertStatement.step();
}

int SQLiteDaoImpl::updateValue(const DAOCommand& command, const RawValue& value) {
    checkKeySize(command);
    const BorrowedBindings borrowed(updateStatement);
    updateStatement.reset().bindBorrowed(1, value.text).bind(2, value.type).bind(3, command.version);
    bindScope(updateStatement, 4);
    updateStatement.bind(7, context.schemaId).bindBorrowed(8, command.key);
    updateStatement.step();
    return updateStatement.changes();
}

void SQLiteDaoImpl::removeKey(const DAOCommand& command) {
    checkKeySize(command);
    const BorrowedBindings borrowed(deleteKeyStatement);
    forScope(deleteKeyStatement).bindBorrowed(5, command.key);
    deleteKeyStatement.step();
    if (deleteKeyStatement.changes() == 0) throw _KeyDoesNotExistDaoException(kKeyMissingError);
}

void SQLiteDaoImpl::removeAllKeys(const DAOCommand& /*command*/) {
    forScope(deleteAllStatement);
    deleteAllStatement.step();
}

void SQLiteDaoImpl::checkKeySize(const DAOCommand& command) {
    const std::size_t size = command.key.size();
    if (size >= 1 && size <= kMaxKeySize) return;
    const std::string message = kKeySizeError + std::to_string(kMaxKeySize);
    logLine(kKeySizeLine, message);
    throw _InvalidKeySizeException(message.c_str());
}

