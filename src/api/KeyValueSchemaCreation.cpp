// The creation side of KeyValueSchema: its scope and properties, the DB DAO
// and the backend DAO it is made with, and its copies.

#include "persistence/api/KeyValueSchema.h"

#include <boost/lexical_cast.hpp>

#include <utility>

#include "persistence/dao/DaoExceptions.h"
#include "persistence/dao/DaoFactoryRegistry.h"
#include "persistence/dao/IDao.h"
#include "api/KeyValueSchemaInternal.h"

using namespace kvschema;

namespace {

// The sum of the three bits below: app 1, user 2 and device 4.
constexpr int kAllIdsScope = 7;
constexpr int kAppBit = 1;
constexpr int kUserBit = 2;
constexpr int kDeviceBit = 4;

// Construction messages.
constexpr char kAutoFlushNotSupported[] = "Auto-flush off is not supported on local-remote schemas";
constexpr char kMultiValuedNotSupported[] = "Multi-valued is not supported on local-remote schemas";
constexpr char kInvalidScopeType[] = "Invalid value for property SCOPE_TYPE";
constexpr char kLocalPrefix[] = "KeyValueSchema initLocalSchema() error due to: ";
constexpr char kLocalSourceNotAvailable[] = "Local data source not available";
constexpr char kCantCreateLocal[] = "Can't create the local schema.";
constexpr char kRemotePrefix[] = "KeyValueSchema initRemoteSchema() error due to: ";
constexpr char kBackendNotReachable[] = "Unable to connect to backend in order to init Schema";
constexpr char kRemoteSchemaNotAvailable[] = "Schema not available (possibly invalid scope)";
constexpr char kCantCreateRemote[] = "Can't create the remote schema.";
constexpr char kCreationPrefix[] = "KeyValueSchema creation error due to: ";

bool isSwitchValue(const std::string& value) { return value == kYes || value == kNo; }

// Merges source into target: an entry of source wins unless target already
// holds "YES" or "NO" under its key.
void mergeProperties(std::map<std::string, std::string>& target,
                     const std::map<std::string, std::string>& source) {
    // With target {A: "YES", B: "x"} and source {A: "NO", B: "y", C: "z"}, the target ends as {A:
    // "YES", B: "y", C: "z"}.
    for (const auto& entry : source) {
        auto found = target.find(entry.first);
        if (found == target.end())
            target.insert(entry);
        else if (!isSwitchValue(found->second))
            found->second = entry.second;
    }
}

// Reads the scope as a number from 0 to 7; without the property all three ids count. Texts such as
// "abc", "-1" or "8" are refused with a _creation_exception.
int scopeTypeOf(const std::map<std::string, std::string>& properties) {
    const auto found = properties.find(kScopeType);
    if (found == properties.end()) return kAllIdsScope;
    std::int32_t scope = 0;
    try {
        scope = boost::lexical_cast<std::int32_t>(found->second);
    } catch (const boost::bad_lexical_cast&) {
        throw Schema::_creation_exception(kInvalidScopeType);
    }
    if (scope < 0 || scope > kAllIdsScope) throw Schema::_creation_exception(kInvalidScopeType);
    return scope;
}

}  // namespace

const std::string KeyValueSchema::AUTO_FLUSH = kAutoFlush;
const std::string KeyValueSchema::MULTIVALUED_SCHEMA_PROPERTY = kMultiValued;
const std::string KeyValueSchema::SCOPE_TYPE = kScopeType;
const std::string KeyValueSchema::ENABLE_PROPERTY = kYes;
const std::string KeyValueSchema::DISABLE_PROPERTY = kNo;

