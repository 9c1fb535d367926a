#pragma once

#include <exception>
#include <string>

#include "persistence/Export.h"

// The error family of the DAO layer. Every member carries one message, copied
// from the character string it is made from; what() returns it unchanged.
// Members add nothing but their type, so handlers tell failures apart by type.
// The family is separate from Schema::_schema_exception.
class PERSISTENCE_API _BaseDaoException : public std::exception {
public:
    explicit _BaseDaoException(const char* message);
    _BaseDaoException(const _BaseDaoException& other);
    _BaseDaoException& operator=(const _BaseDaoException& other);
    ~_BaseDaoException() noexcept override;

    // The message, valid while this object lives.
    const char* what() const noexcept override;

private:
    std::string message_;
};

#define PERSISTENCE_DAO_EXCEPTION(Name)                                  \
    class PERSISTENCE_API Name : public _BaseDaoException {              \
    public:                                                              \
        explicit Name(const char* message) : _BaseDaoException(message) {} \
    }

// The stored schema's scope type differs from the DAO context's.
PERSISTENCE_DAO_EXCEPTION(_InvalidScopeDaoException);
// A local-remote schema is missing locally and may not be registered yet.
PERSISTENCE_DAO_EXCEPTION(_SchemaNotFoundDaoException);
// A DAOCommand whose type is none of SET, REMOVE, REMOVE_ALL.
PERSISTENCE_DAO_EXCEPTION(_UnknownDAOCommandException);
// A blank domain id in the DAO context.
PERSISTENCE_DAO_EXCEPTION(_InvalidDomainIdDaoException);
// A blank schema name in the DAO context.
PERSISTENCE_DAO_EXCEPTION(_InvalidSchemaNameDaoException);
// A remove command whose key has no stored value.
PERSISTENCE_DAO_EXCEPTION(_KeyDoesNotExistDaoException);
// A command key that is empty or longer than 100 bytes.
PERSISTENCE_DAO_EXCEPTION(_InvalidKeySizeException);
// SQLITE_ERROR while preparing a statement (a missing table, for instance).
PERSISTENCE_DAO_EXCEPTION(_SQLiteErrorException);
// SQLITE_CORRUPT or SQLITE_NOTADB while preparing a statement.
PERSISTENCE_DAO_EXCEPTION(_SQLiteCorruptException);
// The database stayed locked longer than a statement may wait.
PERSISTENCE_DAO_EXCEPTION(_LockTimeOutDaoException);

#undef PERSISTENCE_DAO_EXCEPTION
