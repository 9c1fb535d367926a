/*
 * Carries out the operations of a key-value schema on a DB DAO and, for a local-remote schema, on
 * a backend DAO as well. Changes become commands in pending lists, which internalFlush writes to
 * the DB DAO first and the backend second, at once when auto-flush is on. Reads ask the DB DAO and
 * then the backend, whose answer takes the place of the local one; without a backend, long reads
 * may be streamed record by record. DAO errors are turned into exceptions of the Schema namespace
 * on the way out. The object's mutex isn't recursive, so locked methods call helpers that don't
 * lock.
 */
#include "persistence/api/KeyValueSchema.h"

#include <algorithm>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <utility>

#include "persistence/dao/DaoExceptions.h"
#include "persistence/dao/DaoFactoryRegistry.h"
#include "persistence/dao/IDao.h"
#include "api/KeyValueSchemaInternal.h"
#include "api/SchemaWatchInternal.h"
#include "dao/RecordStreamDao.h"
#include "dao/VersionLookupDao.h"
#include "dao/WatchSource.h"

using namespace kvschema;

namespace {

// Request rule messages; the label goes between the parts.
constexpr char kRequestPrefix[] = "KeyValueSchema ";
constexpr char kRequestRefusedMiddle[] = " error due to:";
// The blanks are part of the message: a refused sync reads "KeyValueSchema sync() error due to:",
// then 75 blanks, then "Can't request in the local DAO".
constexpr std::size_t kRequestRefusedBlanks = 75;
constexpr char kRequestRefusedEnd[] = "Can't request in the local DAO";
constexpr char kRequestDaoErrorPrefix[] = "KeyValueSchema (BaseDaoException)";
constexpr char kRequestDaoErrorMiddle[] = " error due to: ";

constexpr char kLabelSync[] = "sync()";
constexpr char kLabelExist[] = "exist()";
constexpr char kLabelGetAllKeys[] = "getAllKey()";
constexpr char kLabelGetAll[] = "getAllRawData()";
constexpr char kLabelGet[] = "getRawData()";

// Flush, read and property messages.
constexpr char kFlushKeyMissingPrefix[] = "KeyValueSchema flush() key does not exists. DAO Error: ";
constexpr char kFlushErrorPrefix[] = "KeyValueSchema flush() error due to: ";
constexpr char kInvalidKeyPrefix[] = "KeyValueSchema error get() due to: invalid key ->";
constexpr char kWatchNotSupported[] =
    "KeyValueSchema watch() error due to: the schema's DB DAO cannot report changes";
constexpr char kWatchWithoutCallback[] = "KeyValueSchema watch() error due to: no callback";
constexpr char kWatchErrorPrefix[] = "KeyValueSchema watch() error due to: ";
constexpr char kPropertyNotFound[] =
    "KeyValueSchema getProperty() error due to: The requested property doesn't exist";

// The room that getAll makes for its entries at once, at most, and the room
// it leaves unused in its result, at most, beyond the entries' own number.
constexpr std::size_t kMostReserved = std::size_t{1} << 20;
// With 100 entries, getAll accepts room for up to 2 * 100 + 64 = 264 before it shrinks the list.
constexpr std::size_t kMostUnused = 64;

// The DB DAO's streaming side when reads may use it (no backend is asked),
// else null.
RecordStreamDao* streamOf(IDao* dbDao, IDao* backend) {
    // With a backend in play the answer has to come through requestDaos, which asks both DAOs;
    // streaming would show the local records alone.
    if (backend != nullptr) return nullptr;
    return dynamic_cast<RecordStreamDao*>(dbDao);
}

// The error of a request that dbDao refused.
template <typename Refused = Schema::_query_exception>
Refused refusalOf(const char* label) {
    return Refused((std::string(kRequestPrefix) + label + kRequestRefusedMiddle +
                    std::string(kRequestRefusedBlanks, ' ') + kRequestRefusedEnd)
                       .c_str());
}

// The error of a request that met a DAO error.
Schema::_query_exception daoErrorOf(const char* label, const _BaseDaoException& e) {
    return Schema::_query_exception(
        (std::string(kRequestDaoErrorPrefix) + label + kRequestDaoErrorMiddle + daoMessage(e)).c_str());
}

// Asks dbDao, then (for a local-remote schema with a backend) backendDao, with
// the same arguments. A refusal of dbDao and every DAO error become
// Schema::_query_exception. Returns the backend's answer, false when it was
// not asked.
template <typename Refused = Schema::_query_exception, typename Request>
bool requestDaos(const char* label, IDao& dbDao, IDao* backendDao, Request request) {
    try {
        // A refusal by the DB DAO ends the request here, before the backend is asked.
        if (!request(dbDao)) throw refusalOf<Refused>(label);
        // Both calls fill the same captured variables, so what the backend writes there replaces
        // the local answer. When the backend returns false, the request still succeeds with what
        // the variables then hold.
        return backendDao != nullptr && request(*backendDao);
    } catch (const _BaseDaoException& e) {
        throw daoErrorOf(label, e);
    }
}

}  // namespace