KeyValueSchema::KeyValueSchema(const std::string& schemaName, const std::string& domainId,
                               const std::string& appId, const std::string& userId,
                               const std::string& deviceId,
                               std::map<std::string, std::string>& properties, bool localOnly_)
    : lock(std::make_unique<boost::mutex>()), localOnly(localOnly_) {
    // Checked before any DAO is made, so a refused combination leaves nothing behind. An absent
    // property passes, since the defaults are allowed values.
    if (!localOnly) {
        const auto autoFlush = properties.find(kAutoFlush);
        if (autoFlush != properties.end() && autoFlush->second == kNo)
            throw Schema::_property_not_supported_exception(kAutoFlushNotSupported);
        const auto multiValued = properties.find(kMultiValued);
        if (multiValued != properties.end() && multiValued->second == kYes)
            throw Schema::_property_not_supported_exception(kMultiValuedNotSupported);
    }

    const std::map<std::string, std::string> defaults{{kAutoFlush, kYes}, {kMultiValued, kNo}};
    pendingCommands = std::make_shared<std::vector<DAOCommand>>();
    pendingBackendCommands = std::make_shared<std::vector<DAOCommand>>();

    const int scopeType = scopeTypeOf(properties);
    Scope scope;
    // Ids outside the scope stay empty. With scope type 5 the app and device ids are kept and the
    // user id is dropped, whatever the caller passed.
    if (scopeType & kAppBit) scope.appId = appId;
    if (scopeType & kUserBit) scope.userId = userId;
    if (scopeType & kDeviceBit) scope.deviceId = deviceId;

    try {
        definition = SerializableSchema(schemaName, std::string(), domainId, scope, properties);

        DaoContext context;
        context.appId = scope.appId;
        context.userId = scope.userId;
        context.deviceId = scope.deviceId;
        context.schemaName = schemaName;
        context.domainId = domainId;
        context.properties = properties;
        context.properties[kStorageStrategy] = localOnly ? kLocal : kLocalRemote;
        context.schemaId = 0;
        // Copied before the local creation can change the context, so that each DAO factory works
        // on its own copy.
        DaoContext backendContext = context;

        // The first DB DAO creation may register a local-remote schema that
        // the local database does not hold yet.
        DaoStatus status = DAO_REMOTE_METADATA_RETRIEVED;
        const std::map<std::string, std::string>* finalProperties = &context.properties;
        dbDao = initLocalSchema(context, status);
        if (!localOnly) {
            backendDao = initRemoteSchema(backendContext, status);
            // The backend already held the schema, so its properties may differ from those the
            // first DB DAO was made with.
            if (status == DAO_REMOTE_METADATA_RETRIEVED) {
                // The backend's values win except where the local context already has "YES" or
                // "NO". The DB DAO is then made again with the merged properties.
                mergeProperties(context.properties, backendContext.properties);
                dbDao = initLocalSchema(context, status);
                // The definition takes the backend's properties as they came, not the merged set
                // used for the local DAO.
                finalProperties = &backendContext.properties;
            }
        }

        definition.properties = *finalProperties;
        // Fills in what is missing: without AUTO_FLUSH it becomes "YES", an existing "NO" stays,
        // and a value that is neither is replaced by the default.
        mergeProperties(definition.properties, defaults);
        // The caller's map is also an output and receives the properties the schema ended up with.
        properties = definition.properties;

        sync();
    } catch (const _BaseDaoException& e) {
        throw Schema::_creation_exception((std::string(kCreationPrefix) + daoMessage(e)).c_str());
    }
}

// The copy shares the DAOs and both pending lists with the original, so a change queued through
// one object can be flushed through the other. The definition is a copy of its own.
KeyValueSchema::KeyValueSchema(const KeyValueSchema& other) : lock(std::make_unique<boost::mutex>()) {
    Lock hold(*other.lock);
    backendDao = other.backendDao;
    dbDao = other.dbDao;
    definition = other.definition;
    pendingCommands = other.pendingCommands;
    pendingBackendCommands = other.pendingBackendCommands;
    localOnly = other.localOnly;
}

namespace {

// Swaps field by field so that nothing is allocated. A field added to SerializableSchema has to be
// added here too, or assignment would leave its old value in place.
void swapDefinitions(SerializableSchema& a, SerializableSchema& b) noexcept {
    a.name.swap(b.name);
    a.extraText.swap(b.extraText);
    a.domainId.swap(b.domainId);
    a.scope.userId.swap(b.scope.userId);
    a.scope.appId.swap(b.scope.appId);
    a.scope.deviceId.swap(b.scope.deviceId);
    a.properties.swap(b.properties);
}

}  // namespace

