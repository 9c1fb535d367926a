// Queries of SQLiteDaoImpl: the statement of a query, or the walk of the key
// index (PrefixQuery) where it gives the same answer.

#include "serialization/TypedValueCodec.h"
#include "sqlite/SqlTexts.h"
#include "sqlite/dao/SQLiteDaoImpl.h"

namespace {

constexpr char kPlaceholderValue[] = "0";

// A query's record of one key: the key, a placeholder value, version 0.
DaoRecord& keyRecord(DaoRecord& record, const char* key, std::size_t size,
                     const std::string& placeholder) {
    record.key.assign(key, size);
    record.value = placeholder;
    record.version = 0;
    return record;
}

}  // namespace

std::string SQLiteDaoImpl::buildQueryText(bool multiValued, std::int32_t sortOrder,
                                          std::uint32_t limit) {
    using namespace sqltext;
    std::string text = multiValued ? kMultiQueryPrefix : kQueryPrefix;
    text += kMatchClause;
    if (multiValued) {
        text += kMultiGroupClause;
        text += sortOrder == DAO_SORT_ASCENDING    ? kMultiOrderAscending
                : sortOrder == DAO_SORT_DESCENDING ? kMultiOrderDescending
                                                   : kMultiOrderNone;
    } else if (sortOrder == DAO_SORT_ASCENDING) {
        text += kOrderAscending;
    } else if (sortOrder == DAO_SORT_DESCENDING) {
        text += kOrderDescending;
    }
    if (limit != 0) {
        text += kLimitClause;
        text += std::to_string(limit);
    }
    return text;
}

std::string SQLiteDaoImpl::buildQueryPattern(const std::string& key, std::int32_t kind) {
    using sqltext::kWildcard;
    switch (kind) {
        case DAO_QUERY_STARTS_WITH: return key + kWildcard;
        case DAO_QUERY_ENDS_WITH: return kWildcard + key;
        default: return kWildcard + key + kWildcard;
    }
}

bool SQLiteDaoImpl::walksKeyIndex(std::int32_t kind, std::int32_t sortOrder) const {
    // A multi-valued schema orders its keys by their first rows, and a sort
    // order leaves the order of equal values to SQLite: both stay with the
    // query's own statement.
    return kind == DAO_QUERY_STARTS_WITH && sortOrder != DAO_SORT_ASCENDING &&
           sortOrder != DAO_SORT_DESCENDING && !isMultiValued();
}

std::size_t SQLiteDaoImpl::runQuery(const std::string& text, std::int32_t kind,
                                   std::int32_t sortOrder, std::uint32_t limit,
                                   const Visitor& visit) {
    if (walksKeyIndex(kind, sortOrder) && PrefixQuery::applies(text)) {
        const std::string placeholder =
            joinTypedValue(kPlaceholderValue, static_cast<std::int32_t>(ValueType::STRING));
        DaoRecord record;
        const auto visitKey = [&](const char* key, std::size_t size) {
            visit(keyRecord(record, key, size, placeholder));
        };
        std::size_t walked = 0;
        if (prefixQuery.run(connection.get(), context, text, limit, visitKey, walked)) return walked;
        // The walk could not answer, or SQLite failed on its way: the
        // statement gives the rest and reports its errors as it always does.
        // It reads the file anew, so it goes on after the last key visited,
        // not after as many rows: a commit in between cannot make it repeat
        // or skip a key.
        if (walked != 0)
            return walked + runQueryStatement(text, kind, sortOrder, limit, visit, &prefixQuery.resumePoint(), walked);
    }
    return runQueryStatement(text, kind, sortOrder, limit, visit);
}

std::size_t SQLiteDaoImpl::runQueryStatement(const std::string& text, std::int32_t kind,
                                            std::int32_t sortOrder, std::uint32_t limit,
                                            const Visitor& visit, const KeyPosition* after,
                                            std::size_t visited) {
    // Going on after a key, it counts the limit itself: the statement's own
    // LIMIT would count the keys before that one too.
    const std::string sql = buildQueryText(isMultiValued(), sortOrder, after != nullptr ? 0 : limit);
    Statement statement;  // this call's own, finalized on every path
    prepareStatement(sql.c_str(), statement);
    forScope(statement).bind(5, buildQueryPattern(text, kind));
    const std::string placeholder =
        joinTypedValue(kPlaceholderValue, static_cast<std::int32_t>(ValueType::STRING));
    std::size_t rows = 0;
    bool pastResumePoint = after == nullptr;
    DaoRecord record;
    while ((after == nullptr || limit == 0 || visited + rows < limit) && statement.nextRow()) {
        // The rows come in the order of the key index. The storage class is
        // read before the text, which may convert the value.
        const bool blob = !pastResumePoint && statement.isBlob(0);
        std::size_t size = 0;
        const char* key = statement.textData(0, size);
        if (!pastResumePoint) {
            if (!after->isBefore(blob, key, size)) continue;
            pastResumePoint = true;
        }
        visit(keyRecord(record, key, size, placeholder));
        ++rows;
    }
    return rows;
}

std::size_t SQLiteDaoImpl::visitQuery(const std::string& text, std::int32_t kind,
                                      std::int32_t sortOrder, std::uint32_t limit,
                                      const Visitor& visit) {
    std::lock_guard<std::mutex> guard(operationMutex);
    checkOwnFile();
    return runQuery(text, kind, sortOrder, limit, visit);
}

bool SQLiteDaoImpl::query(std::vector<DaoRecord>& records, const std::string& text,
                          std::int32_t kind, std::int32_t sortOrder, std::uint32_t limit) {
    std::lock_guard<std::mutex> guard(operationMutex);
    checkOwnFile();
    std::vector<DaoRecord> found;
    runQuery(text, kind, sortOrder, limit,
             [&](DaoRecord& record) { found.push_back(std::move(record)); });
    if (found.empty()) return false;
    records.insert(records.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
    return true;
}