// A null result means local work only. The other methods test this and not backendDao itself, so
// that localOnly decides even when a backend DAO is set.
IDao* KeyValueSchema::backendForRequests() const { return localOnly ? nullptr : backendDao.get(); }

// Takes the lock itself; the constructor calls it, and so must not hold the lock at that point.
void KeyValueSchema::sync() {
    Lock guard(*lock);
    requestDaos(kLabelSync, *dbDao, backendForRequests(), [](IDao& dao) { return dao.sync(); });
}

// ---- changes and flushing ----

bool KeyValueSchema::autoFlushEnabled() const { return isEnabled(definition.properties, kAutoFlush); }

// Asks the DB DAO, through its version lookup if it has one, which spares reading the values.
// Otherwise the first record's version counts, and a key without records has version 0. Commands
// still pending are not looked at.
std::int32_t KeyValueSchema::currentVersion(const std::string& key) {
    if (auto* lookup = dynamic_cast<VersionLookupDao*>(dbDao.get())) return lookup->currentVersion(key);
    std::vector<DaoRecord> records;
    dbDao->get(key, records);
    return records.empty() ? 0 : records.front().version;
}

void KeyValueSchema::pushPendingCommand(DAOCommand command) {
    // The backend's copy has to be made first, because the next statement moves the command's
    // texts away.
    if (backendForRequests() != nullptr) pendingBackendCommands->push_back(command);
    pendingCommands->push_back(std::move(command));
}

void KeyValueSchema::clearPendingCommands() {
    pendingCommands->clear();
    if (backendForRequests() != nullptr) pendingBackendCommands->clear();
}

// Writes the queued commands; callers hold the lock. After a DAO error both lists are dropped, so
// the next flush doesn't send the refused commands again, and the error is rethrown as a Schema
// exception.
void KeyValueSchema::internalFlush() {
    // Both lists are checked, since the local one can be empty while commands still wait for the
    // backend.
    if (pendingCommands->empty() && pendingBackendCommands->empty()) return;
    try {
        dbDao->changeSet(*pendingCommands);
        // Cleared as soon as the DB DAO has taken the commands. If the backend call then ends in
        // something other than a DAO error, the lists are kept, and a later flush must not apply
        // the local changes twice.
        pendingCommands->clear();
        if (IDao* backend = backendForRequests()) {
            backend->changeSet(*pendingBackendCommands);
            pendingBackendCommands->clear();
        }
    } catch (const _KeyDoesNotExistDaoException& e) {
        // This handler must stand before the one for _BaseDaoException, or a missing key would be
        // reported as a plain update error.
        clearPendingCommands();
        throw Schema::_removed_key_not_found_exception(
            (std::string(kFlushKeyMissingPrefix) + daoMessage(e)).c_str());
    } catch (const _BaseDaoException& e) {
        clearPendingCommands();
        throw Schema::_update_exception((std::string(kFlushErrorPrefix) + daoMessage(e)).c_str());
    }
}

// Copies the value and leaves the rest, locking included, to the overload below; locking here as
// well would deadlock.
void KeyValueSchema::_set(const std::string& key, const std::string& value) { _set(key, std::string(value)); }