KeyValueSchema& KeyValueSchema::operator=(const KeyValueSchema& other) {
    if (this == &other) return *this;
    // Copy and swap: everything that can throw happens on the copy, under
    // other's lock only; the swap under this object's lock cannot throw.
    KeyValueSchema copy(other);
    // Declared after the copy and so destroyed before it: the lock is already free when the old
    // DAOs and lists, now held by the copy, are let go.
    Lock hold(*lock);
    backendDao.swap(copy.backendDao);
    dbDao.swap(copy.dbDao);
    swapDefinitions(definition, copy.definition);
    pendingCommands.swap(copy.pendingCommands);
    pendingBackendCommands.swap(copy.pendingBackendCommands);
    // Has to change together with the DAOs, because backendForRequests uses it to decide whether
    // the backend is asked.
    std::swap(localOnly, copy.localOnly);
    return *this;
}

// Queued commands are not flushed here; they last as long as some copy still shares the lists.
KeyValueSchema::~KeyValueSchema() = default;

// Returns a usable DAO or throws: _cannot_create_exception when the data source isn't available,
// _creation_exception for other failures.
std::shared_ptr<IDao> KeyValueSchema::initLocalSchema(DaoContext& context, DaoStatus& status) {
    // Changes the context handed to the factory; the schema's definition keeps the domain as the
    // caller gave it.
    if (context.domainId.empty()) context.domainId = kDefaultDomain;
    std::shared_ptr<IDao> dao;
    try {
        dao = std::shared_ptr<IDao>(DaoFactoryRegistry::createDBDao(context, status));
    } catch (const _SchemaNotFoundDaoException&) {
        // A schema that isn't found is turned into a status, so that it ends in the general
        // creation error below and not in the DAO error's message.
        status = DAO_SCHEMA_NOT_AVAILABLE;
    } catch (const _BaseDaoException& e) {
        throw Schema::_creation_exception((std::string(kLocalPrefix) + daoMessage(e)).c_str());
    }
    // A factory that reports success without a DAO has made nothing usable.
    if (status == DAO_OK && dao) return dao;
    if (status == DAO_SOURCE_NOT_AVAILABLE)
        throw Schema::_cannot_create_exception((std::string(kLocalPrefix) + kLocalSourceNotAvailable).c_str());
    throw Schema::_creation_exception((std::string(kLocalPrefix) + kCantCreateLocal).c_str());
}

// Unlike the local side, this accepts DAO_REMOTE_METADATA_RETRIEVED as success, and the
// constructor reads the status afterwards to see whether to make the DB DAO again.
std::shared_ptr<IDao> KeyValueSchema::initRemoteSchema(DaoContext& context, DaoStatus& status) {
    std::shared_ptr<IDao> dao;
    try {
        dao = std::shared_ptr<IDao>(DaoFactoryRegistry::createBackendDao(context, status));
    } catch (const _BaseDaoException& e) {
        throw Schema::_creation_exception((std::string(kRemotePrefix) + daoMessage(e)).c_str());
    }
    switch (status) {
        case DAO_OK:
        case DAO_REMOTE_METADATA_RETRIEVED:
            // A success status with a null DAO leaves the switch and ends in the general error at
            // the bottom.
            if (dao) return dao;
            break;
        case DAO_SOURCE_NOT_AVAILABLE:
            throw Schema::_cannot_create_exception((std::string(kRemotePrefix) + kBackendNotReachable).c_str());
        // The PostgreSQL factory reports this status when the schema is registered with another
        // scope type, hence the scope exception.
        case DAO_SCHEMA_NOT_AVAILABLE:
            throw Schema::_invalid_scope_exception(
                (std::string(kRemotePrefix) + kRemoteSchemaNotAvailable).c_str());
    }
    throw Schema::_cannot_create_exception((std::string(kRemotePrefix) + kCantCreateRemote).c_str());
}

