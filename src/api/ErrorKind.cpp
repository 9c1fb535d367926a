/*
 * Maps a caught exception to an ErrorKind by testing its dynamic type against one class after
 * another, where the first match wins. The order of the tests is therefore part of the result.
 */
#include "persistence/api/ErrorKind.h"

#include "persistence/api/Schema.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/platform/SealService.h"

namespace Schema {
namespace {

template <typename T>
bool is(const std::exception& error) {
    // The pointer form of dynamic_cast yields null on a mismatch where the reference form would
    // throw, which errorKindOf, being noexcept, couldn't let out.
    return dynamic_cast<const T*>(&error) != nullptr;
}

}  // namespace

ErrorKind errorKindOf(const std::exception& error) noexcept {
    // Members before their bases.
    if (is<_key_not_found_exception>(error)) return ErrorKind::KeyNotFound;
    if (is<_no_match_exception>(error)) return ErrorKind::NoMatch;
    if (is<_removed_key_not_found_exception>(error)) return ErrorKind::RemovedKeyNotFound;
    if (is<_value_type_exception>(error)) return ErrorKind::ValueType;
    if (is<_property_not_found_exception>(error)) return ErrorKind::PropertyNotFound;
    if (is<_property_not_supported_exception>(error)) return ErrorKind::PropertyNotSupported;
    if (is<_invalid_scope_exception>(error)) return ErrorKind::InvalidScope;
    if (is<_cannot_create_exception>(error)) return ErrorKind::CannotCreate;
    if (is<_creation_exception>(error)) return ErrorKind::Creation;
    if (is<_update_exception>(error)) return ErrorKind::Update;
    if (is<_query_exception>(error)) return ErrorKind::Query;
    // Has to stay ahead of the general DAO test, which would otherwise claim a damaged file too.
    if (is<_SQLiteCorruptException>(error)) return ErrorKind::DamagedFile;
    if (is<_BaseDaoException>(error)) return ErrorKind::Dao;
    if (is<SealService::SealError>(error)) return ErrorKind::Seal;
    return ErrorKind::Other;
}

}  // namespace Schema