void KeyValueSchema::_set(const std::string& key, std::string&& value) {
    Lock guard(*lock);
    DAOCommand command;
    command.key = key;
    command.value = std::move(value);
    // The command carries the version found before the change, 0 for a new key.
    command.version = currentVersion(key);
    command.type = DAOCommand::SET;
    pushPendingCommand(std::move(command));
    if (autoFlushEnabled()) internalFlush();
}

void KeyValueSchema::remove(const std::string& key) {
    Lock guard(*lock);
    DAOCommand command;
    command.key = key;
    command.version = currentVersion(key);
    command.type = DAOCommand::REMOVE;
    pushPendingCommand(std::move(command));
    if (autoFlushEnabled()) internalFlush();
}

void KeyValueSchema::removeAll() {
    Lock guard(*lock);
    DAOCommand command;
    // Concerns no single key, so there is no version to look up and the key stays empty.
    command.version = 0;
    command.type = DAOCommand::REMOVE_ALL;
    pushPendingCommand(std::move(command));
    if (autoFlushEnabled()) internalFlush();
}

void KeyValueSchema::flush() {
    Lock guard(*lock);
    internalFlush();
}

void KeyValueSchema::checkAutoFlush() {
    if (autoFlushEnabled()) internalFlush();
}

// Drops the queued changes; those already flushed stay in the DAOs.
void KeyValueSchema::reset() { clearPendingCommands(); }

// ---- reads ----

void KeyValueSchema::cacheRemoteValues(const std::string& key, const std::vector<DaoRecord>& records) const {
    std::vector<DAOCommand> commands;
    commands.reserve(records.size());
    // A key with three values gives three SET commands under the same key, in the order of the
    // records.
    for (const DaoRecord& record : records) {
        DAOCommand command;
        command.key = key;
        command.value = record.value;
        command.version = record.version;
        command.type = DAOCommand::SET;
        commands.push_back(command);
    }
    try {
        dbDao->changeSet(commands);
    } catch (const _BaseDaoException&) {
        // The values were read; failing to keep a local copy is not the
        // reader's concern.
    }
}

// Takes no lock, because get calls it with the lock held. The result is empty when the key has no
// records and the DAOs don't refuse the request.
std::vector<std::string> KeyValueSchema::getRawData(const std::string& key) const {
    std::vector<DaoRecord> records;
    const bool servedByBackend = requestDaos(kLabelGet, *dbDao, backendForRequests(),
                                             [&](IDao& dao) { return dao.get(key, records); });
    // Only an answer that came from the backend is written back; records of the DB DAO are already
    // there.
    if (servedByBackend) cacheRemoteValues(key, records);
    std::vector<std::string> values;
    values.reserve(records.size());
    for (DaoRecord& record : records) values.push_back(std::move(record.value));
    return values;
}

namespace {
// An entry that takes over the texts instead of copying them.
Schema::internal_proxy& appendEntry(std::vector<Schema::internal_proxy>& entries, std::string&& key,
                                    std::string&& value) {
    // The entry is built from empty strings and then given the texts by move. The returned
    // reference is good until the vector next grows.
    const std::string empty;
    Schema::internal_proxy& entry = entries.emplace_back(empty, empty);
    entry.key = std::move(key);
    entry.value = std::move(value);
    return entry;
}
}  // namespace

// Adds one entry per value to the end of the list without clearing it. A key without values throws
// before the list is touched.
void KeyValueSchema::get(const std::string& key, std::vector<Schema::internal_proxy>& out) const {
    Lock guard(*lock);
    std::vector<std::string> values = getRawData(key);
    if (values.empty()) throw Schema::_key_not_found_exception((std::string(kInvalidKeyPrefix) + key).c_str());
    // The key is copied for each value, as a key may have several.
    for (std::string& value : values) appendEntry(out, std::string(key), std::move(value));
}

