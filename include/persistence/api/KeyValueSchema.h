#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "persistence/Export.h"
#include "persistence/api/Schema.h"
#include "persistence/api/SchemaWatch.h"
#include "persistence/dao/DAOCommand.h"
#include "persistence/dao/DaoTypes.h"
#include "persistence/serialization/SerializableSchema.h"

class IDao;
namespace boost {
class mutex;
}

// One named key/value schema of a domain, bound by its scope type to an
// application, a user and a device. Usually obtained from PersistentManager.
//
// Changes are queued and written as one change set, all or nothing, by a
// flush; with "AUTO_FLUSH" = "YES" (the default) every change is flushed as
// soon as it is queued. Reads see only what has been flushed.
//
// Copies share the DAOs and the pending changes: a change queued through one
// copy is flushed by a flush on any copy. Pending changes of the last copy are
// dropped when it is destroyed.
//
// Errors are the Schema::_schema_exception family; the version lookup of a set
// or remove lets DAO errors (_BaseDaoException) through unchanged. After a
// failure the object stays usable; a failed flush has dropped its commands.
//
// Threads: each object has its own lock, held by its operations except
// getAllKeys, checkAutoFlush and reset. Copies have separate locks, so a
// caller that uses copies of one schema from several threads at once must not
// rely on them being serialized against each other.
class PERSISTENCE_API KeyValueSchema {
public:
    static const std::string AUTO_FLUSH;                   // "AUTO_FLUSH"
    static const std::string MULTIVALUED_SCHEMA_PROPERTY;  // "MULTIVALUED"
    static const std::string SCOPE_TYPE;                   // "SCOPE_TYPE"
    static const std::string ENABLE_PROPERTY;              // "YES"
    static const std::string DISABLE_PROPERTY;             // "NO"

    // Checks the properties, obtains the DAOs and ends with sync(). On success
    // properties holds the schema's effective properties. Throws the creation
    // errors of the Schema family.
    KeyValueSchema(const std::string& schemaName, const std::string& domainId,
                   const std::string& appId, const std::string& userId,
                   const std::string& deviceId, std::map<std::string, std::string>& properties,
                   bool localOnly);
    // Shares the DAOs and pending lists of other, read under other's lock;
    // gets a lock of its own.
    KeyValueSchema(const KeyValueSchema& other);
    // Shares the DAOs and pending lists of other; keeps its own lock. other is
    // read under its lock, then this object is changed under its own, so the
    // two locks are never held together. When the copy throws, this object
    // is unchanged.
    KeyValueSchema& operator=(const KeyValueSchema& other);
    ~KeyValueSchema();

    // Asks the DAOs to bring the data source up to date.
    void sync();

    // Typed sets: signed integers store an Int value, unsigned integers UInt,
    // bool Bool, floating-point numbers Double, texts String. A null text
    // throws Schema::_value_type_exception before anything is queued.
    void set(const std::string& key, const std::string& value) { _set(key, Schema::encodeString(value)); }
    void set(const std::string& key, const char* value) { _set(key, Schema::encodeValue(value)); }
    void set(const std::string& key, bool value) { _set(key, Schema::encodeBool(value)); }
    template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>>
    void set(const std::string& key, T value) { _set(key, Schema::encodeValue(value)); }
    // Everything else that would convert to bool has no typed value and does
    // not compile: wide and other texts, pointers to anything but char,
    // enumerations, member pointers and nullptr.
    template <typename T, std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char>, int> = 0>
    void set(const std::string& key, T* value) = delete;
    template <typename T, std::enable_if_t<std::is_enum_v<T> || std::is_member_pointer_v<T>, int> = 0>
    void set(const std::string& key, T value) = delete;
    void set(const std::string& key, std::nullptr_t) = delete;
    // Stores a text that is already a serialized typed value.
    void setSerialized(const std::string& key, const std::string& serializedValue) {
        _set(key, serializedValue);
    }

