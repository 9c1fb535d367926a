/*
 * Opens a schema kept in PostgreSQL and hands back a DAO bound to it. The create call connects,
 * then openSchema checks the names, calls ensureLayout, and inside one transaction finds the
 * schema row or inserts it. A new schema stores the caller's properties; a known one must have the
 * same scope type, and its stored properties are laid over the caller's. The open session moves
 * into the DAO once the transaction is committed. An unreachable server and a scope mismatch are
 * told through the status with a null result, while bad names are thrown.
 */
#include "persistence/postgres/PostgresDaoFactory.h"

#include <cctype>
#include <memory>
#include <utility>

#include "PgLayout.h"
#include "PgSession.h"
#include "PostgresDao.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/platform/LogService.h"

using namespace persistence_pg;

namespace {

const char* const kSelectSchema =
    "SELECT id, scope_type FROM persistence_schemas WHERE domain_id = $1 AND name = $2";
// A name already taken makes the insert return no row instead of an error, which is how openSchema
// notices that another creator was faster.
const char* const kInsertSchema =
    "INSERT INTO persistence_schemas (domain_id, name, scope_type) VALUES ($1, $2, $3)"
    " ON CONFLICT (domain_id, name) DO NOTHING RETURNING id";
const char* const kSelectProperties =
    "SELECT key, value FROM persistence_schema_properties WHERE schema_id = $1 ORDER BY key";
const char* const kInsertProperty =
    "INSERT INTO persistence_schema_properties (schema_id, key, value) VALUES ($1, $2, $3)";

const char* const kWhatFindSchema = "looking up the schema";
const char* const kWhatRegisterSchema = "registering the schema";
const char* const kWhatReadProperties = "reading the schema properties";
const char* const kWhatStoreProperty = "storing a schema property";

const char* const kLogSource = "PostgresDaoFactory";
constexpr int kLogConnectFailed = 110;
constexpr int kLogScopeMismatch = 130;
const char* const kConnectFailed = "PostgresDaoFactory::create--> unable to connect to ";
const char* const kScopeMismatchBegin = "PostgresDaoFactory::create--> schema '";
const char* const kScopeMismatchEnd =
    "': scope type received mismatches with the remote schema scope type.";

const char* const kEmptyName = "Schema name cannot be empty.";
const char* const kEmptyDomain = "Domain ID cannot be empty.";
const char* const kDefaultDomain = "ORL_DOMAIN";
const char* const kMultivalued = "MULTIVALUED";
// The comparison is exact, so "yes" or "true" leaves a schema single-valued.
const char* const kYes = "YES";

// Properties that belong to each caller's handle of a schema, not to the
// schema: never stored, never handed to another caller.
const char* const kCallerOnlyProperties[] = {"AUTO_FLUSH", "SCOPE_TYPE"};

void logLine(int line, const std::string& message) {
    LogService::getDefaultInstance()->logError(LogService::format(kLogSource, line, message));
}

// The cast to unsigned char is needed because std::isspace is undefined for negative char values,
// which bytes above 127 can be. A text of blanks alone gives the empty string.
std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

bool callerOnly(const std::string& key) {
    for (const char* name : kCallerOnlyProperties)
        if (key == name) return true;
    return false;
}

bool multivaluedIn(const PropertyMap& properties) {
    const auto it = properties.find(kMultivalued);
    return it != properties.end() && it->second == kYes;
}

// One bit for each id present: app 1, user 2, device 4. An app id and a device id without a user
// id give 1 + 4 = 5.
std::int32_t scopeTypeOf(const ScopeIds& scope) {
    return (scope.appId.empty() ? 0 : 1) + (scope.userId.empty() ? 0 : 2) +
           (scope.deviceId.empty() ? 0 : 4);
}

struct Found {
    bool exists = false;
    std::int32_t id = 0;
    std::int32_t scopeType = 0;
};

// Parameters follow the order of the query, domain first and then name. With no row, exists stays
// false and the other fields stay 0.
Found findSchema(Session& session, const Params& identity) {
    ResultPtr result = session.exec(kSelectSchema, identity, kWhatFindSchema);
    Found found;
    if (PQntuples(result.get()) == 0) return found;
    found.exists = true;
    found.id = columnInt4(result.get(), 0, 0);
    found.scopeType = columnInt4(result.get(), 0, 1);
    return found;
}

// Creates the DAO once the connection is open; null with the status set when
// the schema is held with another scope type.
IDao* openSchema(Session session, DaoContext& context, DaoStatus& status) {
    const std::string name = context.schemaName;
    // The default stands in for an empty domain only; a domain of blanks is refused below.
    const std::string domain = context.domainId.empty() ? kDefaultDomain : context.domainId;
    // Trimming serves the check alone: the name and domain are stored and looked up as given,
    // blanks included. The scope ids, in contrast, are kept trimmed, so an id of blanks counts as
    // absent.
    if (trimmed(name).empty()) throw _InvalidSchemaNameDaoException(kEmptyName);
    if (trimmed(domain).empty()) throw _InvalidDomainIdDaoException(kEmptyDomain);
    ScopeIds scope{trimmed(context.appId), trimmed(context.userId), trimmed(context.deviceId)};
    const std::int32_t scopeType = scopeTypeOf(scope);

    ensureLayout(session);

    Params identity;
    identity.bytes(domain).bytes(name);
    PropertyMap properties = context.properties;
    Transaction transaction(session);
    Found found = findSchema(session, identity);
    if (!found.exists) {
        Params insert = identity;
        insert.int4(scopeType);
        ResultPtr inserted = session.exec(kInsertSchema, insert, kWhatRegisterSchema);
        // One row means that this call created the schema, so it also has to store the properties,
        // in the same transaction as the schema row.
        if (PQntuples(inserted.get()) == 1) {
            const std::int32_t id = columnInt4(inserted.get(), 0, 0);
            for (const auto& property : properties) {
                if (callerOnly(property.first)) continue;
                Params row;
                row.int4(id).bytes(property.first).bytes(property.second);
                session.exec(kInsertProperty, row, kWhatStoreProperty);
            }
            // The commit has to come before the session is moved into the DAO, since the
            // transaction works on this session object.
            transaction.commit();
            auto dao = std::make_unique<PostgresDao>(std::move(session), std::move(scope), id,
                                                     multivaluedIn(properties));
            status = DAO_OK;
            // The caller takes ownership of the raw pointer.
            return dao.release();
        }
        // Registered by a concurrent creator since the lookup.
        found = findSchema(session, identity);
    }
    // For example, a schema registered with app and user ids (3) can't be opened with an app id
    // alone (1).
    if (found.scopeType != scopeType) {
        logLine(kLogScopeMismatch, kScopeMismatchBegin + name + kScopeMismatchEnd);
        status = DAO_SCHEMA_NOT_AVAILABLE;
        return nullptr;
    }
    ResultPtr stored = session.exec(kSelectProperties, Params().int4(found.id), kWhatReadProperties);
    // A stored value replaces the caller's value under the same key; keys that the server doesn't
    // hold keep the caller's value.
    for (int row = 0; row < PQntuples(stored.get()); ++row)
        properties[columnBytes(stored.get(), row, 0)] = columnBytes(stored.get(), row, 1);
    transaction.commit();
    auto dao = std::make_unique<PostgresDao>(std::move(session), std::move(scope), found.id,
                                             multivaluedIn(properties));
    // Handed over after the DAO is made, so that a failure before this point leaves the caller's
    // context as it was.
    context.properties = std::move(properties);
    status = DAO_REMOTE_METADATA_RETRIEVED;
    return dao.release();
}

}  // namespace

PostgresDaoFactory::PostgresDaoFactory(const std::string& conninfo)
    : conninfo_(conninfo), shownConninfo_(redactConninfo(conninfo)) {}

PostgresDaoFactory::~PostgresDaoFactory() = default;

IDao* PostgresDaoFactory::create(DaoContext& context, DaoStatus& status) {
    std::string reason;
    ConnPtr conn = Session::connect(conninfo_, reason);
    if (!conn) {
        // The log gets the conninfo as redactConninfo returned it, not the text used to connect.
        logLine(kLogConnectFailed, kConnectFailed + shownConninfo_ + ": " + reason);
        status = DAO_SOURCE_NOT_AVAILABLE;
        return nullptr;
    }
    return daoErrorsOnly(kErrorPrefix, [&] {
        // The connection is moved out of the captured variable, so this function can run only once
        // per connection.
        return openSchema(Session(std::move(conn), shownConninfo_), context, status);
    });
}