namespace {
// One entry per record, in order. The records give up their texts, so that a
// long list is not held twice.
std::vector<Schema::internal_proxy> entriesOf(std::vector<DaoRecord>&& records) {
    std::vector<Schema::internal_proxy> entries;
    entries.reserve(records.size());
    for (DaoRecord& record : records) appendEntry(entries, std::move(record.key), std::move(record.value));
    return entries;
}

// The switch has no default, and a value outside the enumeration ends up as "contains".
std::int32_t queryKindOf(Schema::QueryType type) {
    switch (type) {
        case Schema::ENDS_WITH: return DAO_QUERY_ENDS_WITH;
        case Schema::STARTS_WITH: return DAO_QUERY_STARTS_WITH;
        case Schema::CONTAINS: break;
    }
    return DAO_QUERY_CONTAINS;
}

// As with the query kind, a value outside the enumeration falls through, here to no sorting.
std::int32_t sortOrderOf(Schema::SortType sort) {
    switch (sort) {
        case Schema::ASCENDING: return DAO_SORT_ASCENDING;
        case Schema::DESCENDING: return DAO_SORT_DESCENDING;
        case Schema::NO_SORT: break;
    }
    return DAO_SORT_NONE;
}
}  // namespace

std::vector<Schema::internal_proxy> KeyValueSchema::getAll() const {
    Lock guard(*lock);
    if (RecordStreamDao* stream = streamOf(dbDao.get(), backendForRequests())) {
        // Entries are made as the rows are read, so the result is the only
        // list held; the DAO's visit reads them its fastest way, in the order
        // of its getAll, and tells about how many they are, so that the list
        // is not moved as it grows.
        std::vector<Schema::internal_proxy> entries;
        std::size_t expected = 0;
        try {
            stream->visitAll(
                [&](DaoRecord& record) {
                    // Room is made at the first record, when the visit has had the chance to set
                    // the estimate. An estimate of 800 reserves 800 + 100 = 900 places, and a huge
                    // one is held to 1048576. An empty schema reserves nothing.
                    if (entries.empty()) entries.reserve(std::min(expected + expected / 8, kMostReserved));
                    appendEntry(entries, std::move(record.key), std::move(record.value));
                },
                &expected);
        } catch (const _BaseDaoException& e) {
            throw daoErrorOf(kLabelGetAll, e);
        }
        // An estimate far above the count (row ids far apart) gives its room back.
        if (entries.capacity() > 2 * entries.size() + kMostUnused) entries.shrink_to_fit();
        return entries;
    }
    std::vector<DaoRecord> records;
    // With a backend, or a DB DAO that can't stream, the whole list is read first and then turned
    // into entries.
    requestDaos(kLabelGetAll, *dbDao, backendForRequests(), [&](IDao& dao) { return dao.getAll(records); });
    return entriesOf(std::move(records));
}

namespace {
// Hands each record to visit as an entry; one entry is reused for them all.
class EntryFeed {
public:
    explicit EntryFeed(const KeyValueSchema::EntryVisitor& visit) : visit_(visit) {}
    void operator()(DaoRecord& record) {
        // Swapping gives the record the previous entry's strings, whose room can be used again.
        // The visitor may change or move from the entry, but its texts last only until the next
        // record.
        entry_.key.swap(record.key);
        entry_.value.swap(record.value);
        visit_(entry_);
    }

private:
    // Held by reference, so the visitor has to outlive the feed.
    const KeyValueSchema::EntryVisitor& visit_;
    Schema::internal_proxy entry_{std::string(), std::string()};
};

// Runs read, turning DAO errors into the request rule's error of label. An
// exception of the caller's visitor passes unchanged.
template <typename Read>
void streamRequest(const char* label, Read read) {
    try {
        read();
    } catch (const _BaseDaoException& e) {
        throw daoErrorOf(label, e);
    }
}
}  // namespace

// The lock is held during the visits, so a visitor that calls a locking method of this same object
// would deadlock. When streaming, a DAO error can arrive after some entries were already visited;
// on the other path the whole list is read before the first visit.
void KeyValueSchema::visitAll(const EntryVisitor& visit) const {
    Lock guard(*lock);
    if (RecordStreamDao* stream = streamOf(dbDao.get(), backendForRequests())) {
        EntryFeed feed(visit);
        // The feed is passed by reference so that its one entry is used throughout, and null says
        // that no estimate is wanted.
        streamRequest(kLabelGetAll, [&] { stream->visitAll(std::ref(feed), nullptr); });
        return;
    }
    std::vector<DaoRecord> records;
    requestDaos(kLabelGetAll, *dbDao, backendForRequests(), [&](IDao& dao) { return dao.getAll(records); });
    EntryFeed feed(visit);
    for (DaoRecord& record : records) feed(record);
}