    // Queues the removal of every value of key.
    void remove(const std::string& key);
    // Queues the removal of every value of the schema in its scope.
    void removeAll();
    // Writes what is pending as one change set; the lists are emptied either way.
    void flush();
    // Flushes when "AUTO_FLUSH" is "YES". Takes no lock.
    void checkAutoFlush();
    // Drops what is pending; nothing is written. Takes no lock.
    void reset();

    // Appends one entry per stored value of key to out; throws
    // Schema::_query_exception when the key has no value.
    void get(const std::string& key, std::vector<Schema::internal_proxy>& out) const;
    // Every entry of the schema in its scope.
    std::vector<Schema::internal_proxy> getAll() const;
    // Every key; takes no lock.
    std::vector<std::string> getAllKeys() const;
    // Whether key has a stored value.
    bool exist(const std::string& key) const;
    // The entries whose key matches text; a query that matches nothing throws
    // Schema::_query_exception. Queries return keys: with the local store the
    // value of every entry is the serialized string "0".
    std::vector<Schema::internal_proxy> query(const std::string& text, Schema::QueryType type,
                                              Schema::SortType sort, std::uint32_t limit) const;

    // Streaming reads. visitAll hands every entry of getAll, and visitQuery
    // every entry of query (in query's order), to visit one at a time as the
    // store reads them: memory stays the same however many entries there are.
    // visitAll goes in getAll's order (with the local store: the order in
    // which the values were stored), however the DB DAO reads them fastest:
    // the local store reads a schema that holds most of its table in one pass
    // over the table, without a sort.
    // The entry is valid only during the call. Errors are those of getAll and
    // query (visitQuery of a text that matches nothing throws the same
    // Schema::_query_exception as query); an exception thrown by visit stops
    // the visit and reaches the caller unchanged. visitQuery returns the
    // number of entries visited.
    //
    // visit runs while this object's lock and its DB DAO are held: it must not
    // call this schema or a copy of it. On a local-remote schema with a backend
    // DAO, or with a DB DAO that cannot stream, the entries are read as getAll
    // and query read them (as a whole list) and then visited.
    using EntryVisitor = std::function<void(const Schema::internal_proxy& entry)>;
    void visitAll(const EntryVisitor& visit) const;
    std::size_t visitQuery(const std::string& text, Schema::QueryType type, Schema::SortType sort,
                           std::uint32_t limit, const EntryVisitor& visit) const;

    // One effective property; throws Schema::_property_not_found_exception.
    std::string getProperty(const std::string& name) const;
    // All effective properties.
    std::map<std::string, std::string> getProperties() const;

    // Watches the changes of this schema in its scope that are committed from
    // now on, in this process and in others on the same database file (see
    // SchemaWatch). The watch lasts while the returned handle does; it does
    // not depend on this object. Takes no lock. Throws
    // Schema::_property_not_supported_exception when callback is empty or the
    // DB DAO cannot report changes, Schema::_query_exception when the watch
    // cannot start.
    SchemaWatch watch(SchemaWatchCallback callback) const;

private:
    void _set(const std::string& key, const std::string& value);
    // The same, taking the caller's serialized text over (a value just made).
    void _set(const std::string& key, std::string&& value);
    std::int32_t currentVersion(const std::string& key);
    void pushPendingCommand(DAOCommand command);
    void internalFlush();
    std::vector<std::string> getRawData(const std::string& key) const;
    void cacheRemoteValues(const std::string& key, const std::vector<DaoRecord>& records) const;
    bool autoFlushEnabled() const;
    // The backend that requests and flushes go to: null for a local schema.
    IDao* backendForRequests() const;
    // Empties the pending lists as a flush or reset does.
    void clearPendingCommands();
    std::shared_ptr<IDao> initLocalSchema(DaoContext& context, DaoStatus& status);
    std::shared_ptr<IDao> initRemoteSchema(DaoContext& context, DaoStatus& status);

    std::unique_ptr<boost::mutex> lock;
    std::shared_ptr<IDao> backendDao;
    std::shared_ptr<IDao> dbDao;
    SerializableSchema definition;
    std::shared_ptr<std::vector<DAOCommand>> pendingCommands;
    std::shared_ptr<std::vector<DAOCommand>> pendingBackendCommands;
    bool localOnly;
};
