// Schema registration of SQLiteDaoImpl: the checks of the context, the lookup
// of the schema by domain and name, and the registration of a new one.

#include <sqlite3.h>

#include <boost/algorithm/string/trim.hpp>

#include <locale>
#include <set>

#include "persistence/dao/DaoExceptions.h"
#include "persistence/platform/LogService.h"
#include "sqlite/dao/SQLiteDaoImpl.h"
#include "sqlite/StoreConstants.h"
#include "sqlite/toolkit/Transaction.h"

namespace {

using namespace storeconst;

const std::set<std::string> kPersistedPropertyKeys = {kMultiValuedKey, kStorageStrategyKey};

constexpr int kInvalidDomainLine = 200;
constexpr int kScopeMismatchLine = 408;

constexpr char kInvalidDomainLog[] =
    "SQLiteDaoImpl::validateInput--> Invalid domainID, setting a default to ORL_DOMAIN.";
constexpr char kScopeMismatchLogStart[] = "SQLiteDaoImpl::processContext(), schema '";
constexpr char kScopeMismatchLogEnd[] = "': scope type received mismatches with schema scope type.";

constexpr char kSchemaNameError[] = "Schema name cannot be empty.";
constexpr char kDomainIdError[] = "Domain ID cannot be empty.";
constexpr char kScopeError[] = "Scope type received mismatches with schema scope type.";
constexpr char kSchemaNotFoundError[] =
    "Cannot create a local-remote schema without retrieving remote metadata";

// White space by the rules of the process's global locale.
std::string trimmed(const std::string& text) {
    return boost::algorithm::trim_copy(text, std::locale());
}

}  // namespace

void SQLiteDaoImpl::validateInput() {
    if (trimmed(context.schemaName).empty()) throw _InvalidSchemaNameDaoException(kSchemaNameError);
    if (trimmed(context.domainId).empty()) {
        logLine(kInvalidDomainLine, kInvalidDomainLog);
        throw _InvalidDomainIdDaoException(kDomainIdError);
    }
}

void SQLiteDaoImpl::resolveSchema(DaoStatus& status) {
    context.appId = trimmed(context.appId);
    context.userId = trimmed(context.userId);
    context.deviceId = trimmed(context.deviceId);
    const bool registered = findRegisteredSchema();
    prepareDataStatements();
    if (registered) return;
    const auto strategy = context.properties.find(kStorageStrategyKey);
    if (strategy != context.properties.end() && strategy->second != kLocal &&
        status != DAO_REMOTE_METADATA_RETRIEVED) {
        status = DAO_SCHEMA_NOT_AVAILABLE;
        throw _SchemaNotFoundDaoException(kSchemaNotFoundError);
    }
    insertSchema();
}

bool SQLiteDaoImpl::findRegisteredSchema() {
    selectSchemaStatement.reset().bind(1, context.domainId).bind(2, context.schemaName);
    if (selectSchemaStatement.step() != SQLITE_ROW) {
        selectSchemaStatement.reset();
        return false;
    }
    const std::int32_t id = selectSchemaStatement.integer(0);
    processContext(selectSchemaStatement);
    context.schemaId = id;
    loadMetadata();
    selectSchemaStatement.reset();
    return true;
}

void SQLiteDaoImpl::processContext(const Statement& schemaRow) {
    const std::int32_t stored = schemaRow.integer(1);
    if (stored != contextScopeType()) {
        logLine(kScopeMismatchLine, kScopeMismatchLogStart + context.schemaName + kScopeMismatchLogEnd);
        throw _InvalidScopeDaoException(kScopeError);
    }
}

void SQLiteDaoImpl::loadMetadata() {
    selectMetadataStatement.reset().bind(1, context.schemaId);
    for (DictionaryRow& row : readRows(selectMetadataStatement))
        context.properties[row.key] = std::move(row.value);
}

void SQLiteDaoImpl::insertSchema() {
    // One transaction, so that a failure leaves no half-registered schema. It
    // takes the write lock at once, with the bounded busy retry of every step.
    Transaction transaction(connection.get(), log);
    transaction.begin(Transaction::Mode::Immediate);
    // Another connection may have registered the schema since the lookup; with
    // the write lock held nobody can any more. Its registration is used, and
    // its stored properties may choose the other dictionary table.
    if (findRegisteredSchema()) {
        transaction.rollback();
        for (const auto& slot : dataSlots()) slot.second->finalize();
        prepareDataStatements();
        return;
    }

    const std::string empty;
    insertSchemaStatement.reset()
        .bind(1, empty)
        .bind(2, empty)
        .bind(3, empty)
        .bind(4, context.domainId)
        .bind(5, context.schemaName)
        .bind(6, contextScopeType())
        .bind(7, 0);
    insertSchemaStatement.step();

    selectSchemaIdStatement.reset().bind(1, context.domainId).bind(2, context.schemaName);
    selectSchemaIdStatement.step();
    context.schemaId = selectSchemaIdStatement.integer(0);
    selectSchemaIdStatement.reset();

    for (const auto& property : context.properties) {
        if (kPersistedPropertyKeys.count(property.first) == 0) continue;
        insertMetadataStatement.reset()
            .bind(1, context.schemaId)
            .bind(2, property.first)
            .bind(3, property.second)
            .bind(4, 1);
        insertMetadataStatement.step();
    }
    // The commit stands for the statements' own: a reader that keeps the
    // file ends it in the same bounded retry and lock time-out.
    transaction.commitAsStep();
}