// Hands the matches to the visitor and returns their number. The lock is held meanwhile, as in
// visitAll.
std::size_t KeyValueSchema::visitQuery(const std::string& text, Schema::QueryType type,
                                       Schema::SortType sort, std::uint32_t limit,
                                       const EntryVisitor& visit) const {
    Lock guard(*lock);
    const std::int32_t kind = queryKindOf(type);
    const std::int32_t order = sortOrderOf(sort);
    if (RecordStreamDao* stream = streamOf(dbDao.get(), backendForRequests())) {
        EntryFeed feed(visit);
        std::size_t visited = 0;
        streamRequest(kLabelGetAll,
                      [&] { visited = stream->visitQuery(text, kind, order, limit, std::ref(feed)); });
        // As query: a text that matches nothing is the DB DAO's refusal.
        if (visited == 0) throw refusalOf<Schema::_no_match_exception>(kLabelGetAll);
        return visited;
    }
    std::vector<DaoRecord> records;
    // A refusal by the DB DAO becomes _no_match_exception here, while a DAO error still becomes
    // _query_exception.
    requestDaos<Schema::_no_match_exception>(kLabelGetAll, *dbDao, backendForRequests(),
                [&](IDao& dao) { return dao.query(records, text, kind, order, limit); });
    EntryFeed feed(visit);
    for (DaoRecord& record : records) feed(record);
    return records.size();
}

std::vector<std::string> KeyValueSchema::getAllKeys() const {
    std::vector<DaoRecord> records;
    requestDaos(kLabelGetAllKeys, *dbDao, backendForRequests(),
                [&](IDao& dao) { return dao.getAllKeys(records); });
    std::vector<std::string> keys;
    keys.reserve(records.size());
    for (DaoRecord& record : records) keys.push_back(std::move(record.key));
    return keys;
}

bool KeyValueSchema::exist(const std::string& key) const {
    Lock guard(*lock);
    bool exists = false;
    // Where a backend is asked, it writes its answer over the local one.
    requestDaos(kLabelExist, *dbDao, backendForRequests(), [&](IDao& dao) { return dao.exist(key, exists); });
    return exists;
}

std::vector<Schema::internal_proxy> KeyValueSchema::query(const std::string& text, Schema::QueryType type,
                                                          Schema::SortType sort, std::uint32_t limit) const {
    Lock guard(*lock);
    const std::int32_t kind = queryKindOf(type);
    const std::int32_t order = sortOrderOf(sort);
    std::vector<DaoRecord> records;
    // Same request as in visitQuery, but the matches are collected and returned as a list.
    requestDaos<Schema::_no_match_exception>(kLabelGetAll, *dbDao, backendForRequests(), [&](IDao& dao) {
        return dao.query(records, text, kind, order, limit);
    });
    return entriesOf(std::move(records));
}

std::string KeyValueSchema::getProperty(const std::string& name) const {
    Lock guard(*lock);
    const auto found = definition.properties.find(name);
    // An unknown name throws, so an empty result means that the property is stored as empty text.
    if (found == definition.properties.end()) throw Schema::_property_not_found_exception(kPropertyNotFound);
    return found->second;
}

// Returns a copy taken under the lock, which later changes to the schema don't affect.
std::map<std::string, std::string> KeyValueSchema::getProperties() const {
    Lock guard(*lock);
    return definition.properties;
}

SchemaWatch KeyValueSchema::watch(SchemaWatchCallback callback) const {
    if (!callback) throw Schema::_property_not_supported_exception(kWatchWithoutCallback);
    // Changes are watched at the DB DAO alone; the backend isn't asked. A DAO without a watching
    // side is refused as not supported.
    auto* source = dynamic_cast<WatchSource*>(dbDao.get());
    if (source == nullptr) throw Schema::_property_not_supported_exception(kWatchNotSupported);
    try {
        return SchemaWatchInternal::adopt(source->watch(std::move(callback)));
    } catch (const _BaseDaoException& e) {
        throw Schema::_query_exception((std::string(kWatchErrorPrefix) + daoMessage(e)).c_str());
    }
}
